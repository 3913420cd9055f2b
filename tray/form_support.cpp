// Widget helpers shared by the two settings windows and the message boxes of the program.
#include "tray/form_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>
#include <cstdlib>
#include <exception>

namespace quorlan {

namespace {

// Qt draws a lone CR as a visible character; line breaks of our texts are CR LF.
QString ForDisplay(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

}  // namespace

void QtUserMessages::ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), ForDisplay(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  // Set explicitly because the parent is null when no window of the program is active; the box
  // must block the other windows in that case too. exec() returns only once the box is closed.
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

bool QtUserMessages::ShowError(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), ForDisplay(text),
                  QMessageBox::Ok | QMessageBox::Abort, QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  // exec() returns the button that ended the box. Any result other than Abort means carry on, so
  // callers treat false as the wish to end the program.
  return box.exec() != QMessageBox::Abort;
}

void FitLabelsToText(QWidget* form) {
  // findChildren searches all levels, so labels inside group boxes are included. The labels must
  // already exist, so call this after setupUi.
  for (QLabel* label : form->findChildren<QLabel*>()) {
    if (label->wordWrap()) continue;
    const QSize needed = label->sizeHint();
    // Sizes only grow: a label 98 px wide that needs 120 becomes 120, while one that needs 80
    // stays at 98. The top left corner does not move.
    label->resize(std::max(label->width(), needed.width()),
                  std::max(label->height(), needed.height()));
  }
}

void SetFieldText(QLineEdit* field, const std::string& text) {
  field->setText(QString::fromStdString(text));
  field->setCursorPosition(0);
}

QWidget* ControlOf(const QWidget* form, const FormField& field) {
  return form->findChild<QWidget*>(QString::fromUtf8(field.control));
}

void ShowValues(const QWidget* form, std::span<const FormField> fields, const FormValues& values) {
  // Pairs fields and values by position and stops at the shorter list. A control that is not found
  // is null, both casts then give null, and the entry is skipped.
  for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    QWidget* control = ControlOf(form, fields[i]);
    if (auto* check_box = qobject_cast<QCheckBox*>(control)) {
      check_box->setChecked(values[i].checked);
    } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
      SetFieldText(field, values[i].text);
    }
  }
}

FormValues ControlValues(const QWidget* form, std::span<const FormField> fields) {
  FormValues values;
  for (const FormField& field : fields) {
    QWidget* control = ControlOf(form, field);
    if (auto* check_box = qobject_cast<QCheckBox*>(control)) {
      values.push_back({{}, check_box->isChecked()});
    } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
      values.push_back({line->text().toStdString()});
    } else {
      // A field without a usable control still gets an empty entry. Otherwise later values would
      // move up one place and be checked and saved under the wrong field.
      values.emplace_back();
    }
  }
  return values;
}

void ReportLoadError(UserMessages& messages, const std::function<void()>& load) {
  try {
    load();
  } catch (const std::exception& error) {
    // exit() only asks the event loop to end, so this function still returns to its caller.
    // Catching here also keeps load errors from passing through Qt's event handling when the
    // window loads while being shown.
    if (!messages.ShowError(error.what())) QApplication::exit(EXIT_FAILURE);
  }
}

}  // namespace quorlan
