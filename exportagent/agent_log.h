// The export agent's log file Corvel.log: the writer, its size limit, and the one way to a line.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "common/event_log.h"

namespace quorlan::exportagent {

// The log file could not be opened or created (another agent process holds it, or its
// folder cannot be written). The agent cannot report anything without its log, so this
// error is never handled by the cycle: it ends the program.
class LogFileError : public Error {
 public:
  using Error::Error;
};

// The agent's log. Every part of the agent writes through it; before InitializeLogger (and
// with EventLogger reset) lines go nowhere.
class AgentLog {
 public:
  // Creates the log writer (append mode, no identification) and its folder. A failure is
  // reported on standard output ("Error initializing logger: ").
  void InitializeLogger(const std::string& FileName);
  // Deletes the log when it is larger than 10 MiB and leaves the writer closed until the
  // next line; reports on standard output only.
  void CheckLogFileSize();

  // Writes a line; a log that cannot be opened becomes LogFileError.
  void LogDebug(const std::string& message);
  void LogError(const std::string& message);

  std::unique_ptr<TEventLog> EventLogger;

 private:
  void Log(TEventType type, const std::string& message);
  // Why the log's folder may not be used ("" when it may).
  std::string refused_folder_;
};

}  // namespace quorlan::exportagent
