// The supervisor settings window: the form of its .ui description over HollwickSettingsModel.
#pragma once

#include <QWidget>
#include <memory>

#include "tray/hollwick_settings_model.h"
#include "tray/user_messages.h"

class QLineEdit;
class QShowEvent;
namespace Ui {
class THollwickKonfiguratorForm;
}

namespace quorlan {

// Edits sections Main and Updater of the data-root QuorlanHollwick.ini. Loads the file each
// time it is shown (not when it is raised while visible); closing only hides it. All logic
// sits in the model; this class moves values between the model and the fields.
//
// The layout comes from hollwick_konfigurator_form.ui, in pixels at 96 dots per inch. Qt
// places a group box's children from the box's outer corner, so they sit 2 px right and
// 18 px down from the positions that count from the box's inner area.
class THollwickKonfiguratorForm : public QWidget {
  Q_OBJECT

 public:
  // Screen position of the window when it first opens.
  static constexpr int kLeft = 61;
  static constexpr int kTop = 230;

  // `messages` must outlive the window. Reads and writes `ini_path`.
  THollwickKonfiguratorForm(UserMessages& messages, std::filesystem::path ini_path,
                            QWidget* owner = nullptr);
  ~THollwickKonfiguratorForm() override;

  // Fills the fields from the file. Throws quorlan::Error when the file exists but cannot
  // be read; the fields then keep what they held.
  void LoadFromIni();
  // Checks and writes the fields; on a failed check the focus goes to the failing field.
  void SaveToIni();

 public slots:
  void SaveButtonClick();
  void CancelButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void FormShow();

  std::unique_ptr<Ui::THollwickKonfiguratorForm> ui_;
  UserMessages& messages_;
  HollwickSettingsModel model_;
};

}  // namespace quorlan
