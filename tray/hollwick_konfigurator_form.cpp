// The supervisor settings window: the form of its .ui description over HollwickSettingsModel.
#include "tray/hollwick_konfigurator_form.h"

#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "tray/form_support.h"
#include "ui_hollwick_konfigurator_form.h"

namespace quorlan {

THollwickKonfiguratorForm::THollwickKonfiguratorForm(UserMessages& messages,
                                                     std::filesystem::path ini_path, QWidget* owner)
    : QWidget(owner, Qt::Window),
      ui_(std::make_unique<Ui::THollwickKonfiguratorForm>()),
      messages_(messages),
      model_(std::move(ini_path), messages) {
  ui_->setupUi(this);
  FormCreate();
}

THollwickKonfiguratorForm::~THollwickKonfiguratorForm() = default;

void THollwickKonfiguratorForm::FormCreate() {
  move(kLeft, kTop);
  FitLabelsToText(this);
  connect(ui_->SaveButton, &QPushButton::clicked, this,
          &THollwickKonfiguratorForm::SaveButtonClick);
  connect(ui_->CancelButton, &QPushButton::clicked, this,
          &THollwickKonfiguratorForm::CancelButtonClick);
}

void THollwickKonfiguratorForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show is the window system restoring a minimised window: the fields keep
  // what the user typed. Only a show by the program reloads.
  if (!event->spontaneous()) FormShow();
}

void THollwickKonfiguratorForm::FormShow() {
  ReportLoadError(messages_, [this] { LoadFromIni(); });
}

void THollwickKonfiguratorForm::LoadFromIni() {
  const HollwickSettings settings = model_.LoadFromIni();
  SetFieldText(ui_->QuorlanUsernameField, settings.quorlan_user);
  SetFieldText(ui_->QuorlanPasswordField, settings.quorlan_password);
  SetFieldText(ui_->QuorlanURLField, settings.quorlan_url);
  SetFieldText(ui_->VersionField, settings.version);
  SetFieldText(ui_->UpdaterURLField, settings.updater_url);
}

HollwickSettings THollwickKonfiguratorForm::FieldValues() const {
  HollwickSettings settings;
  settings.quorlan_user = ui_->QuorlanUsernameField->text().toStdString();
  settings.quorlan_password = ui_->QuorlanPasswordField->text().toStdString();
  settings.quorlan_url = ui_->QuorlanURLField->text().toStdString();
  settings.version = ui_->VersionField->text().toStdString();
  settings.updater_url = ui_->UpdaterURLField->text().toStdString();
  return settings;
}

QLineEdit* THollwickKonfiguratorForm::FieldFor(HollwickField field) const {
  switch (field) {
    case HollwickField::kQuorlanUsername:
      return ui_->QuorlanUsernameField;
    case HollwickField::kQuorlanPassword:
      return ui_->QuorlanPasswordField;
    case HollwickField::kQuorlanUrl:
      return ui_->QuorlanURLField;
    case HollwickField::kVersion:
      return ui_->VersionField;
    case HollwickField::kUpdaterUrl:
      return ui_->UpdaterURLField;
  }
  return nullptr;
}

void THollwickKonfiguratorForm::SaveToIni() {
  const HollwickSaveResult result = model_.SaveToIni(FieldValues());
  if (result.invalid_field) FieldFor(*result.invalid_field)->setFocus(Qt::OtherFocusReason);
}

void THollwickKonfiguratorForm::SaveButtonClick() { SaveToIni(); }

void THollwickKonfiguratorForm::CancelButtonClick() { close(); }

}  // namespace quorlan
