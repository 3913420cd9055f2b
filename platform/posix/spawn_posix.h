// Starting a child program the one way the Linux platform layer does it (internal header).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorlan::platform::posix {

// Starts `program` with exactly `arguments` (no shell), its standard input, output and error
// on the given descriptors (stdin_fd -1: /dev/null). No other descriptor of ours (an open log
// file with its lock, a socket) reaches the child, and it starts with no signal blocked or
// ignored, whatever this process has set up. Returns 0 and sets *pid, or the errno of the
// failed start.
int SpawnChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               int stdin_fd, int stdout_fd, int stderr_fd, pid_t* pid);

}  // namespace quorlan::platform::posix
