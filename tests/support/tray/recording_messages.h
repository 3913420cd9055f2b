// A message seam for the tray's tests: records every message instead of showing it.
#pragma once

#include <string>
#include <vector>

#include "tray/user_messages.h"

namespace quorlan::test {

// Records every message instead of showing it; ShowError answers with `go_on`.
class RecordingMessages : public UserMessages {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  bool ShowError(const std::string& text) override {
    errors.push_back(text);
    return go_on;
  }

  std::vector<std::string> messages;
  std::vector<std::string> errors;
  bool go_on = true;
};

}  // namespace quorlan::test
