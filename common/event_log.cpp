// The file log writer.
#include "common/event_log.h"

#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "platform/app_data.h"
#include "platform/local_time.h"
#include "platform/path_text.h"

namespace quorlan {

namespace {
// Turns messages into stamped lines and writes them to one file, which Log opens on demand. Log,
// SetActive and the size checks hold the mutex while they use the Locked helpers, which take no
// lock themselves. Failures to open or write during Log go through SetFailingLocked, which reports
// only changes of state.
constexpr char kDefaultTimeStampFormat[] = "yyyy-mm-dd hh:nn:ss.zzz";
}

const char* EventTypeName(TEventType type) {
  switch (type) {
    case TEventType::etCustom:
      return "";
    case TEventType::etInfo:
      return "Info";
    case TEventType::etWarning:
      return "Warning";
    case TEventType::etError:
      return "Error";
    case TEventType::etDebug:
      return "Debug";
  }
  return "";
}

TEventLog::TEventLog() : now([] { return std::chrono::system_clock::now(); }) {}

TEventLog::~TEventLog() { file_.Close(); }

void TEventLog::SetLogType(TLogType type) {
  std::lock_guard lock(mutex_);
  if (file_.IsOpen()) throw quorlan::Error("Operation not allowed when eventlog is active.");
  log_type_ = type;
}

void TEventLog::SetFileName(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  if (file_.IsOpen()) throw quorlan::Error("Operation not allowed when eventlog is active.");
  file_name_ = file_name;
}

std::string TEventLog::FileName() const {
  std::lock_guard lock(mutex_);
  return file_name_;
}

bool TEventLog::Active() const {
  std::lock_guard lock(mutex_);
  return file_.IsOpen();
}

void TEventLog::SetActive(bool active) {
  std::lock_guard lock(mutex_);
  if (active == file_.IsOpen()) return;
  if (active) {
    OpenLocked();
  } else {
    CloseLocked();
  }
}

void TEventLog::OpenLocked() {
  if (file_name_.empty()) {
    // The derived name is stored, so FileName and the size checks see it from now on: a program
    // tool.exe gets tool.log beside it.
    file_name_ = platform::PathToUtf8(platform::OwnExecutablePath().replace_extension(".log"));
  }
  const std::filesystem::path path = platform::PathFromUtf8(file_name_);
  std::error_code ignored;
  // A failed existence check counts as "not there", so the file is opened without append and an
  // error reads "Unable to create".
  const bool append = AppendContent && std::filesystem::exists(path, ignored);
  const std::string failure = file_.Open(path, append);
  if (!failure.empty()) {
    throw quorlan::Error(
        std::string(append ? "Unable to open file \"" : "Unable to create file \"") + file_name_ +
        "\": " + failure);
  }
}

void TEventLog::CloseLocked() { file_.Close(); }

std::string TEventLog::BuildLine(TEventType type, const std::string& message) {
  if (TimeStampFormat.empty()) TimeStampFormat = kDefaultTimeStampFormat;
  const auto t = platform::ToLocalDateTime(now());
  const std::string stamp = StringPrintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month,
                                         t.day, t.hour, t.minute, t.second, t.millisecond);
  // An empty Identification leaves a leading blank, and etCustom leaves a blank before the
  // bracket, as in " [2024-05-17 08:03:11.250 ] x".
  return Identification + " [" + stamp + " " + EventTypeName(type) + "] " + message + "\r\n";
}

void TEventLog::Log(const std::string& message) { Log(DefaultEventType, message); }

void TEventLog::Debug(const std::string& message) { Log(TEventType::etDebug, message); }

void TEventLog::Log(TEventType type, const std::string& message) {
  std::lock_guard lock(mutex_);
  if (!file_.IsOpen()) {
    try {
      OpenLocked();
    } catch (const quorlan::Error& failure) {
      // Reported before the rethrow; the file stays closed, so the next line tries to open it
      // again.
      SetFailingLocked(true, failure.what());
      throw;
    }
  }
  const std::string line = BuildLine(type, message);
  const std::string write_failure = "Unable to write to log file \"" + file_name_ + "\"";
  const bool written = file_.Write(line);
  // Also called after a good write, since that is what ends a failing state.
  SetFailingLocked(!written, write_failure);
  if (!written && RaiseExceptionOnError) throw quorlan::Error(write_failure);
}

void TEventLog::SetFailingLocked(bool failing, const std::string& reason) {
  // Three failed lines in a row give one call; the first good line after them gives the second.
  if (failing == failing_) return;
  failing_ = failing;
  if (!OnWritableChanged) return;
  OnWritableChanged(failing ? reason : "Log file \"" + file_name_ + "\" is written again.");
}

void TEventLog::RotateIfAtLeast(std::uintmax_t limit) {
  std::lock_guard lock(mutex_);
  if (file_name_.empty()) return;
  const std::filesystem::path path = platform::PathFromUtf8(file_name_);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A missing file yields an error and is left alone. With the default limit, 10485760 bytes
  // rotate and 10485759 do not.
  if (error || size < limit) return;
  CloseLocked();
  std::filesystem::remove(path, error);  // a failed deletion continues the old file
  OpenLocked();
  // Log locks the mutex again on this thread, which works only because it is recursive; holding it
  // throughout keeps other threads' lines from coming before this one.
  Log(TEventType::etDebug, "Neues Log erstellt.");
}

bool TEventLog::DeleteIfLarger(std::uintmax_t limit) {
  std::lock_guard lock(mutex_);
  if (file_name_.empty()) return false;
  const std::filesystem::path path = platform::PathFromUtf8(file_name_);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // Unlike RotateIfAtLeast, a file of exactly the limit is kept.
  if (error || size <= limit) return false;
  CloseLocked();
  // The writer stays closed even if the deletion fails; the next Log reopens it.
  return std::filesystem::remove(path, error) && !error;
}

}  // namespace quorlan
