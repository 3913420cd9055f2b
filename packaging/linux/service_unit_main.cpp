// Writes the systemd unit that "QuorlanHollwick.exe --install" would write for a service
// program at the given path, so that the package ships exactly that unit:
//   quorlan_service_unit <program path> <unit file>
#include <exception>
#include <filesystem>
#include <iostream>

#include "common/event_log.h"
#include "platform/files.h"
#include "platform/service_host.h"
#include "supervisor/daemon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " <program path> <unit file>\n";
    return 2;
  }
  try {
    quorlan::TEventLog log;  // no file: the mapper's line goes nowhere
    const quorlan::TDaemonMapper mapper(log, std::filesystem::path(argv[1]));
    quorlan::platform::WriteFileAtomically(argv[2],
                                           quorlan::platform::ServiceUnitText(mapper.Definition()));
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << "\n";
    return 1;
  }
  return 0;
}
