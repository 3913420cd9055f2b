// Windows: child processes through CreateProcessW, the process list through the Toolhelp
// snapshot.
#include <windows.h>
// Included after <windows.h>, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/error.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/process_launch.h"
#include "platform/win32/capture_win.h"
#include "platform/win32/command_line_win.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

namespace {

// The exit code a process ended from outside reports, as "taskkill /f" gives it.
constexpr UINT kTerminatedExitCode = 1;
constexpr DWORD kReadBufferSize = 64 * 1024;

// Closes the handle it holds when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE* receive() {
    Close();
    return &handle_;
  }
  void reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  void Close() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A pipe whose read end we read with overlapped I/O, so that one thread can wait for both
// output streams and the child's end at once; anonymous pipes cannot do overlapped reads.
// The write end is inheritable, for the child.
struct OutputPipe {
  Handle read;
  Handle write;

  DWORD Open() {
    static std::atomic<unsigned long> counter{0};
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::wstring name =
          L"\\\\.\\pipe\\quorlan-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter) + L"-" + std::to_wstring(::GetTickCount64());
      // The first instance only: a pipe of that name made by someone else is never ours.
      read.reset(::CreateNamedPipeW(
          name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
          kReadBufferSize, 0, nullptr));
      if (!read.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) continue;
        return error;
      }
      write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherit,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!write.valid()) return ::GetLastError();
      return ERROR_SUCCESS;
    }
    return ERROR_PIPE_BUSY;
  }
};

// The pipe has ended: every writer has closed it.
bool IsEndOfOutput(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
         error == ERROR_HANDLE_EOF;
}

// Reads one output pipe with overlapped reads into `sink` (null: read and dropped). At most
// one read is outstanding; none is left outstanding when the object ends. A read that fails
// for any reason but the end of the pipe closes the reader and is kept in error().
class PipeReader {
 public:
  PipeReader(win32::PipeReadFunction read, HANDLE pipe, std::string* sink)
      : read_(read), pipe_(pipe), sink_(sink) {
    event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_.valid()) open_ = false;
  }
  ~PipeReader() { Cancel(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  bool open() const { return open_; }
  HANDLE event() const { return event_.get(); }
  // The code of a read that failed, else ERROR_SUCCESS.
  DWORD error() const { return error_; }

  // Takes what is there and starts the next read, until a read stays outstanding or the pipe
  // has ended (every writer closed it).
  void Issue() {
    while (open_ && !pending_) {
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_.get();
      if (read_(pipe_, buffer_.get(), kReadBufferSize, nullptr, &overlapped_)) {
        Collect();
        continue;
      }
      const DWORD error = ::GetLastError();
      if (error == ERROR_IO_PENDING) {
        pending_ = true;
      } else {
        Close(error);
      }
    }
  }

  // After the event fired: takes the finished read and starts the next one.
  void Complete() {
    if (!pending_) return;
    DWORD got = 0;
    if (::GetOverlappedResult(pipe_, &overlapped_, &got, FALSE)) {
      pending_ = false;
      Append(got);
      Issue();
    } else if (const DWORD error = ::GetLastError(); error != ERROR_IO_INCOMPLETE) {
      pending_ = false;
      Close(error);
    }
  }

  // The child has ended: takes what it left in the pipe, without waiting for writers it
  // left running. A read still outstanding found the pipe empty; cancelled, it keeps what
  // reached it meanwhile, and the pipe is read again after that.
  void Finish() {
    while (open_) {
      if (pending_) {
        DWORD got = 0;
        if (!::GetOverlappedResult(pipe_, &overlapped_, &got, FALSE)) {
          if (const DWORD error = ::GetLastError(); error != ERROR_IO_INCOMPLETE) {
            pending_ = false;
            Close(error);
            break;
          }
          ::CancelIoEx(pipe_, &overlapped_);
          if (!::GetOverlappedResult(pipe_, &overlapped_, &got, TRUE)) {
            // ERROR_OPERATION_ABORTED: our own cancel found the pipe empty.
            if (const DWORD error = ::GetLastError(); error != ERROR_OPERATION_ABORTED) {
              pending_ = false;
              Close(error);
            }
            break;
          }
        }
        pending_ = false;
        Append(got);
      }
      Issue();
    }
    pending_ = false;
    open_ = false;
  }

 private:
  // Collects a read that finished at once.
  void Collect() {
    DWORD got = 0;
    if (::GetOverlappedResult(pipe_, &overlapped_, &got, FALSE)) {
      Append(got);
    } else {
      Close(::GetLastError());
    }
  }

  // The pipe is done with: at its end, or failed with `error`.
  void Close(DWORD error) {
    open_ = false;
    if (!IsEndOfOutput(error) && error_ == ERROR_SUCCESS) error_ = error;
  }

  // Ends an outstanding read; what it took before that is kept.
  void Cancel() {
    if (!pending_) return;
    ::CancelIoEx(pipe_, &overlapped_);
    DWORD got = 0;
    const BOOL done = ::GetOverlappedResult(pipe_, &overlapped_, &got, TRUE);
    pending_ = false;
    if (done) Append(got);
  }

  void Append(DWORD got) {
    if (sink_ != nullptr && got > 0) sink_->append(buffer_.get(), got);
  }

  win32::PipeReadFunction read_;
  HANDLE pipe_;
  std::string* sink_;
  Handle event_;
  OVERLAPPED overlapped_{};
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kReadBufferSize);
  bool pending_ = false;
  bool open_ = true;
  DWORD error_ = ERROR_SUCCESS;
};

// The attribute list that limits the handles a child inherits to the given ones.
class InheritedHandleList {
 public:
  explicit InheritedHandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~InheritedHandleList() {
    if (initialized_) ::DeleteProcThreadAttributeList(list());
  }
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;

  DWORD Prepare() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return ::GetLastError();
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return ::GetLastError();
    }
    return ERROR_SUCCESS;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  bool initialized_ = false;
};

std::filesystem::path ImagePath(DWORD id) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process.valid()) return {};
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) {
      buffer.resize(size);
      return std::filesystem::path(buffer);
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring EnvironmentValue(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The names a search tries for `name`: itself when it has an extension, else the name with
// each extension of PATHEXT.
std::vector<std::wstring> CandidateNames(const std::wstring& name) {
  if (std::filesystem::path(name).has_extension()) return {name};
  std::wstring extensions = EnvironmentValue(L"PATHEXT");
  if (extensions.empty()) extensions = L".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = extensions.find(L';', start);
    const std::wstring extension = extensions.substr(start, end - start);
    if (extension.size() > 1 && extension[0] == L'.') names.push_back(name + extension);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return names;
}

}  // namespace

ProcessOutput RunAndCapture(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            std::optional<std::chrono::milliseconds> time_limit,
                            ErrorOutput error_output) {
  return win32::RunAndCaptureReadingWith(&::ReadFile, program, arguments, time_limit, error_output);
}

ProcessOutput win32::RunAndCaptureReadingWith(PipeReadFunction read,
                                              const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              std::optional<std::chrono::milliseconds> time_limit,
                                              ErrorOutput error_output) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (time_limit) deadline = Clock::now() + *time_limit;
  // Standard input: a pipe with nothing in it, its write end closed at once, so a reading
  // child sees the end instead of waiting.
  Handle in_read, in_write;
  if (!::CreatePipe(in_read.receive(), in_write.receive(), nullptr, 0) ||
      !::SetHandleInformation(in_read.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    ThrowStartFailure(program, arguments, ::GetLastError());
  }
  in_write.Close();
  OutputPipe out, err;
  for (OutputPipe* pipe : {&out, &err}) {
    if (const DWORD error = pipe->Open(); error != ERROR_SUCCESS) {
      ThrowStartFailure(program, arguments, error);
    }
  }

  // Merged, standard error goes into the output pipe; the error pipe then just ends.
  const bool merged = error_output == ErrorOutput::kWithStdOutput;
  const HANDLE error_handle = merged ? out.write.get() : err.write.get();
  // Only these handles reach the child, whatever else of ours is inheritable.
  InheritedHandleList inherited(
      merged ? std::vector<HANDLE>{in_read.get(), out.write.get()}
             : std::vector<HANDLE>{in_read.get(), out.write.get(), err.write.get()});
  if (const DWORD error = inherited.Prepare(); error != ERROR_SUCCESS) {
    ThrowStartFailure(program, arguments, error);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_read.get();
  startup.StartupInfo.hStdOutput = out.write.get();
  startup.StartupInfo.hStdError = error_handle;
  startup.lpAttributeList = inherited.list();

  std::wstring command_line = win32::BuildCommandLine(program, arguments);
  PROCESS_INFORMATION started{};
  // No new console and no window options: the child shares ours, if any.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &started)) {
    ThrowStartFailure(program, arguments, ::GetLastError());
  }
  Handle process(started.hProcess);
  ::CloseHandle(started.hThread);
  // Our copies of the child's ends: the pipes end when the child (and whatever it passed
  // them on to) has closed them.
  in_read.Close();
  out.write.Close();
  err.write.Close();

  ProcessOutput output;
  PipeReader out_reader(read, out.read.get(), &output.std_out);
  PipeReader err_reader(read, err.read.get(), nullptr);
  out_reader.Issue();
  err_reader.Issue();
  // The end of the child is watched as well as its pipes: a program it left running may
  // hold the pipes open long after the child itself has ended.
  bool exited = false;
  DWORD read_error = ERROR_SUCCESS;
  for (;;) {
    read_error = out_reader.error() != ERROR_SUCCESS ? out_reader.error() : err_reader.error();
    if (exited || read_error != ERROR_SUCCESS) break;
    // With both pipes closed and no limit, nothing is left to do but wait below.
    if (!out_reader.open() && !err_reader.open() && !deadline) break;
    DWORD wait_ms = INFINITE;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        output.timed_out = true;
        break;
      }
      wait_ms = static_cast<DWORD>(std::min<long long>(left, 24LL * 3600 * 1000));
    }
    HANDLE waits[3];
    DWORD count = 0;
    waits[count++] = process.get();
    if (out_reader.open()) waits[count++] = out_reader.event();
    if (err_reader.open()) waits[count++] = err_reader.event();
    const DWORD ready = ::WaitForMultipleObjects(count, waits, FALSE, wait_ms);
    if (ready == WAIT_FAILED) break;
    out_reader.Complete();
    err_reader.Complete();
    exited = ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
  }
  if (output.timed_out || read_error != ERROR_SUCCESS) {
    ::TerminateProcess(process.get(), kTerminatedExitCode);
  }
  ::WaitForSingleObject(process.get(), INFINITE);
  // Everything the child wrote before it ended is in the pipes now.
  out_reader.Finish();
  err_reader.Finish();
  if (read_error == ERROR_SUCCESS) {
    read_error = out_reader.error() != ERROR_SUCCESS ? out_reader.error() : err_reader.error();
  }

  DWORD exit_code = 0;
  if (::GetExitCodeProcess(process.get(), &exit_code)) {
    output.exit_code = static_cast<int>(exit_code);
  }
  if (read_error != ERROR_SUCCESS) {
    ThrowOutputFailure(
        program, arguments,
        win32::SystemErrorText(read_error) + " (" + std::to_string(read_error) + ")");
  }
  return output;
}

ProcessId StartDetached(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring command_line = win32::BuildCommandLine(program, arguments);
  PROCESS_INFORMATION started{};
  // No handle of ours is inherited. A process group of its own keeps a Ctrl+C meant for
  // us away from it.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &started)) {
    ThrowStartFailure(program, arguments, ::GetLastError());
  }
  // Nothing of ours keeps the process object once the program has ended.
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return static_cast<ProcessId>(started.dwProcessId);
}

std::vector<ProcessEntry> ProcessSnapshot() {
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) throw Error("Cannot read the process list: " + win32::LastErrorText());
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  BOOL more = ::Process32FirstW(snapshot.get(), &entry);
  if (!more && ::GetLastError() != ERROR_NO_MORE_FILES) {
    throw Error("Cannot read the process list: " + win32::LastErrorText());
  }
  for (; more; more = ::Process32NextW(snapshot.get(), &entry)) {
    // Id 0 is the system's idle time, not a program.
    if (entry.th32ProcessID == 0) continue;
    ProcessEntry listed;
    listed.id = static_cast<ProcessId>(entry.th32ProcessID);
    listed.image_name = win32::WideToUtf8(entry.szExeFile);
    // Without the right to ask (another account's protected process) the path stays empty.
    listed.image_path = ImagePath(entry.th32ProcessID);
    entries.push_back(std::move(listed));
  }
  return entries;
}

bool TerminateProcess(ProcessId id) {
  // 0 is no process, and no id is negative.
  if (id <= 0) return false;
  Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)));
  if (!process.valid()) return false;
  return ::TerminateProcess(process.get(), kTerminatedExitCode) != FALSE;
}

// As the file system compares names.
bool SameImageName(const std::string& a, const std::string& b) {
  const std::wstring wide_a = win32::Utf8ToWide(a);
  const std::wstring wide_b = win32::Utf8ToWide(b);
  return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

// Windows has no signal for a broken pipe: a write to a pipe whose reader has gone fails
// with ERROR_NO_DATA and the process goes on.
void IgnoreBrokenPipes() {}

ProcessId CurrentProcessId() { return static_cast<ProcessId>(::GetCurrentProcessId()); }

std::optional<std::filesystem::path> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::wstring wide_name = win32::Utf8ToWide(name);
  if (wide_name.find_first_of(L"\\/:") != std::wstring::npos) {
    // A path: taken as it is, with the extensions tried as in the search.
    for (const std::wstring& candidate : CandidateNames(wide_name)) {
      if (IsRegularFile(candidate)) return std::filesystem::path(candidate);
    }
    return std::nullopt;
  }
  const std::vector<std::wstring> names = CandidateNames(wide_name);
  const std::wstring search = EnvironmentValue(L"PATH");
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(L';', start);
    if (end == std::wstring::npos) end = search.size();
    std::wstring entry = search.substr(start, end - start);
    start = end + 1;
    // Quotes keep a ';' inside an entry out of the split in the shell; here they only go.
    std::erase(entry, L'"');
    const std::filesystem::path folder(entry);
    // Only absolute folders: an empty or relative entry would be the current folder, where
    // anyone who can write there could plant a program.
    if (entry.empty() || !folder.is_absolute()) continue;
    for (const std::wstring& candidate : names) {
      const std::filesystem::path path = folder / candidate;
      if (IsRegularFile(path)) return path;
    }
  }
  return std::nullopt;
}

}  // namespace quorlan::platform
