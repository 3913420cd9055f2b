// A seam of the Linux child-process runner for tests (internal header): a real read error on
// a pipe cannot be provoked from outside, so tests put in a read that fails.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace quorlan::platform::posix {

using PipeReadFunction = ssize_t (*)(int fd, void* buffer, std::size_t size);

// Replaces the read of RunAndCapture's output pipes; nullptr restores ::read. For tests only:
// set it while no RunAndCapture runs.
void SetPipeReadForTesting(PipeReadFunction read);

}  // namespace quorlan::platform::posix
