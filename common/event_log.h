// The file log writer that the service, the updater and the export agent write through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace quorlan {

enum class TEventType { etCustom, etInfo, etWarning, etError, etDebug };
enum class TLogType { ltSystem, ltFile };

// Name a level shows in a line ("Info", "Warning", "Error", "Debug"; empty for etCustom).
const char* EventTypeName(TEventType type);

// Writes one line per message: Identification, " [", "yyyy-mm-dd hh:nn:ss.zzz", " ",
// level name, "] ", message, CR LF. The file is opened at the first line (or when Active
// is set), held with writing denied to other processes, and every line is written with
// one unbuffered write, so a written line is in the file at once. Lines of several
// threads never interleave.
class TEventLog {
 public:
  TEventLog();
  ~TEventLog();
  TEventLog(const TEventLog&) = delete;
  TEventLog& operator=(const TEventLog&) = delete;

  // Refused with quorlan::Error("Operation not allowed when eventlog is active.") while active.
  // The file name is UTF-8 text.
  void SetLogType(TLogType type);
  void SetFileName(const std::string& file_name);
  std::string FileName() const;

  bool AppendContent = false;
  TEventType DefaultEventType = TEventType::etCustom;
  std::string Identification;
  std::string TimeStampFormat;  // only the empty value and "yyyy-mm-dd hh:nn:ss.zzz" are used
  bool RaiseExceptionOnError = false;

  // Opening fails with quorlan::Error ("Unable to open file "…": …" or
  // "Unable to create file "…": …"); the writer then stays inactive.
  void SetActive(bool active);
  bool Active() const;

  void Log(const std::string& message);
  void Log(TEventType type, const std::string& message);
  void Debug(const std::string& message);
  void Error(const std::string& message) { Log(TEventType::etError, message); }

  // The size check of the service and the updater: at `limit` bytes or more the file is
  // closed, deleted, reopened and "Neues Log erstellt." written first. Runs as one unit.
  void RotateIfAtLeast(std::uintmax_t limit = kSizeLimit);

  // The size check of the export agent: above `limit` bytes the file is closed and deleted
  // and the writer left closed. Returns true when the file was deleted; throws
  // quorlan::Error when a step other than the deletion fails.
  bool DeleteIfLarger(std::uintmax_t limit = kSizeLimit);

  static constexpr std::uintmax_t kSizeLimit = 10485760;  // 10 MiB

  // Source of the time stamps; tests replace it.
  std::function<std::chrono::system_clock::time_point()> now;

  // Told when a line cannot be written while the lines before could (with the reason, the
  // text of the error Log throws), and when a line is written again after such a failure:
  // once per change, not once per line. Called with the writer locked: it must not log.
  std::function<void(const std::string& text)> OnWritableChanged;

 private:
  void OpenLocked();
  void CloseLocked();
  std::string BuildLine(TEventType type, const std::string& message);
  void SetFailingLocked(bool failing, const std::string& reason);

  mutable std::recursive_mutex mutex_;
  TLogType log_type_ = TLogType::ltFile;
  std::string file_name_;
  platform::ExclusiveWriteFile file_;
  bool failing_ = false;
};

}  // namespace quorlan
