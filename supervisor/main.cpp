// QuorlanHollwick: the supervisor service program.
#include <string>
#include <vector>

#include "supervisor/daemon.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return quorlan::RunServiceProgram(arguments);
}
