// The logic both settings windows share, without any widget.
#include "tray/settings_form_model.h"

#include <exception>
#include <utility>

#include "base/text.h"
#include "common/ini_file.h"
#include "platform/data_protection.h"
#include "tray/settings_file.h"

namespace quorlan {

// Moves values between a settings window and its INI file by walking one field table, where
// position i of the table matches position i of FormValues. LoadValues builds that list;
// SaveValues runs CheckValues, then the writability test, then writes the fields by their kind.
// Exceptions while loading go on to the caller, whereas standard exceptions in the write step
// become a message.
SettingsFormModel::SettingsFormModel(std::span<const FormField> fields,
                                     const char* write_failed_message,
                                     std::filesystem::path ini_path, UserMessages& messages)
    : fields_(fields),
      write_failed_message_(write_failed_message),
      ini_path_(std::move(ini_path)),
      messages_(messages) {}

FormValues SettingsFormModel::LoadValues() const {
  const IniFile ini(ini_path_);
  FormValues values;
  for (const FormField& field : fields_) {
    const IniSetting& setting = field.setting;
    // Each kind must append exactly one value, or the later values no longer line up with the
    // table.
    switch (field.kind) {
      case FieldKind::kText:
      case FieldKind::kPassword:
        values.push_back({ReadSetting(ini, setting, SettingReader::kSettingsWindow)});
        break;
      case FieldKind::kBool:
        values.push_back({{}, ReadBoolSetting(ini, setting, SettingReader::kSettingsWindow)});
        break;
      case FieldKind::kInteger:
        values.push_back(
            {std::to_string(ReadIntegerSetting(ini, setting, SettingReader::kSettingsWindow))});
        break;
    }
  }
  return values;
}

std::optional<std::size_t> SettingsFormModel::CheckValues(const FormValues& values) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FormField& field = fields_[i];
    if (!field.invalid_message) continue;
    // A list shorter than the table counts as empty text, so a checked text or integer field fails
    // instead of reading past the end.
    const std::string_view text = i < values.size() ? Trim(values[i].text) : std::string_view();
    // For an integer field " 45 " is trimmed to "45" and passes, while "4x" or an empty text
    // fails.
    const bool valid =
        field.kind == FieldKind::kInteger ? ParseInt32(text).has_value() : !text.empty();
    if (!valid) {
      messages_.ShowMessage(field.invalid_message);
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> SettingsFormModel::SaveValues(const FormValues& values) {
  // A failed check ends the save before the file is touched.
  if (auto field = CheckValues(values)) return field;
  if (!IsIniFileWritable(ini_path_)) {
    messages_.ShowMessage(kNotWritableMessage + ini_path_.string());
    return std::nullopt;
  }
  try {
    IniFile ini(ini_path_);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const FormField& field = fields_[i];
      const FieldValue value = i < values.size() ? values[i] : FieldValue{};
      switch (field.kind) {
        case FieldKind::kText:
          ini.WriteString(field.setting, value.text);
          break;
        case FieldKind::kPassword:
          // Protecting happens inside the try block, so a standard exception from it is reported
          // like a failed write.
          ini.WriteString(field.setting, platform::Protect(value.text));
          break;
        case FieldKind::kBool:
          ini.WriteBool(field.setting, value.checked);
          break;
        case FieldKind::kInteger:
          // The check trims, this conversion does not: a pasted "45 " is written as the
          // field's fallback.
          ini.WriteInteger(field.setting,
                           ParseInt32(value.text).value_or(field.written_when_no_number));
          break;
      }
    }
    // Must stay inside the try block: if it throws, the success message below is skipped.
    ini.UpdateFile();
  } catch (const std::exception& error) {
    messages_.ShowMessage(std::string(write_failed_message_) + "\r\n" + error.what());
    return std::nullopt;
  }
  messages_.ShowMessage(kSavedMessage);
  return std::nullopt;
}

}  // namespace quorlan
