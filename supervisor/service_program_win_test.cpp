// The service program on the Windows service control manager: what --install registers, read
// back from the service manager and the registry, --uninstall, and the error of a call
// without a command from a program that has no console.
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/win32/wide_text.h"
#include "supervisor/daemon.h"
#include "tests/support/service_probe_win.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

using platform::win32::WideToUtf8;
using ::testing::HasSubstr;

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> EventSourceValue(const wchar_t* value) {
  const wchar_t* key =
      L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QuorlanHollwick";
  wchar_t buffer[1024];
  DWORD size = sizeof buffer;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return WideToUtf8(buffer);
}

struct ProgramRun {
  int exit_code;
  std::string out;
  std::string err;
};

ProgramRun RunProgram(const std::vector<std::string>& arguments,
                      const std::filesystem::path& program, const std::filesystem::path& log) {
  std::ostringstream out;
  std::ostringstream err;
  ServiceProgramOptions options;
  options.program = program;
  options.log_file = log;
  options.out = &out;
  options.err = &err;
  const int exit_code = RunServiceProgram(arguments, options);
  return {exit_code, out.str(), err.str()};
}

TEST(ServiceProgramWindows, InstallRegistersTheDefinitionAndTheEventSourceAndUninstallRemovesThem) {
  test::TempDir dir;
  // A folder with a blank: the registered line quotes the path.
  const std::filesystem::path program =
      dir.path() / platform::PathFromUtf8("Quorlan Client") / "QuorlanHollwick.exe";
  const std::filesystem::path log = dir.path() / "QuorlanHollwick.log";
  test::ServiceProbe probe("QuorlanHollwick");
  ASSERT_EQ(probe.Open(SERVICE_QUERY_STATUS), nullptr) << "a QuorlanHollwick service is registered";

  const ProgramRun install = RunProgram({"--install"}, program, log);
  ASSERT_EQ(install.exit_code, 0) << install.err;

  SC_HANDLE service = probe.Open(SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  DWORD needed = 0;
  ::QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<BYTE> config_buffer(needed);
  ASSERT_TRUE(::QueryServiceConfigW(
      service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config_buffer.data()), needed, &needed));
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config_buffer.data());
  EXPECT_EQ(WideToUtf8(config->lpBinaryPathName),
            "\"" + platform::PathToUtf8(program) + "\" --run");
  EXPECT_EQ(WideToUtf8(config->lpDisplayName), "QuorlanHollwick");
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(WideToUtf8(config->lpServiceStartName), "LocalSystem");
  ::QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
  std::vector<BYTE> description_buffer(needed);
  ASSERT_TRUE(::QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, description_buffer.data(),
                                     needed, &needed));
  EXPECT_EQ(
      WideToUtf8(
          reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description_buffer.data())->lpDescription),
      "\u00dcberwachung von Quorlan-Client-Modulen.");
  ::CloseServiceHandle(service);
  EXPECT_EQ(EventSourceValue(L"EventMessageFile"), platform::PathToUtf8(program));
  EXPECT_EQ(EventSourceValue(L"CategoryMessageFile"), platform::PathToUtf8(program));
  EXPECT_THAT(ReadFile(log), HasSubstr("Service successfully created."));

  // Registered already: the system's reason, in the log at Error and on standard error.
  const ProgramRun again = RunProgram({"-i"}, program, log);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("Cannot register the service \"QuorlanHollwick\""));
  EXPECT_THAT(ReadFile(log), HasSubstr("Error] Cannot register the service \"QuorlanHollwick\""));

  const ProgramRun uninstall = RunProgram({"--uninstall"}, program, log);
  ASSERT_EQ(uninstall.exit_code, 0) << uninstall.err;
  EXPECT_EQ(probe.Open(SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(EventSourceValue(L"EventMessageFile"), std::nullopt);

  const ProgramRun twice = RunProgram({"/UNINSTALL"}, program, log);
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_THAT(twice.err, HasSubstr("is not installed"));
}

// The real program is built without a console; a caller that redirects its standard error
// (a prompt's "2>file", or this test) still gets the error of a call without a command.
TEST(ServiceProgramWindows, WithoutACommandTheWindowedProgramStillReportsTheError) {
  test::TempDir dir;
  const std::filesystem::path error_file = dir.path() / "stderr.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE error = ::CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(error, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = error;
  std::wstring command_line = L"\"" + platform::PathFromUtf8(QUORLAN_SERVICE_EXE).wstring() + L"\"";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process));
  ::CloseHandle(error);
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  EXPECT_EQ(exit_code, 1u);
  const std::string text = ReadFile(error_file);
  EXPECT_THAT(text, HasSubstr("No command given, use '"));
  EXPECT_THAT(text, HasSubstr("QuorlanHollwick.exe -h' for usage."));
}

}  // namespace
}  // namespace quorlan
