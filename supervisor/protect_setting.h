// Stores a password in the protected form the programs read, for admins without the tray (a
// server without a desktop, an INI file written by a configuration tool).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace quorlan {

// QuorlanHollwick.exe --protect-setting <file> <section> <key>, the value on standard input:
// a command line is visible to every user of the machine and to process auditing.
inline constexpr char kProtectSettingSwitch[] = "--protect-setting";

// Writes the value read from `in` (to its end; one line end at its end is dropped) into
// `arguments` = {file, section, key} in protected form. The file must be one of the suite's
// (QuorlanHollwick.ini or Corvel.ini, by name) and the key one that its programs read
// protected; other keys and lines of the file stay as they are. `installation_root_ini` is
// the installation root's QuorlanHollwick.ini: written there, the file is left readable by
// administrators only; the data root's files keep the access their folder gives the tray's
// users. Returns 0 after a line on `out`, or 1 after a line on `err`; neither holds the value.
int ProtectSetting(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                   std::ostream& err, const std::filesystem::path& installation_root_ini);

}  // namespace quorlan
