// A pipe whose write end children may inherit, for tests that a child got none of our handles.
#pragma once

#include <cstdint>

namespace quorlan::test {

// Made with its write end inheritable (Linux: a descriptor without close-on-exec; Windows: an
// inheritable handle) and its read end not. After CloseWriteEnd, tells whether a process other
// than this one still holds the write end.
class InheritablePipe {
 public:
  InheritablePipe();
  ~InheritablePipe();
  InheritablePipe(const InheritablePipe&) = delete;
  InheritablePipe& operator=(const InheritablePipe&) = delete;

  void CloseWriteEnd();
  // After CloseWriteEnd: a pipe without any writer is broken (Linux: hung up).
  bool SomeoneElseHoldsTheWriteEnd() const;

 private:
  // Descriptors (Linux) or HANDLEs (Windows); -1 when closed.
  std::intptr_t read_ = -1;
  std::intptr_t write_ = -1;
};

}  // namespace quorlan::test
