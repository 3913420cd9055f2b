// Windows: the inheritable pipe as a pair of handles, the read end not inheritable.
#include <windows.h>

#include <stdexcept>

#include "tests/support/inheritable_pipe.h"

namespace quorlan::test {

namespace {
HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
}  // namespace

InheritablePipe::InheritablePipe() {
  // CreatePipe applies this one structure to both ends, so the read end starts inheritable too and
  // has the flag taken off below.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("cannot create a pipe");
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  read_ = reinterpret_cast<std::intptr_t>(read);
  write_ = reinterpret_cast<std::intptr_t>(write);
}

InheritablePipe::~InheritablePipe() {
  CloseWriteEnd();
  ::CloseHandle(AsHandle(read_));
}

void InheritablePipe::CloseWriteEnd() {
  if (write_ != -1) ::CloseHandle(AsHandle(write_));
  // The destructor calls this a second time after a test has closed the end; -1 keeps it from
  // closing the same handle value twice.
  write_ = -1;
}

bool InheritablePipe::SomeoneElseHoldsTheWriteEnd() const {
  DWORD available = 0;
  // Peeking with no buffer neither takes bytes out nor blocks, and it succeeds while a writer is
  // left.
  if (::PeekNamedPipe(AsHandle(read_), nullptr, 0, nullptr, &available, nullptr)) return true;
  // Only ERROR_BROKEN_PIPE shows that the last writer is gone; another error counts as held.
  return ::GetLastError() != ERROR_BROKEN_PIPE;
}

}  // namespace quorlan::test
