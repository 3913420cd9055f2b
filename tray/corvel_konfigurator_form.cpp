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
  const CorvelSettings settings = model_.LoadFromIni();
  SetFieldText(ui_->APIUsernameField, settings.username);
  SetFieldText(ui_->APIPasswordField, settings.password);
  SetFieldText(ui_->XTenantIdField, settings.tenant_id);
  SetFieldText(ui_->XTenantUUIDField, settings.tenant_uuid);
  SetFieldText(ui_->APIURLField, settings.api_url);
  SetFieldText(ui_->ClientNameField, settings.client_name);
  ui_->ComputersTransferEnabledCheckbox->setChecked(settings.computers_transfer_enabled);
  ui_->UsersTransferEnabledCheckbox->setChecked(settings.users_transfer_enabled);
  SetFieldText(ui_->SyncTimeField, settings.task_interval);
  SetFieldText(ui_->ADSearchScopeField, settings.ad_search_scope);
}

CorvelSettings TCorvelKonfiguratorForm::ControlValues() const {
  CorvelSettings settings;
  settings.username = ui_->APIUsernameField->text().toStdString();
  settings.password = ui_->APIPasswordField->text().toStdString();
  settings.tenant_id = ui_->XTenantIdField->text().toStdString();
  settings.tenant_uuid = ui_->XTenantUUIDField->text().toStdString();
  settings.api_url = ui_->APIURLField->text().toStdString();
  settings.client_name = ui_->ClientNameField->text().toStdString();
  settings.task_interval = ui_->SyncTimeField->text().toStdString();
  settings.ad_search_scope = ui_->ADSearchScopeField->text().toStdString();
  settings.users_transfer_enabled = ui_->UsersTransferEnabledCheckbox->isChecked();
  settings.computers_transfer_enabled = ui_->ComputersTransferEnabledCheckbox->isChecked();
  return settings;
}

QWidget* TCorvelKonfiguratorForm::FieldFor(CorvelField field) const {
  switch (field) {
    case CorvelField::kApiUsername:
      return ui_->APIUsernameField;
    case CorvelField::kApiPassword:
      return ui_->APIPasswordField;
    case CorvelField::kTenantId:
      return ui_->XTenantIdField;
    case CorvelField::kTenantUuid:
      return ui_->XTenantUUIDField;
    case CorvelField::kApiUrl:
      return ui_->APIURLField;
    case CorvelField::kClientName:
      return ui_->ClientNameField;
    case CorvelField::kSyncTime:
      return ui_->SyncTimeField;
  }
  return nullptr;
}

void TCorvelKonfiguratorForm::SaveToIni() {
  const CorvelSaveResult result = model_.SaveToIni(ControlValues());
  if (result.invalid_field) FieldFor(*result.invalid_field)->setFocus(Qt::OtherFocusReason);
}

void TCorvelKonfiguratorForm::SaveButtonClick() { SaveToIni(); }

void TCorvelKonfiguratorForm::CancelButtonClick() { close(); }

}  // namespace quorlan
