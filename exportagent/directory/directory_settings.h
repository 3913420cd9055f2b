// Section "Directory" of the installation root's QuorlanHollwick.ini: how the export mode
// reaches the directory. Corvel.ini's section of that name is ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/ini_file.h"
#include "platform/directory.h"

namespace quorlan::exportagent {

// Reads "Server", "Encryption" (ldaps, starttls, signing, none; empty or missing: the
// system's default), "BindUser" and "BindPassword" (protected like "Auth"/"Password"; a plain
// value is used as it stands) from `root_ini`, the installation root's QuorlanHollwick.ini,
// which only admins can write; messages that ask for a change name that file. A missing file
// or section gives the defaults. Throws quorlan::Error for an Encryption value that is none of
// the four.
platform::DirectoryConnection LoadDirectorySettings(const std::filesystem::path& root_ini);

// [Directory] ResolveAddresses of `root_ini`: whether the computers export looks up addresses.
// On when the file, the section or the key is missing.
bool LoadResolveAddresses(const std::filesystem::path& root_ini);

// The line an agent cycle logs when Corvel.ini (`corvel`) holds a section "Directory": its
// keys steer nothing there, and the line names `root_ini`, where they belong. nullopt when
// Corvel.ini has no such section.
std::optional<std::string> IgnoredDirectorySectionLine(const IniFile& corvel,
                                                       const std::filesystem::path& root_ini);

}  // namespace quorlan::exportagent
