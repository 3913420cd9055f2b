// Windows: standard error and output of a GUI-subsystem program, pointed at the parent's
// console.
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "platform/console.h"

namespace quorlan::platform {

void ShowErrorsInParentConsole() {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  // Redirected (a file, a pipe of the caller): that is where the caller looks.
  if (error != nullptr && error != INVALID_HANDLE_VALUE) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The prompt has already returned, as it does for any windowed program; a line end first
  // keeps the message off the line of the prompt.
  if (std::freopen("CONOUT$", "w", stderr) != nullptr) {
    std::cerr.clear();
    std::fputs("\n", stderr);
  }
}

void ShowOutputInParentConsole() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) return;
  // Attached already when standard error was pointed at the console.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) return;
  if (std::freopen("CONOUT$", "w", stdout) != nullptr) {
    std::cout.clear();
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
}

}  // namespace quorlan::platform
