// The message boxes of the Win32 view.
#pragma once

#include "tray/user_messages.h"

namespace quorlan::win32 {

// Modal to the whole program (the thread's windows are disabled while it is open), titled
// "QuorlanTray". A message has no icon and one OK button; an error has the error icon, OK to
// go on and the cancel button ("Abbrechen" on a German system) to end the program.
class Win32UserMessages : public UserMessages {
 public:
  void ShowMessage(const std::string& text) override;
  bool ShowError(const std::string& text) override;
};

}  // namespace quorlan::win32
