// Child processes: run and capture, start detached, snapshot and terminate.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quorlan::platform {

using ProcessId = long;

struct ProcessOutput {
  // The child's exit code; Linux: 128 + signal number when a signal ended it; Windows: the
  // full 32-bit code (a crash shows as its status code, e.g. 0xC0000005, read as an int).
  int exit_code = -1;
  std::string std_out;  // everything the child wrote to standard output
  // The child was still running at the time limit and has been ended; std_out holds what it
  // wrote until then, exit_code is that of the forced end.
  bool timed_out = false;
};

// A program could not be started: the message of RunAndCapture, and the system's error code
// (errno on Linux, the Win32 error code on Windows) for a caller that words it otherwise.
class ProcessStartError : public Error {
 public:
  ProcessStartError(const std::string& message, unsigned long code) : Error(message), code_(code) {}
  unsigned long code() const { return code_; }

 private:
  unsigned long code_;
};

// The output of a started child could not be read. The child has been ended and waited for.
class ProcessOutputError : public Error {
 public:
  ProcessOutputError(const std::string& message, std::string reason)
      : Error(message), reason_(std::move(reason)) {}
  // The system's text for the failure with its code, e.g. "Input/output error (5)".
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// What RunAndCapture does with the child's standard error.
enum class ErrorOutput {
  kDropped,        // read and dropped
  kWithStdOutput,  // into the same pipe as standard output, in the order written
};

// Runs `program` with exactly `arguments` (no shell, no quoting), standard input a pipe
// with nothing written and closed, standard output captured, standard error as `error_output`
// says; both are drained while the child runs, so any amount of output works.
// Waits for the child to end; output written after that by programs the child left running
// is not waited for. Throws quorlan::Error when the program cannot be started, with the
// message "Failed to execute <command line> : <system error code>" (parts with a blank quoted).
// No other descriptor of the caller reaches the child, here or in StartDetached.
//
// With a `time_limit`, a child still running when it has passed is ended by its id (as
// TerminateProcess does), waited for, and the result says timed_out. A pipe that fails to
// read (other than for being empty or interrupted) ends the capture as well: the child is
// ended and waited for, and ProcessOutputError is thrown with the message
// "Failed to read the output of <command line> : <system's text> (<code>)". Partial output
// is never passed on as a complete run.
ProcessOutput RunAndCapture(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
                            ErrorOutput error_output = ErrorOutput::kDropped);

// Starts `program` with `arguments` and its working folder left as the caller's, with
// no redirection of its standard streams, and does not wait for it. The child is not
// tied to the caller: it outlives it and never remains as a zombie. Returns its id.
// Throws quorlan::Error when the program cannot be started, with the message of RunAndCapture.
ProcessId StartDetached(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments);

struct ProcessEntry {
  ProcessId id = 0;
  std::string image_name;            // base name of the executable file, e.g. "program.exe"
  std::filesystem::path image_path;  // full path of the executable when known, else empty
};

// Every process of the machine that can be seen, with its image name.
std::vector<ProcessEntry> ProcessSnapshot();

// Ends a process at once (it gets no chance to clean up); on Windows its exit code is 1, as
// "taskkill /f" leaves it. Returns false when it could not be ended (already gone, no right,
// an id of 0 or below); the failure is logged by the caller.
bool TerminateProcess(ProcessId id);

// Ids of every process whose image name equals `image_name`, letters compared without
// regard to case ("a.exe" never matches "java.exe").
std::vector<ProcessId> FindProcessesByImageName(const std::string& image_name);

// One process that KillProcesses tried to end.
struct KilledProcess {
  ProcessId id = 0;
  bool ended = false;  // false: it could not be ended (gone meanwhile, or no right)
};

// Ends at once, as TerminateProcess does, every process whose image name equals `image_name`
// (compared as in FindProcessesByImageName) and that `filter`, when given, accepts; the
// calling process is never among them. All are taken from one snapshot. Returns each process
// tried, in the snapshot's order. Throws quorlan::Error when the processes cannot be listed.
std::vector<KilledProcess> KillProcesses(
    const std::string& image_name,
    const std::function<bool(const ProcessEntry&)>& filter = nullptr);

// Makes writes to a pipe whose reader has gone fail with an error instead of ending the
// process. The updater needs this: the service that reads its output may be stopped and
// ended by the very run it is waiting for. Nothing to do on Windows, where such a write
// just fails.
void IgnoreBrokenPipes();

// The id of the running process.
ProcessId CurrentProcessId();

// Finds a program started by name. nullopt when not found. A name holding a path separator
// is taken as a path. Linux: the PATH search of the shell. Windows: the entries of PATH in
// their order, double quotes in an entry removed, empty and relative entries passed over;
// the name as given when it has an extension, else with each extension of PATHEXT in turn
// (".COM;.EXE;.BAT;.CMD" when unset); the first regular file found. Unlike CreateProcess's
// own search, neither the current folder, the program's folder nor the system folders are
// looked at first: a service running as the local system account must not start a program
// planted in its current folder, and a stand-in placed first on PATH wins over the system's.
std::optional<std::filesystem::path> FindProgram(const std::string& name);

}  // namespace quorlan::platform
