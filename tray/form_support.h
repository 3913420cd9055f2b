// Widget helpers shared by the two settings windows and the message boxes of the program.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "tray/settings_form_model.h"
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

// The control of `field` below `form`: the widget named as the field's control.
QWidget* ControlOf(const QWidget* form, const FormField& field);

// Puts each field's value into its control: a text shown from its beginning, a check box
// ticked or not.
void ShowValues(const QWidget* form, std::span<const FormField> fields, const FormValues& values);

// What the fields' controls hold, in the order of `fields`.
FormValues ControlValues(const QWidget* form, std::span<const FormField> fields);

// Runs `load`; an error it throws goes to the user through `messages.ShowError`, and when
// the user chooses to end the program the application is told to exit.
void ReportLoadError(UserMessages& messages, const std::function<void()>& load);

}  // namespace quorlan
