// Widget helpers shared by the two settings windows and the message boxes of the program.
#pragma once

#include <functional>
#include <string>

#include "tray/user_messages.h"

class QLineEdit;
class QWidget;

namespace quorlan {

// The message boxes of the running program: modal to the whole program, titled with the
// application name, the one OK button (errors: OK to go on, Abort to end the program).
class QtUserMessages : public UserMessages {
 public:
  void ShowMessage(const std::string& text) override;
  bool ShowError(const std::string& text) override;
};

// Widens the single-line labels below `form` to their text where the layout's size is too
// small for this platform's font, as a label sized to its caption would; word-wrapped
// labels keep their fixed size.
void FitLabelsToText(QWidget* form);

// Puts a loaded value into a field, showing its beginning.
void SetFieldText(QLineEdit* field, const std::string& text);

// Runs `load`; an error it throws goes to the user through `messages.ShowError`, and when
// the user chooses to end the program the application is told to exit.
void ReportLoadError(UserMessages& messages, const std::function<void()>& load);

}  // namespace quorlan
