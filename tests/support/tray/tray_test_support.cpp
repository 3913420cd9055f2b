// Test helpers of the tray program: a message recorder, write protection, the data root.
#include "tests/support/tray/tray_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace quorlan::test {

namespace {

namespace fs = std::filesystem;

// Tries a real write instead of reading the permission bits, because a privileged user such as
// root can write in spite of them. A folder is tested by creating and removing a probe file in it.
bool CanWrite(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) {
    const fs::path probe = path / ".write-probe";
    std::ofstream file(probe);
    if (!file.is_open()) return false;
    file.close();
    fs::remove(probe, error);
    return true;
  }
  // Append mode opens the file for writing without cutting off its contents.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::app);
  return file.is_open();
}

// The immutable attribute through the standard tool; test paths hold no quote.
bool SetImmutable(const fs::path& path, bool on) {
  const std::string text = path.string();
  // The path goes between single quotes in a shell command, and a quote in it would end the
  // quoting early.
  if (text.find('\'') != std::string::npos) return false;
  const std::string command =
      std::string("chattr ") + (on ? "+i" : "-i") + " '" + text + "' 2>/dev/null";
  // A missing tool, a file system without the attribute or too few rights all end in a non-zero
  // status and so in false.
  return std::system(command.c_str()) == 0;
}

constexpr fs::perms kWriteBits =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

}  // namespace

WriteProtection::WriteProtection(fs::path path) : path_(std::move(path)) {
  // The old permissions are saved before the write bits go, so the destructor can put them back
  // exactly.
  old_perms_ = fs::status(path_).permissions();
  fs::permissions(path_, kWriteBits, fs::perm_options::remove);
  // For an ordinary user the missing write bits are enough, and the immutable attribute is not
  // touched.
  if (!CanWrite(path_)) {
    active_ = true;
    return;
  }
  immutable_ = SetImmutable(path_, true);
  // Still writable, as for root, so the attribute is tried and the write tested again. If that
  // fails too, active_ is false and the path is not protected.
  active_ = immutable_ && !CanWrite(path_);
}

WriteProtection::~WriteProtection() {
  // The attribute must go first: while it is set, the permissions cannot be changed.
  if (immutable_) SetImmutable(path_, false);
  std::error_code error;
  fs::permissions(path_, old_perms_, fs::perm_options::replace, error);
}

bool CreateUnopenableFile(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  const std::string text = path.string();
  if (text.find('\'') != std::string::npos) return false;
  // The socket file stays when the short-lived process that bound it ends.
  const std::string command =
      "python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' '" + text +
      "' 2>/dev/null";
  // A socket file cannot be opened like a regular file, even by root. The result is false when
  // python3 is missing, when the path is already taken or when it is too long for a socket
  // address.
  return std::system(command.c_str()) == 0 && fs::is_socket(path, error);
}

ScopedProgramData::ScopedProgramData(const std::string& value) {
  // The old value is copied at once, because setenv may make the pointer from getenv invalid.
  if (const char* old = std::getenv("PROGRAMDATA")) old_ = old;
  setenv("PROGRAMDATA", value.c_str(), 1);
}

ScopedProgramData::~ScopedProgramData() {
  // A variable that was set but empty is restored as empty; only one that did not exist is
  // removed.
  if (old_) {
    setenv("PROGRAMDATA", old_->c_str(), 1);
  } else {
    unsetenv("PROGRAMDATA");
  }
}

std::vector<std::string> IniLines(const fs::path& path) {
  const std::string bytes = ReadFileBytes(path);
  std::vector<std::string> lines;
  size_t pos = 0;
  // An empty or missing file gives no lines and no failure.
  while (pos < bytes.size()) {
    const size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      // The unfinished rest is reported but still returned, so a comparison in the test can show
      // it.
      ADD_FAILURE() << "last line of " << path << " does not end with CR LF";
      lines.push_back(bytes.substr(pos));
      break;
    }
    const std::string line = bytes.substr(pos, end - pos);
    // The split is at CR LF pairs only, so a lone CR or LF stays inside a line: "a\nb\r\n" gives
    // the single line "a\nb" and fails the test.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "stray line break in " << path;
    lines.push_back(line);
    pos = end + 2;
  }
  return lines;
}

}  // namespace quorlan::test
