// The two settings windows of the Win32 view over their models.
#pragma once

#include <filesystem>

#include "tray/corvel_settings_model.h"
#include "tray/hollwick_settings_model.h"
#include "tray/win32/settings_window.h"

namespace quorlan::win32 {

// Edits sections Main and Updater of the data-root QuorlanHollwick.ini. All logic sits in the
// model; this class moves values between the model and the fields.
class THollwickKonfiguratorForm : public SettingsWindow {
 public:
  THollwickKonfiguratorForm(UserMessages& messages, std::filesystem::path ini_path,
                            EndProgram end_program);

  void LoadFromIni() override;
  // Checks and writes the fields; on a failed check the focus goes to the failing field.
  void SaveToIni();
  void SaveButtonClick() { SaveToIni(); }
  void CancelButtonClick() { Close(); }

  HollwickSettingsModel& Model() { return model_; }

 private:
  bool OnButton(ControlId id) override;
  HollwickSettings FieldValues() const;

  HollwickSettingsModel model_;
};

// Edits Corvel.ini in the data root. The interval field takes only typed digits.
class TCorvelKonfiguratorForm : public SettingsWindow {
 public:
  TCorvelKonfiguratorForm(UserMessages& messages, std::filesystem::path ini_path,
                          EndProgram end_program);

  void LoadFromIni() override;
  void SaveToIni();
  void SaveButtonClick() { SaveToIni(); }
  void CancelButtonClick() { Close(); }

  CorvelSettingsModel& Model() { return model_; }

 private:
  bool OnButton(ControlId id) override;
  CorvelSettings ControlValues() const;

  CorvelSettingsModel model_;
};

// The field of each checked value, in the table of its window.
ControlId FieldFor(HollwickField field);
ControlId FieldFor(CorvelField field);

}  // namespace quorlan::win32
