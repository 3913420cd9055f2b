// QuorlanCorvel.exe: the export agent, started by the supervisor service as a module.
#include <exception>
#include <iostream>

#include "exportagent/export_service.h"
#include "platform/folder_access.h"

int main() {
  // The agent writes the company directory to disk (and its scripts do, as its children):
  // nothing it makes is for other users of the machine.
  quorlan::platform::RestrictNewFilesOfThisProcess();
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
