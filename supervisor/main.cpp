// QuorlanHollwick: the supervisor service program.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/layout.h"
#include "platform/app_data.h"
#include "platform/console.h"
#include "platform/path_text.h"
#include "supervisor/daemon.h"
#include "supervisor/network_settings.h"
#include "supervisor/network_settings_input.h"
#include "supervisor/protect_setting.h"
#include "supervisor/status_command.h"

namespace {

int Run(const std::vector<std::string>& arguments) {
  // The installer's proxy settings (msiexec ... PROXY=...), written beside the program. They
  // arrive on standard input: a command line is visible to every user and to process auditing.
  if (!arguments.empty() && arguments[0] == quorlan::kNetworkSettingsSwitch) {
    const std::optional<std::vector<std::string>> values = quorlan::ReadNetworkSettingsInput(
        std::vector<std::string>(arguments.begin() + 1, arguments.end()), std::cin, std::cerr);
    if (!values) return 1;
    return quorlan::WriteNetworkSettings(
        quorlan::platform::OwnExecutablePath().parent_path() / quorlan::kServiceIniName, *values,
        std::cerr);
  }
  // A password for an INI file, stored protected; the value arrives on standard input too.
  if (!arguments.empty() && arguments[0] == quorlan::kProtectSettingSwitch) {
    return quorlan::ProtectSetting(
        std::vector<std::string>(arguments.begin() + 1, arguments.end()), std::cin, std::cout,
        std::cerr, quorlan::platform::OwnExecutablePath().parent_path() / quorlan::kServiceIniName);
  }
  // Whether the suite works: handled before the service program, which opens its log for
  // writing (held by a running service) and registers the event source.
  if (!arguments.empty() && arguments[0] == quorlan::kStatusSwitch) {
    quorlan::platform::ShowOutputInParentConsole();
    return quorlan::RunStatusCommand(
        std::vector<std::string>(arguments.begin() + 1, arguments.end()), std::cout, std::cerr);
  }
  return quorlan::RunServiceProgram(arguments);
}

}  // namespace

#ifdef _WIN32
// A windowed program (no console of its own, as a service is); the arguments arrive as UTF-16.
int wmain(int argc, wchar_t** argv) {
  quorlan::platform::ShowErrorsInParentConsole();
  return Run(quorlan::platform::ArgumentsAsUtf8(argc, argv, 1));
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
