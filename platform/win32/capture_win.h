// RunAndCapture with the read of its output pipes given (internal header of the Windows
// child-process runner): the public RunAndCapture passes ::ReadFile; a caller that must see
// how a failing read is handled (a real read error cannot be provoked from outside) passes
// its own.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quorlan::platform::win32 {

using PipeReadFunction = BOOL(WINAPI*)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                                       LPOVERLAPPED overlapped);

ProcessOutput RunAndCaptureReadingWith(PipeReadFunction read, const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments,
                                       std::optional<std::chrono::milliseconds> time_limit,
                                       ErrorOutput error_output = ErrorOutput::kDropped);

}  // namespace quorlan::platform::win32
