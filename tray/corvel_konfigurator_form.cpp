// The export agent settings window: the form of its .ui description over CorvelSettingsModel.
#include "tray/corvel_konfigurator_form.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "tray/form_support.h"
#include "ui_corvel_konfigurator_form.h"

namespace quorlan {

namespace {

// Whether a key press would type a character other than a digit. Keys without text and
// shortcuts (Ctrl+V pastes unfiltered) pass.
bool TypesNonDigit(const QKeyEvent& key) {
  if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
    return false;
  }
  for (const QChar c : key.text()) {
    if (c.isPrint() && !(c >= u'0' && c <= u'9')) return true;
  }
  return false;
}

}  // namespace

TCorvelKonfiguratorForm::TCorvelKonfiguratorForm(UserMessages& messages,
                                                 std::filesystem::path ini_path, QWidget* owner)
    : QWidget(owner, Qt::Window),
      ui_(std::make_unique<Ui::TCorvelKonfiguratorForm>()),
      messages_(messages),
      model_(std::move(ini_path), messages) {
  ui_->setupUi(this);
  FormCreate();
}

TCorvelKonfiguratorForm::~TCorvelKonfiguratorForm() = default;

void TCorvelKonfiguratorForm::FormCreate() {
  move(kLeft, kTop);
  FitLabelsToText(this);
  ui_->SyncTimeField->installEventFilter(this);
  connect(ui_->SaveButton, &QPushButton::clicked, this, &TCorvelKonfiguratorForm::SaveButtonClick);
  connect(ui_->CancelButton, &QPushButton::clicked, this,
          &TCorvelKonfiguratorForm::CancelButtonClick);
}

bool TCorvelKonfiguratorForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->SyncTimeField && event->type() == QEvent::KeyPress &&
      TypesNonDigit(*static_cast<QKeyEvent*>(event))) {
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TCorvelKonfiguratorForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show is the window system restoring a minimised window: the controls keep
  // what the user typed. Only a show by the program reloads.
  if (!event->spontaneous()) FormShow();
}

void TCorvelKonfiguratorForm::FormShow() {
  ReportLoadError(messages_, [this] { LoadFromIni(); });
}

void TCorvelKonfiguratorForm::LoadFromIni() {
  ShowValues(this, model_.Fields(), model_.LoadValues());
}

void TCorvelKonfiguratorForm::SaveToIni() {
  if (const auto invalid = model_.SaveValues(ControlValues(this, model_.Fields()))) {
    ControlOf(this, model_.Fields()[*invalid])->setFocus(Qt::OtherFocusReason);
  }
}

void TCorvelKonfiguratorForm::SaveButtonClick() { SaveToIni(); }

void TCorvelKonfiguratorForm::CancelButtonClick() { close(); }

}  // namespace quorlan
