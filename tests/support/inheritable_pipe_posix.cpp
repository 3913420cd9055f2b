// Linux: the inheritable pipe as a pair of descriptors, the read end close-on-exec.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/inheritable_pipe.h"

namespace quorlan::test {

InheritablePipe::InheritablePipe() {
  int fds[2];
  // A failed pipe call throws here, before the object exists, so the destructor does not run on
  // unset descriptors.
  if (::pipe(fds) != 0) throw std::runtime_error("cannot create a pipe");
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  read_ = fds[0];
  write_ = fds[1];
}

InheritablePipe::~InheritablePipe() {
  CloseWriteEnd();
  ::close(static_cast<int>(read_));
}

void InheritablePipe::CloseWriteEnd() {
  if (write_ >= 0) ::close(static_cast<int>(write_));
  // The -1 lets the destructor call this again without closing a number the system may have given
  // out anew.
  write_ = -1;
}

bool InheritablePipe::SomeoneElseHoldsTheWriteEnd() const {
  pollfd poll{static_cast<int>(read_), POLLIN, 0};
  // The timeout of 0 asks for the present state without waiting; a failed poll counts as held, so
  // an error cannot make a leak test pass.
  if (::poll(&poll, 1, 0) < 0) return true;
  return (poll.revents & POLLHUP) == 0;
}

}  // namespace quorlan::test
