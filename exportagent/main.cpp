// QuorlanCorvel.exe: the export agent, started by the supervisor service as a module; with
// "--export users|computers -SearchScope <dn>" it is the directory export the scripts run.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "exportagent/export_mode.h"
#include "exportagent/export_service.h"
#include "platform/folder_access.h"
#include "platform/path_text.h"

namespace {

// `arguments` as UTF-8 text, without the program name.
int Run(const std::vector<std::string>& arguments) {
  // The agent writes the company directory to disk (and its scripts do, as its children), and
  // so does the export mode: nothing it makes is for other users of the machine.
  quorlan::platform::RestrictNewFilesOfThisProcess();
  if (quorlan::exportagent::IsHelpCommandLine(arguments)) {
    quorlan::exportagent::PrintHelp(std::cout);
    return 0;
  }
  if (quorlan::exportagent::IsExportCommandLine(arguments)) {
    return quorlan::exportagent::RunExportMode(arguments, std::cout);
  }
  try {
    quorlan::exportagent::TQorVODurazadeService service;
    service.Execute();
  } catch (const quorlan::exportagent::LogFileError& error) {
    std::cerr << "QuorlanCorvel cannot write its log file, so it stops (is another QuorlanCorvel "
                 "process running?): "
              << error.what() << std::endl;
    return 2;
  } catch (const quorlan::exportagent::ConfigurationError& error) {
    std::cerr << "QuorlanCorvel cannot read or write its configuration file, so it stops: "
              << error.what() << std::endl;
    return 3;
  } catch (const std::exception& error) {
    std::cerr << "QuorlanCorvel stopped by an unexpected error: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
// The arguments arrive as UTF-16, so a search scope beyond ASCII arrives as it was given
// (main would see it in the ANSI code page).
int wmain(int argc, wchar_t** argv) {
  return Run(quorlan::platform::ArgumentsAsUtf8(argc, argv, 1));
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
