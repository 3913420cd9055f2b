// The two views describe each settings window twice: the Qt view in its .ui file, the Win32
// view in its layout table. These tests read the .ui files and hold them against the tables
// (controls, kinds, parents, texts, positions, sizes, Tab order), and both against the
// models' field tables, so that a change to one side fails until the other follows.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tests/support/tray/recording_messages.h"
#include "tray/corvel_settings_model.h"
#include "tray/hollwick_settings_model.h"
#include "tray/win32/window_layout.h"

namespace quorlan {
namespace {

using win32::ControlKind;
using win32::ControlLayout;
using win32::WindowLayout;

// One widget of a .ui file, with the properties the views share.
struct UiWidget {
  std::string widget_class;
  std::string name;
  std::string parent;  // "" for the window itself
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;  // text, title or windowTitle
  bool password = false;
  bool word_wrap = false;
};

struct UiForm {
  std::vector<UiWidget> widgets;  // the window first
  std::vector<std::string> tab_stops;
};

// Reads the properties of the <property> element the reader stands on into `widget`.
void ReadProperty(QXmlStreamReader& xml, UiWidget& widget) {
  const QString property = xml.attributes().value(QStringLiteral("name")).toString();
  while (xml.readNextStartElement()) {
    const QStringView element = xml.name();
    if (element == u"rect") {
      while (xml.readNextStartElement()) {
        const QStringView edge = xml.name();
        const int value = xml.readElementText().toInt();
        if (edge == u"x") widget.x = value;
        if (edge == u"y") widget.y = value;
        if (edge == u"width") widget.width = value;
        if (edge == u"height") widget.height = value;
      }
    } else {
      const QString value = xml.readElementText();
      if (property == u"text" || property == u"title" || property == u"windowTitle") {
        widget.text = value.toStdString();
      } else if (property == u"echoMode") {
        widget.password = value == u"QLineEdit::Password";
      } else if (property == u"wordWrap") {
        widget.word_wrap = value == u"true";
      }
    }
  }
}

UiForm ReadUiFile(const std::string& file_name) {
  UiForm form;
  QFile file(QString::fromStdString(std::string(QUORLAN_TRAY_SOURCE_DIR) + "/" + file_name));
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot open " << file.fileName().toStdString();
    return form;
  }
  QXmlStreamReader xml(&file);
  std::vector<std::size_t> open;  // the widgets the reader is inside of
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      if (xml.name() == u"widget") {
        UiWidget widget;
        widget.widget_class =
            xml.attributes().value(QStringLiteral("class")).toString().toStdString();
        widget.name = xml.attributes().value(QStringLiteral("name")).toString().toStdString();
        if (!open.empty()) widget.parent = form.widgets[open.back()].name;
        open.push_back(form.widgets.size());
        form.widgets.push_back(widget);
      } else if (xml.name() == u"property" && !open.empty()) {
        ReadProperty(xml, form.widgets[open.back()]);
      } else if (xml.name() == u"tabstop") {
        form.tab_stops.push_back(xml.readElementText().toStdString());
      }
    } else if (token == QXmlStreamReader::EndElement && xml.name() == u"widget") {
      open.pop_back();
    }
  }
  EXPECT_FALSE(xml.hasError()) << file_name << ": " << xml.errorString().toStdString();
  EXPECT_FALSE(form.widgets.empty()) << file_name << " describes no window";
  return form;
}

// A table text as Qt holds it: UTF-8, line breaks as LF (the tables use CR LF).
std::string QtText(const wchar_t* text) {
  QString converted = QString::fromWCharArray(text);
  converted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return converted.toStdString();
}

// What a control of either side is, in words both sides can be put into.
std::string Describe(const std::string& kind, const std::string& parent, int x, int y, int width,
                     int height, const std::string& text) {
  return kind + " in " + (parent.empty() ? "the window" : parent) + " at " + std::to_string(x) +
         "," + std::to_string(y) + " size " + std::to_string(width) + "x" + std::to_string(height) +
         " text \"" + text + "\"";
}

std::string UiKind(const UiWidget& widget) {
  std::string kind = widget.widget_class;
  if (widget.password) kind += " masked";
  if (widget.word_wrap) kind += " wrapped";
  return kind;
}

// The Qt widget that stands for each kind of Win32 control. The digits-only filter of an
// integer field is set up in code on both sides (FieldsHaveMatchingControlsInBothViews).
std::string UiKindOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::kGroupBox:
      return "QGroupBox";
    case ControlKind::kLabel:
      return "QLabel";
    case ControlKind::kWrappedLabel:
      return "QLabel wrapped";
    case ControlKind::kEdit:
    case ControlKind::kDigitsEdit:
      return "QLineEdit";
    case ControlKind::kPasswordEdit:
      return "QLineEdit masked";
    case ControlKind::kCheckBox:
      return "QCheckBox";
    case ControlKind::kButton:
      return "QPushButton";
  }
  return "?";
}

// Each control of the table as the .ui file must describe it. Qt places a group box's
// children from the box's outer corner, the table from its client area.
std::map<std::string, std::string> TableControls(const WindowLayout& layout) {
  std::map<std::string, std::string> controls;
  for (const ControlLayout& control : layout.controls) {
    std::string parent;
    int x = control.left;
    int y = control.top;
    if (control.parent != win32::kWindow) {
      parent = win32::FindControl(layout, control.parent)->name;
      x += win32::kGroupBoxClientLeft;
      y += win32::kGroupBoxClientTop;
    }
    controls[control.name] = Describe(UiKindOf(control.kind), parent, x, y, control.width,
                                      control.height, QtText(control.text));
  }
  return controls;
}

std::map<std::string, std::string> UiControls(const UiForm& form) {
  std::map<std::string, std::string> controls;
  for (std::size_t i = 1; i < form.widgets.size(); ++i) {
    const UiWidget& widget = form.widgets[i];
    const std::string parent = widget.parent == form.widgets[0].name ? "" : widget.parent;
    controls[widget.name] = Describe(UiKind(widget), parent, widget.x, widget.y, widget.width,
                                     widget.height, widget.text);
  }
  return controls;
}

const UiWidget* FindUiWidget(const UiForm& form, const std::string& name) {
  for (const UiWidget& widget : form.widgets) {
    if (widget.name == name) return &widget;
  }
  return nullptr;
}

struct WindowCase {
  const char* label;
  const char* ui_file;
  const WindowLayout* layout;
  // The window's model, whose field table both views show.
  std::unique_ptr<SettingsFormModel> (*make)(std::filesystem::path ini_path,
                                             UserMessages& messages);
};

template <typename Model>
std::unique_ptr<SettingsFormModel> Make(std::filesystem::path ini_path, UserMessages& messages) {
  return std::make_unique<Model>(std::move(ini_path), messages);
}

// Names the window in test output.
void PrintTo(const WindowCase& window, std::ostream* out) { *out << window.label; }

class WindowLayoutsAgreeTest : public ::testing::TestWithParam<WindowCase> {
 protected:
  const WindowCase& Window() const { return GetParam(); }
  std::span<const FormField> Fields() const { return model_->Fields(); }

  UiForm ui_ = ReadUiFile(Window().ui_file);
  test::RecordingMessages messages_;
  // Only its field table is read: the model opens no file.
  std::unique_ptr<SettingsFormModel> model_ = Window().make("unused.ini", messages_);
};

TEST_P(WindowLayoutsAgreeTest, WindowHasTheSameCaptionPlaceAndSize) {
  ASSERT_FALSE(ui_.widgets.empty());
  const UiWidget& window = ui_.widgets.front();
  const WindowLayout& layout = *Window().layout;
  EXPECT_EQ(window.text, QtText(layout.caption));
  EXPECT_EQ(Describe("window", "", window.x, window.y, window.width, window.height, ""),
            Describe("window", "", layout.left, layout.top, layout.client_width,
                     layout.client_height, ""));
}

TEST_P(WindowLayoutsAgreeTest, EveryControlHasTheSameKindParentPlaceSizeAndText) {
  const std::map<std::string, std::string> table = TableControls(*Window().layout);
  const std::map<std::string, std::string> ui = UiControls(ui_);
  for (const auto& [name, described] : table) {
    const auto found = ui.find(name);
    if (found == ui.end()) {
      ADD_FAILURE() << name << " is in the layout table but not in " << Window().ui_file;
      continue;
    }
    EXPECT_EQ(found->second, described) << name << ": " << Window().ui_file << " (left) and "
                                        << "the layout table (right) differ";
  }
  for (const auto& [name, described] : ui) {
    EXPECT_TRUE(table.contains(name))
        << name << " is in " << Window().ui_file << " but not in the layout table";
  }
}

TEST_P(WindowLayoutsAgreeTest, TabKeyMovesThroughTheSameControls) {
  std::vector<std::string> table;
  for (const ControlLayout* control : win32::TabSequence(*Window().layout)) {
    table.push_back(control->name);
  }
  EXPECT_EQ(ui_.tab_stops, table);
}

// Each field of the model is shown by a control of its kind in both views.
TEST_P(WindowLayoutsAgreeTest, FieldsHaveMatchingControlsInBothViews) {
  for (const FormField& field : Fields()) {
    SCOPED_TRACE(field.control);
    const ControlLayout* control = win32::FindControlNamed(*Window().layout, field.control);
    ASSERT_NE(control, nullptr) << "no such control in the layout table";
    const UiWidget* widget = FindUiWidget(ui_, field.control);
    ASSERT_NE(widget, nullptr) << "no such control in " << Window().ui_file;
    switch (field.kind) {
      case FieldKind::kText:
        EXPECT_EQ(control->kind, ControlKind::kEdit);
        break;
      case FieldKind::kPassword:
        EXPECT_EQ(control->kind, ControlKind::kPasswordEdit);
        break;
      case FieldKind::kBool:
        EXPECT_EQ(control->kind, ControlKind::kCheckBox);
        break;
      case FieldKind::kInteger:
        EXPECT_EQ(control->kind, ControlKind::kDigitsEdit);
        break;
    }
    EXPECT_EQ(UiKind(*widget), UiKindOf(control->kind));
  }
  // Only an integer field takes digits alone.
  for (const ControlLayout& control : Window().layout->controls) {
    if (control.kind != ControlKind::kDigitsEdit) continue;
    const bool integer_field =
        std::any_of(Fields().begin(), Fields().end(), [&](const FormField& field) {
          return field.kind == FieldKind::kInteger && field.control == std::string(control.name);
        });
    EXPECT_TRUE(integer_field) << control.name << " takes only digits but holds no integer";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowLayoutsAgreeTest,
    ::testing::Values(WindowCase{"Hollwick", "hollwick_konfigurator_form.ui",
                                 &win32::kHollwickWindowLayout, Make<HollwickSettingsModel>},
                      WindowCase{"Corvel", "corvel_konfigurator_form.ui",
                                 &win32::kCorvelWindowLayout, Make<CorvelSettingsModel>}),
    [](const ::testing::TestParamInfo<WindowCase>& param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
}  // namespace quorlan
