// Test helpers of the updater: real ZIP archives (written with libzip) and the log read back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/environment.h"

namespace quorlan::test {

// Copies of the tiny program that sleep until ended; whatever is left is ended by id.
class Sleepers {
 public:
  Sleepers() = default;
  ~Sleepers();
  Sleepers(const Sleepers&) = delete;
  Sleepers& operator=(const Sleepers&) = delete;
  platform::ProcessId Start(const std::filesystem::path& executable);

 private:
  std::vector<platform::ProcessId> ids_;
};

// Whether a process with this id and image name shows in the snapshot.
bool IsRunning(platform::ProcessId id, const std::string& image_name);

// Polls (bounded) until the process shows as running (`running`) or as gone.
bool WaitUntil(platform::ProcessId id, const std::string& image_name, bool running);

// A copy of the tiny program in place of the system's service tool ("systemctl", "net"):
// it records the arguments of every call and answers "tiny program" followed by them.
class ServiceManagerStandIn {
 public:
  // Made in `folder` as "service-manager.exe".
  explicit ServiceManagerStandIn(const std::filesystem::path& folder);
  const std::filesystem::path& program() const { return program_; }
  // The arguments of each call so far, argument 0 left out.
  std::vector<std::vector<std::string>> Calls() const;
  // What it says for these arguments, with "\n" as line end (see WithoutCr).
  static std::string Said(const std::vector<std::string>& arguments);

 private:
  std::filesystem::path program_;
  std::filesystem::path calls_;
  ScopedEnvironment environment_;
};

// Text without the CR of line ends: a console program's "\n" becomes CR LF on Windows.
std::string WithoutCr(std::string text);

// Seconds (with milliseconds) of the time stamp of the first log line whose message is
// `message`, counted from an arbitrary day; nullopt when there is no such line.
std::optional<double> StampSeconds(const std::string& log_text, const std::string& message);

struct ZipSpec {
  std::string name;      // stored as it stands ("a\\b", "../x" and "/abs" included)
  std::string data;      // file content; ignored for folders
  bool folder = false;   // a folder entry (give the name its trailing "/")
  bool deflate = true;   // deflated, else stored
  std::string password;  // non-empty: encrypted (AES-256)
  // DOS time of the entry (2-second steps, local time); nullopt: libzip's default.
  std::optional<std::chrono::system_clock::time_point> modified;
  // Unix mode (type and permission bits) recorded; nullopt records an archive made where
  // no mode exists (DOS attributes only).
  std::optional<std::uint32_t> unix_mode;
  // A file whose content is read from disk instead of `data`.
  std::filesystem::path source_file;

  ZipSpec Stored() const {
    ZipSpec s = *this;
    s.deflate = false;
    return s;
  }
  ZipSpec Encrypted(std::string pw) const {
    ZipSpec s = *this;
    s.password = std::move(pw);
    return s;
  }
  ZipSpec Time(std::chrono::system_clock::time_point t) const {
    ZipSpec s = *this;
    s.modified = t;
    return s;
  }
  ZipSpec Mode(std::uint32_t mode) const {
    ZipSpec s = *this;
    s.unix_mode = mode;
    return s;
  }
};

// A file entry with its content; a file entry whose content is read from `source`; a folder.
inline ZipSpec ZipFile(std::string name, std::string data) {
  ZipSpec s;
  s.name = std::move(name);
  s.data = std::move(data);
  return s;
}
inline ZipSpec ZipFileFrom(std::string name, std::filesystem::path source) {
  ZipSpec s;
  s.name = std::move(name);
  s.source_file = std::move(source);
  return s;
}
inline ZipSpec ZipFolder(std::string name) {
  ZipSpec s;
  s.name = std::move(name);
  s.folder = true;
  return s;
}

// Writes the archive; throws std::runtime_error when libzip refuses.
void WriteZip(const std::filesystem::path& archive, const std::vector<ZipSpec>& entries);

// A local time as a system_clock instant (seconds even, as DOS times are).
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second);

// The messages of the log's lines in order: each line's " [<time stamp> Debug] " prefix
// taken away. A message with line breaks continues over several lines; those lines (which
// carry no prefix) are appended to it with CR LF. Empty when the file is missing.
std::vector<std::string> LogMessages(const std::filesystem::path& log_file);

// Whether `messages` holds `expected` in this order (other messages may come between).
bool InOrder(const std::vector<std::string>& messages, const std::vector<std::string>& expected);

}  // namespace quorlan::test
