// The export agent's log file Corvel.log: the writer, its size limit, and the one way to a line.
#include "exportagent/agent_log.h"

#include <iostream>

#include "common/layout.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

void AgentLog::InitializeLogger(const std::string& FileName) {
  // The writer exists even when its folder cannot be made: its first line then fails to
  // open the file, which ends the agent with a clear message instead of running unlogged.
  EventLogger = std::make_unique<TEventLog>();
  refused_folder_.clear();
  try {
    EventLogger->SetLogType(TLogType::ltFile);
    EventLogger->SetFileName(FileName);
    EventLogger->AppendContent = true;
    const auto folder = platform::PathFromUtf8(FileName).parent_path();
    // Made for the system and administrators only: the log holds server replies.
    if (!folder.empty()) CreateDataRootFolder(folder);
  } catch (const std::exception& error) {
    std::cout << "Error initializing logger: " << error.what() << std::endl;
    // A folder that is not ours (a link, another user's) is never written through.
    refused_folder_ = error.what();
  }
}

// The writer was set up on its file at start-up; it closes the file before deleting it.
void AgentLog::CheckLogFileSize() {
  if (!refused_folder_.empty()) return;
  try {
    if (EventLogger && EventLogger->DeleteIfLarger(TEventLog::kSizeLimit)) {
      std::cout << "Log file exceeded 10 MB. Old file deleted." << std::endl;
    }
  } catch (const std::exception& error) {
    std::cout << "Error deleting old log file: " << error.what() << std::endl;
  }
}

void AgentLog::LogDebug(const std::string& message) { Log(TEventType::etDebug, message); }

void AgentLog::LogError(const std::string& message) { Log(TEventType::etError, message); }

void AgentLog::Log(TEventType type, const std::string& message) {
  if (!EventLogger) return;
  if (!refused_folder_.empty()) throw LogFileError(refused_folder_);
  try {
    EventLogger->Log(type, message);
  } catch (const std::exception& error) {
    throw LogFileError(error.what());
  }
}

}  // namespace quorlan::exportagent
