// quorlan_e2e_windows_helper: what the end-to-end test under Wine needs from the Windows side
// and cannot get from Wine's own tools.
//
//   version <source> <target> <version>   copy of an executable with that version resource
//   file-version <executable>             prints the "FileVersion" text of its resource
//   control <service> pause|continue      sends the control (Wine's sc and net cannot) and
//                                         waits up to 30 s for the matching state
//   state <service>                       prints the service's state and process id
//   processes                             prints "<pid> <image path>" of every process
//   security <path>                       prints the owner and access list of a file or
//                                         folder as SDDL, read with GetNamedSecurityInfoW
//   unprotect <stored value>              prints the Base64 of the text behind a protected
//                                         value (so every byte reads back exactly)
//
// Exit code 0 on success; 1 with a message on standard error on failure; 2 for a bad call.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "base/text.h"
#include "platform/data_protection.h"
#include "platform/file_version.h"
#include "platform/path_text.h"
#include "tests/support/versioned_copy.h"

namespace {

using quorlan::platform::PathFromUtf8;
using quorlan::platform::PathToUtf8;

std::string Utf8(const wchar_t* text) { return PathToUtf8(std::filesystem::path(text)); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

int FailWithError(const std::string& what) {
  return Fail(what + " failed with error " + std::to_string(GetLastError()));
}

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

// Closes a service manager handle when the scope ends.
struct ScHandle {
  SC_HANDLE handle = nullptr;
  ~ScHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

bool QueryState(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed) != FALSE;
}

int ServiceCommand(const std::string& name, const std::string& command) {
  DWORD control = 0;
  DWORD wanted = 0;
  DWORD access = SERVICE_QUERY_STATUS;
  if (command == "pause") {
    control = SERVICE_CONTROL_PAUSE;
    wanted = SERVICE_PAUSED;
    access |= SERVICE_PAUSE_CONTINUE;
  } else if (command == "continue") {
    control = SERVICE_CONTROL_CONTINUE;
    wanted = SERVICE_RUNNING;
    access |= SERVICE_PAUSE_CONTINUE;
  } else if (command != "state") {
    return Fail("unknown service command \"" + command + "\"");
  }
  ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (manager.handle == nullptr) return FailWithError("OpenSCManagerW");
  const std::wstring wide_name = PathFromUtf8(name).native();
  ScHandle service{OpenServiceW(manager.handle, wide_name.c_str(), access)};
  if (service.handle == nullptr) return FailWithError("OpenServiceW \"" + name + "\"");
  SERVICE_STATUS_PROCESS status{};
  if (control == 0) {
    if (!QueryState(service.handle, status)) return FailWithError("QueryServiceStatusEx");
    std::printf("%s %lu\n", StateName(status.dwCurrentState),
                static_cast<unsigned long>(status.dwProcessId));
    return 0;
  }
  SERVICE_STATUS reply{};
  if (!ControlService(service.handle, control, &reply)) {
    return FailWithError("ControlService " + command);
  }
  // The control returns once the handler has been asked; the state follows when it is done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!QueryState(service.handle, status)) return FailWithError("QueryServiceStatusEx");
    if (status.dwCurrentState == wanted) {
      std::printf("%s\n", StateName(status.dwCurrentState));
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Fail(std::string("the service did not reach ") + StateName(wanted) + " within 30 s (" +
              StateName(status.dwCurrentState) + ")");
}

int ListProcesses() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return FailWithError("CreateToolhelp32Snapshot");
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    std::string image = Utf8(entry.szExeFile);
    // The snapshot gives the file name only; the full path says which installation it is.
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process != nullptr) {
      wchar_t path[MAX_PATH * 4];
      DWORD size = static_cast<DWORD>(std::size(path));
      if (QueryFullProcessImageNameW(process, 0, path, &size)) image = Utf8(path);
      CloseHandle(process);
    }
    std::printf("%lu %s\n", static_cast<unsigned long>(entry.th32ProcessID), image.c_str());
  }
  CloseHandle(snapshot);
  return 0;
}

int PrintSecurity(const wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr,
                                            nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return Fail("GetNamedSecurityInfoW failed with error " + std::to_string(error));
  }
  LPWSTR text = nullptr;
  const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, parts, &text, nullptr);
  LocalFree(descriptor);
  if (!converted) return FailWithError("ConvertSecurityDescriptorToStringSecurityDescriptorW");
  std::printf("%s\n", Utf8(text).c_str());
  LocalFree(text);
  return 0;
}

int Run(int argc, wchar_t** argv) {
  const std::string command = argc > 1 ? Utf8(argv[1]) : "";
  if (command == "version" && argc == 5) {
    quorlan::test::MakeVersionedCopy(std::filesystem::path(argv[2]), std::filesystem::path(argv[3]),
                                     Utf8(argv[4]));
    return 0;
  }
  if (command == "file-version" && argc == 3) {
    std::printf("%s\n",
                quorlan::platform::FileVersionString(std::filesystem::path(argv[2])).c_str());
    return 0;
  }
  if (command == "control" && argc == 4) return ServiceCommand(Utf8(argv[2]), Utf8(argv[3]));
  if (command == "state" && argc == 3) return ServiceCommand(Utf8(argv[2]), "state");
  if (command == "processes" && argc == 2) return ListProcesses();
  if (command == "security" && argc == 3) return PrintSecurity(argv[2]);
  if (command == "unprotect" && argc == 3) {
    const std::optional<std::string> text = quorlan::platform::Unprotect(Utf8(argv[2]));
    if (!text) return Fail("not a protected value");
    std::printf("%s\n", quorlan::Base64Encode(*text).c_str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: quorlan_e2e_windows_helper version <source> <target> <version>\n"
               "       quorlan_e2e_windows_helper file-version <executable>\n"
               "       quorlan_e2e_windows_helper control <service> pause|continue\n"
               "       quorlan_e2e_windows_helper state <service>\n"
               "       quorlan_e2e_windows_helper processes\n"
               "       quorlan_e2e_windows_helper security <path>\n"
               "       quorlan_e2e_windows_helper unprotect <stored value>\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}
