// The two settings windows of the Win32 view over their models.
#pragma once

#include <filesystem>

#include "tray/corvel_settings_model.h"
#include "tray/hollwick_settings_model.h"
#include "tray/win32/settings_window.h"

namespace quorlan::win32 {

// What both windows do: load the model's fields into their controls (each field's control is
// the table row of its name), save them from there, and move the focus to a field whose check
// failed. All logic sits in the model.
class KonfiguratorForm : public SettingsWindow {
 public:
  void LoadFromIni() override;
  // Checks and writes the fields; on a failed check the focus goes to the failing field.
  void SaveToIni();
  void SaveButtonClick() { SaveToIni(); }
  void CancelButtonClick() { Close(); }

 protected:
  using SettingsWindow::SettingsWindow;
  virtual SettingsFormModel& FormModel() = 0;

 private:
  bool OnButton(ControlId id) override;
  // The control of `field` in the table.
  ControlId ControlOf(const FormField& field) const;
  FormValues ControlValues();
};

// Edits sections Main and Updater of the data-root QuorlanHollwick.ini.
class THollwickKonfiguratorForm : public KonfiguratorForm {
 public:
  THollwickKonfiguratorForm(UserMessages& messages, std::filesystem::path ini_path,
                            EndProgram end_program);

 private:
  SettingsFormModel& FormModel() override { return model_; }

  HollwickSettingsModel model_;
};

// Edits Corvel.ini in the data root. The interval field takes only typed digits.
class TCorvelKonfiguratorForm : public KonfiguratorForm {
 public:
  TCorvelKonfiguratorForm(UserMessages& messages, std::filesystem::path ini_path,
                          EndProgram end_program);

 private:
  SettingsFormModel& FormModel() override { return model_; }

  CorvelSettingsModel model_;
};

}  // namespace quorlan::win32
