// Test helpers of the tray program: a message recorder, write protection, the data root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tray/recording_messages.h"

namespace quorlan::test {

// Makes a file or folder unchangeable for this process while the object lives: first by
// taking away the write permission, and where the process may ignore permissions (root),
// by setting the immutable attribute. Active() is false when neither worked; the test
// then cannot run here.
class WriteProtection {
 public:
  explicit WriteProtection(std::filesystem::path path);
  ~WriteProtection();
  WriteProtection(const WriteProtection&) = delete;
  WriteProtection& operator=(const WriteProtection&) = delete;

  bool Active() const { return active_; }

 private:
  std::filesystem::path path_;
  std::filesystem::perms old_perms_{};
  bool immutable_ = false;
  bool active_ = false;
};

// Puts at `path` a file that exists but cannot be opened, not even by root: a socket.
// Returns false when it could not be made (the test then cannot run here).
bool CreateUnopenableFile(const std::filesystem::path& path);

// Sets PROGRAMDATA (the common application data folder) while the object lives.
class ScopedProgramData {
 public:
  explicit ScopedProgramData(const std::string& value);
  ~ScopedProgramData();
  ScopedProgramData(const ScopedProgramData&) = delete;
  ScopedProgramData& operator=(const ScopedProgramData&) = delete;

 private:
  std::optional<std::string> old_;
};

// The lines of an INI file written with CR LF, without the line ends; fails the test when a
// line ends otherwise.
std::vector<std::string> IniLines(const std::filesystem::path& path);

}  // namespace quorlan::test
