// Linux: child processes through posix_spawn and fork, the process list through /proc.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/error.h"
#include "platform/posix/capture_posix.h"
#include "platform/posix/spawn_posix.h"
#include "platform/process.h"
#include "platform/process_launch.h"

extern char** environ;

namespace quorlan::platform {

using posix::PipeReadFunction;

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// argv for exec: the program path first, then the arguments; the strings stay owned by
// the caller's vectors.
std::vector<char*> BuildArgv(const std::string& program,
                             const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closes every descriptor it holds when it goes out of scope.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    CloseFd(read);
    CloseFd(write);
  }
  int Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = fds[0];
    write = fds[1];
    return 0;
  }
};

int WaitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads what is available now. Sets *open to false once the pipe has reached its end or
// failed. Returns 0, or the errno of a read that failed.
int DrainAvailable(PipeReadFunction read, int fd, std::string* sink, bool* open) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      if (sink != nullptr) sink->append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) {
      *open = false;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    *open = false;
    return errno;
  }
}

// The content of a /proc file; empty when it cannot be read, as when the process has just
// ended (a read then fails with ESRCH, which the stream library would raise as an exception).
std::string ReadProcFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      content.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) content.clear();
    break;
  }
  ::close(fd);
  return content;
}

std::string StripDeletedSuffix(std::string path) {
  if (path.size() > kDeletedSuffix.size() && path.ends_with(kDeletedSuffix)) {
    path.resize(path.size() - kDeletedSuffix.size());
  }
  return path;
}

// One entry of the process list, or nullopt for a process that has ended, is a zombie or
// is a kernel thread.
std::optional<ProcessEntry> ReadProcess(ProcessId id) {
  const std::filesystem::path folder = std::filesystem::path("/proc") / std::to_string(id);
  // State is the first field after the command name, which is in parentheses and may
  // itself hold blanks and parentheses.
  const std::string stat = ReadProcFile(folder / "stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return std::nullopt;
  const char state = stat[name_end + 2];
  if (state == 'Z' || state == 'X') return std::nullopt;

  ProcessEntry entry;
  entry.id = id;
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink(folder / "exe", error);
  if (!error && !exe.empty()) {
    // A replaced or removed executable shows as "<path> (deleted)"; the image name of the
    // running program is still the file name it was started from.
    entry.image_path = StripDeletedSuffix(exe.string());
    entry.image_name = entry.image_path.filename().string();
    return entry;
  }
  // Without the right to read the link (another user's process), the first word of the
  // command line names the program. Kernel threads have an empty command line.
  const std::string cmdline = ReadProcFile(folder / "cmdline");
  std::string first = cmdline.substr(0, cmdline.find('\0'));
  if (first.empty()) return std::nullopt;
  if (first.find(' ') != std::string::npos && !std::filesystem::exists(first, error)) {
    first.resize(first.find(' '));
  }
  const std::size_t slash = first.rfind('/');
  entry.image_name = slash == std::string::npos ? first : first.substr(slash + 1);
  if (entry.image_name.empty()) return std::nullopt;
  return entry;
}

bool IsExecutableFile(const std::filesystem::path& path) {
  struct stat state {};
  return ::stat(path.c_str(), &state) == 0 && S_ISREG(state.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// A record the helper processes of StartDetached send back through the pipe.
struct DetachRecord {
  std::int32_t kind;  // 'P': the program's id follows; 'E': errno of a failed start
  std::int32_t value;
};

// Writes one record from a forked child; only async-signal-safe calls may be used there.
void SendRecord(int fd, std::int32_t kind, std::int32_t value) {
  const DetachRecord record{kind, value};
  while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProcessOutput RunAndCapture(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            std::optional<std::chrono::milliseconds> time_limit,
                            ErrorOutput error_output) {
  return posix::RunAndCaptureReadingWith(&::read, program, arguments, time_limit, error_output);
}

ProcessOutput posix::RunAndCaptureReadingWith(PipeReadFunction read,
                                              const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              std::optional<std::chrono::milliseconds> time_limit,
                                              ErrorOutput error_output) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (time_limit) deadline = Clock::now() + *time_limit;

  Pipe in, out, err;
  for (Pipe* pipe : {&in, &out, &err}) {
    if (const int error = pipe->Open(); error != 0) ThrowStartFailure(program, arguments, error);
  }

  pid_t pid = -1;
  // Merged, standard error goes into the output pipe; the error pipe then just ends.
  const int error_fd = error_output == ErrorOutput::kWithStdOutput ? out.write : err.write;
  const int spawn_error = posix::SpawnChild(program, arguments, in.read, out.write, error_fd, &pid);
  if (spawn_error != 0) ThrowStartFailure(program, arguments, spawn_error);

  // Standard input: a pipe with nothing in it, closed at once, so a reading child sees the
  // end instead of waiting.
  CloseFd(in.read);
  CloseFd(in.write);
  CloseFd(out.write);
  CloseFd(err.write);
  ::fcntl(out.read, F_SETFL, O_NONBLOCK);
  ::fcntl(err.read, F_SETFL, O_NONBLOCK);

  // The end of the child is watched as well as its pipes: a program it left running may
  // hold the pipes open long after the child itself has ended.
  int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  ProcessOutput output;
  bool out_open = true;
  bool err_open = true;
  bool exited = false;
  int read_error = 0;
  while (!exited && read_error == 0) {
    // With both pipes closed and no limit, nothing is left to do but wait below.
    if (!out_open && !err_open && !deadline) break;
    // Without a process descriptor (an old kernel), look at the child now and then.
    int wait_ms = pid_fd >= 0 ? -1 : 100;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        output.timed_out = true;
        break;
      }
      const int capped = static_cast<int>(std::min<long long>(left, 24LL * 3600 * 1000));
      wait_ms = wait_ms < 0 ? capped : std::min(wait_ms, capped);
    }
    pollfd fds[3] = {{out_open ? out.read : -1, POLLIN, 0},
                     {err_open ? err.read : -1, POLLIN, 0},
                     {pid_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (out_open && fds[0].revents != 0) {
      read_error = DrainAvailable(read, out.read, &output.std_out, &out_open);
    }
    if (read_error == 0 && err_open && fds[1].revents != 0) {
      read_error = DrainAvailable(read, err.read, nullptr, &err_open);
    }
    if (pid_fd >= 0) {
      exited = (fds[2].revents & POLLIN) != 0;
    } else {
      siginfo_t info{};
      exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    }
  }
  // Not yet waited for, so the id is still this child's and no other process's.
  if (output.timed_out || read_error != 0) ::kill(pid, SIGKILL);
  // Everything the child wrote before it ended is in the pipes now.
  if (read_error == 0 && out_open)
    read_error = DrainAvailable(read, out.read, &output.std_out, &out_open);
  if (read_error == 0 && err_open) read_error = DrainAvailable(read, err.read, nullptr, &err_open);
  CloseFd(pid_fd);
  output.exit_code = WaitForExit(pid);
  if (read_error != 0) {
    ThrowOutputFailure(
        program, arguments,
        std::system_category().message(read_error) + " (" + std::to_string(read_error) + ")");
  }
  return output;
}

ProcessId StartDetached(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments) {
  Pipe report;
  if (const int error = report.Open(); error != 0) ThrowStartFailure(program, arguments, error);
  // Everything the children need is prepared before fork: after it, in a process that may
  // have other threads, only async-signal-safe calls are allowed.
  const std::string program_text = program.string();
  std::vector<char*> argv = BuildArgv(program_text, arguments);
  char** const environment = environ;

  const pid_t helper = ::fork();
  if (helper < 0) ThrowStartFailure(program, arguments, errno);
  if (helper == 0) {
    // The helper leaves this process's session and hands the program to init by ending
    // right after starting it, so the program is never a zombie of ours.
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      ::sigaction(signal_number, &default_action, nullptr);
    }
    const pid_t child = ::fork();
    if (child < 0) {
      SendRecord(report.write, 'E', errno);
      ::_exit(1);
    }
    if (child == 0) {
      // Only the standard streams are inherited; the report pipe closes on a good exec.
      ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
      ::execve(program_text.c_str(), argv.data(), environment);
      SendRecord(report.write, 'E', errno);
      ::_exit(127);
    }
    SendRecord(report.write, 'P', child);
    ::_exit(0);
  }

  CloseFd(report.write);
  WaitForExit(helper);
  // The pipe ends when the program's exec succeeded or when its failure was reported.
  std::string records;
  for (;;) {
    char buffer[256];
    const ssize_t got = ::read(report.read, buffer, sizeof buffer);
    if (got > 0) {
      records.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  ProcessId child = 0;
  for (std::size_t at = 0; at + sizeof(DetachRecord) <= records.size();
       at += sizeof(DetachRecord)) {
    DetachRecord record{};
    std::memcpy(&record, records.data() + at, sizeof record);
    if (record.kind == 'E') ThrowStartFailure(program, arguments, record.value);
    if (record.kind == 'P') child = record.value;
  }
  if (child <= 0) ThrowStartFailure(program, arguments, EIO);
  return child;
}

std::vector<ProcessEntry> ProcessSnapshot() {
  std::vector<ProcessEntry> entries;
  std::error_code error;
  std::filesystem::directory_iterator folder("/proc", error);
  if (error) throw Error("Cannot read the process list: " + error.message());
  for (; folder != std::filesystem::directory_iterator(); folder.increment(error)) {
    const std::string name = folder->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
      continue;
    }
    const ProcessId id = std::strtol(name.c_str(), nullptr, 10);
    if (std::optional<ProcessEntry> entry = ReadProcess(id)) entries.push_back(std::move(*entry));
  }
  if (error) throw Error("Cannot read the process list: " + error.message());
  return entries;
}

bool TerminateProcess(ProcessId id) {
  // 0 and negative ids name process groups, never one process.
  if (id <= 0) return false;
  return ::kill(static_cast<pid_t>(id), SIGKILL) == 0;
}

bool SameImageName(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

ProcessId CurrentProcessId() { return ::getpid(); }

std::optional<std::filesystem::path> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path_value = std::getenv("PATH");
  const std::string search = path_value != nullptr ? path_value : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search.find(':', start);
    std::string folder = search.substr(start, end == std::string::npos ? end : end - start);
    // An empty entry is the current folder, as the shell reads it.
    if (folder.empty()) folder = ".";
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (IsExecutableFile(candidate)) {
      std::error_code error;
      std::filesystem::path absolute = std::filesystem::absolute(candidate, error);
      return error ? candidate : absolute;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace quorlan::platform
