// RunAndCapture with the read of its output pipes given (internal header of the Linux
// child-process runner): the public RunAndCapture passes ::read; a caller that must see how a
// failing read is handled (a real read error cannot be provoked from outside) passes its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quorlan::platform::posix {

using PipeReadFunction = ssize_t (*)(int fd, void* buffer, std::size_t size);

ProcessOutput RunAndCaptureReadingWith(PipeReadFunction read, const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments,
                                       std::optional<std::chrono::milliseconds> time_limit,
                                       ErrorOutput error_output = ErrorOutput::kDropped);

}  // namespace quorlan::platform::posix
