// The supervisor settings window: the form of its .ui description over HollwickSettingsModel.
#include "tray/hollwick_konfigurator_form.h"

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
  ShowValues(this, model_.Fields(), model_.LoadValues());
}

void THollwickKonfiguratorForm::SaveToIni() {
  if (const auto invalid = model_.SaveValues(ControlValues(this, model_.Fields()))) {
    ControlOf(this, model_.Fields()[*invalid])->setFocus(Qt::OtherFocusReason);
  }
}

void THollwickKonfiguratorForm::SaveButtonClick() { SaveToIni(); }

void THollwickKonfiguratorForm::CancelButtonClick() { close(); }

}  // namespace quorlan
