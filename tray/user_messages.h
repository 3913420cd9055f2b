// The one seam through which the tray program speaks to its user in message boxes.
#pragma once

#include <string>

namespace quorlan {

// Message boxes of the tray program. The program shows them modal, titled with the
// application title; tests put a recorder in their place so that nothing blocks.
class UserMessages {
 public:
  virtual ~UserMessages() = default;

  // Shows `text` (UTF-8) without an icon and with one OK button; returns when the user has
  // pressed it.
  virtual void ShowMessage(const std::string& text) = 0;

  // Shows an error that no settings window handled, with the choice between going on and
  // ending the program. Returns true when the user chose to go on.
  virtual bool ShowError(const std::string& text) = 0;
};

}  // namespace quorlan
