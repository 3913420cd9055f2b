// The installer's custom actions that hand the proxy settings to the service program without a
// command line: process-creation auditing and endpoint tools record command lines, and quoting
// on one cannot carry every value (a password that ends in a backslash). Built into a DLL of
// the package's Binary table by build-msi.sh.
//
//   PrepareNetworkSettings  immediate: refuses a PROXY with a login in it; otherwise puts the
//                           program's path and the four values (PROXY, PROXYBYPASS, PROXYUSER,
//                           PROXYPASSWORD) into the CustomActionData of WriteNetworkSettings
//   WriteNetworkSettings    deferred, as SYSTEM: starts QuorlanHollwick.exe --network-settings
//                           and writes the values to its standard input
//
// CustomActionData is the program's path, a line end (which no Windows path holds), then the
// values exactly as the program reads them from standard input (EncodeNetworkSettingsInput:
// Base64 lines, so no value can be mistaken for a separator). Both properties that hold the
// values are listed in MsiHiddenProperties, and the deferred action hides its target.
#include <windows.h>
// After windows.h, which they need.
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <string_view>
#include <vector>

#include "supervisor/network_settings_input.h"

namespace {

// The service program, as a formatted reference to its File row.
constexpr wchar_t kProgramReference[] = L"[#QuorlanHollwick.exe]";
constexpr wchar_t kDeferredAction[] = L"WriteNetworkSettings";
// The program's messages are a line or two; more is not read.
constexpr std::size_t kMaxOutput = 64 * 1024;

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  wchar_t empty[1] = L"";
  DWORD size = 0;
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

// `text` formatted as Windows Installer formats a record's template ([#file], [Property]).
std::wstring Format(MSIHANDLE install, const wchar_t* text) {
  PMSIHANDLE record = MsiCreateRecord(0);
  MsiRecordSetStringW(record, 0, text);
  wchar_t empty[1] = L"";
  DWORD size = 0;
  if (MsiFormatRecordW(install, record, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiFormatRecordW(install, record, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A line in the installer's log; as an error, also the message the installation fails with.
// The text goes in as a field, so brackets in it are not formatted.
void Report(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
  PMSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, L"[1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, kind, record);
}

UINT Fail(MSIHANDLE install, const std::wstring& text) {
  Report(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
  return ERROR_INSTALL_FAILURE;
}

UINT FailWithError(MSIHANDLE install, const std::wstring& what) {
  return Fail(install, L"WriteNetworkSettings: " + what + L" failed with error " +
                           std::to_wstring(GetLastError()));
}

// Whether the address part of a proxy value ("[scheme://]authority[/...]") has "user@": a login
// there would be stored in the clear and shown wherever the address is.
bool HoldsUserInfo(std::wstring_view proxy) {
  const std::size_t scheme_end = proxy.find(L"://");
  if (scheme_end != std::wstring_view::npos) proxy.remove_prefix(scheme_end + 3);
  return proxy.substr(0, proxy.find_first_of(L"/?#")).find(L'@') != std::wstring_view::npos;
}

// Closes a handle when the scope ends.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    value = nullptr;
  }
};

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall PrepareNetworkSettings(MSIHANDLE install) {
  try {
    const std::wstring proxy = Property(install, L"PROXY");
    if (HoldsUserInfo(proxy)) {
      return Fail(install,
                  L"PROXY holds a user name or password: give them as PROXYUSER and "
                  L"PROXYPASSWORD, and PROXY as http://host:port");
    }
    const std::wstring program = Format(install, kProgramReference);
    if (program.empty()) return Fail(install, L"PrepareNetworkSettings: no path of the program");
    const std::string input = quorlan::EncodeNetworkSettingsInput(
        {Utf8(proxy), Utf8(Property(install, L"PROXYBYPASS")),
         Utf8(Property(install, L"PROXYUSER")), Utf8(Property(install, L"PROXYPASSWORD"))});
    const std::wstring data = program + L"\n" + Wide(input);
    if (MsiSetPropertyW(install, kDeferredAction, data.c_str()) != ERROR_SUCCESS) {
      return Fail(install, L"PrepareNetworkSettings: the action's data cannot be set");
    }
    return ERROR_SUCCESS;
  } catch (const std::exception&) {
    return Fail(install, L"PrepareNetworkSettings: out of memory");
  }
}

extern "C" __declspec(dllexport) UINT __stdcall WriteNetworkSettings(MSIHANDLE install) {
  try {
    const std::wstring data = Property(install, L"CustomActionData");
    const std::size_t line_end = data.find(L'\n');
    if (line_end == std::wstring::npos || line_end == 0) {
      return Fail(install,
                  L"WriteNetworkSettings: the action's data is not what "
                  L"PrepareNetworkSettings sets");
    }
    const std::wstring program = data.substr(0, line_end);
    const std::string input = Utf8(std::wstring_view(data).substr(line_end + 1));

    // The child's ends of both pipes are inherited; ours are not.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle input_read, input_write, output_read, output_write;
    if (!CreatePipe(&input_read.value, &input_write.value, &inherit,
                    static_cast<DWORD>(input.size() + 4096)) ||
        !CreatePipe(&output_read.value, &output_write.value, &inherit,
                    static_cast<DWORD>(kMaxOutput))) {
      return FailWithError(install, L"CreatePipe");
    }
    SetHandleInformation(input_write.value, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read.value, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read.value;
    startup.hStdOutput = output_write.value;
    startup.hStdError = output_write.value;
    std::wstring command_line = L"\"" + program + L"\" --network-settings";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
      return FailWithError(install, L"starting " + program);
    }
    Handle process_handle, thread_handle;
    process_handle.value = process.hProcess;
    thread_handle.value = process.hThread;
    input_read.Close();
    output_write.Close();

    // The program reads all of its input before it writes anything, so writing first cannot
    // wait on a full output pipe. A program that ends early breaks the pipe: its exit code
    // and message say why.
    std::size_t written = 0;
    while (written < input.size()) {
      DWORD done = 0;
      if (!WriteFile(input_write.value, input.data() + written,
                     static_cast<DWORD>(input.size() - written), &done, nullptr)) {
        break;
      }
      written += done;
    }
    input_write.Close();

    std::string output;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(output_read.value, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      if (output.size() < kMaxOutput) output.append(buffer, read);
    }
    WaitForSingleObject(process_handle.value, INFINITE);
    DWORD exit_code = 1;
    GetExitCodeProcess(process_handle.value, &exit_code);

    // The program's messages never hold a value that may be secret.
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    if (exit_code != 0) {
      return Fail(install, L"QuorlanHollwick.exe --network-settings ended with exit code " +
                               std::to_wstring(exit_code) + L": " + Wide(output));
    }
    if (!output.empty()) Report(install, INSTALLMESSAGE_INFO, Wide(output));
    return ERROR_SUCCESS;
  } catch (const std::exception&) {
    return Fail(install, L"WriteNetworkSettings: out of memory");
  }
}
