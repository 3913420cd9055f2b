// The export agent settings window: the form of its .ui description over CorvelSettingsModel.
#pragma once

#include <QWidget>
#include <memory>

#include "tray/corvel_settings_model.h"
#include "tray/user_messages.h"

class QEvent;
class QShowEvent;
namespace Ui {
class TCorvelKonfiguratorForm;
}

namespace quorlan {

// Edits Corvel.ini in the data root. Loads the file each time it is shown (not when it is
// raised while visible); closing only hides it. All logic sits in the model; this class
// moves values between the model and the controls, and lets only digits be typed into the
// interval field (pasted text is not filtered).
//
// The layout comes from corvel_konfigurator_form.ui, in pixels at 96 dots per inch; a
// group box's children sit 2 px right and 18 px down from the positions that count from
// the box's inner area, since Qt places them from the box's outer corner.
class TCorvelKonfiguratorForm : public QWidget {
  Q_OBJECT

 public:
  // Screen position of the window when it first opens.
  static constexpr int kLeft = 791;
  static constexpr int kTop = 172;

  // `messages` must outlive the window. Reads and writes `ini_path`.
  TCorvelKonfiguratorForm(UserMessages& messages, std::filesystem::path ini_path,
                          QWidget* owner = nullptr);
  ~TCorvelKonfiguratorForm() override;

  // Fills the controls from the file. Throws quorlan::Error when the file exists but cannot
  // be read; the controls then keep what they held.
  void LoadFromIni();
  // Checks and writes the controls; on a failed check the focus goes to the failing field.
  void SaveToIni();

 public slots:
  void SaveButtonClick();
  void CancelButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();

  std::unique_ptr<Ui::TCorvelKonfiguratorForm> ui_;
  UserMessages& messages_;
  CorvelSettingsModel model_;
};

}  // namespace quorlan
