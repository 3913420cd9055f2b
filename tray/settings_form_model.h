// The logic both settings windows share, without any widget: a table of fields, each bound
// to its INI setting, loaded, checked and saved in the table's order.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/ini_settings.h"
#include "tray/user_messages.h"

namespace quorlan {

enum class FieldKind {
  kText,      // a text field; a string, written as typed
  kPassword,  // a masked text field; a string, stored protected
  kBool,      // a check box; "1" or "0"
  kInteger,   // a text field of digits; a signed 32-bit number in the file
};

// One field of a settings window.
struct FormField {
  const IniSetting& setting;
  FieldKind kind;
  // The control that shows it, by its name in both views' layouts.
  const char* control;
  // Shown when the field's check fails; nullptr for a field that is not checked. A text or
  // password field fails when it is empty after trimming blanks and control characters, an
  // integer field when its trimmed text is no whole signed 32-bit number.
  const char* invalid_message = nullptr;
  // An integer field's value in the file when its untrimmed text does not convert.
  int written_when_no_number = 0;
};

// Whether every password field is a protected setting and the other way round, for a
// compile-time check of a field table.
constexpr bool ProtectionFollowsKind(std::span<const FormField> fields) {
  for (const FormField& field : fields) {
    if ((field.kind == FieldKind::kPassword) != field.setting.stored_protected) return false;
  }
  return true;
}

// A field's value as its control holds it.
struct FieldValue {
  std::string text;      // text, password and integer fields
  bool checked = false;  // check boxes
  bool operator==(const FieldValue&) const = default;
};

// One value for each field of a table, in the table's order.
using FormValues = std::vector<FieldValue>;

// The messages that both windows show.
inline constexpr char kSavedMessage[] = "Einstellungen erfolgreich gespeichert.";
inline constexpr char kNotWritableMessage[] =
    "Die Konfigurationsdatei konnte nicht geschrieben werden. Bitte prüfen Sie die "
    "Schreibrechte: ";

// The fields of one INI file as a settings window edits them. Keys that are not in the
// table, and everything else in the file, are left as they are. Every outcome is reported
// through `messages`.
class SettingsFormModel {
 public:
  // `fields` must outlive the model. `write_failed_message` starts the message of a write
  // that failed after the file was found writable; CR LF and the error follow it.
  SettingsFormModel(std::span<const FormField> fields, const char* write_failed_message,
                    std::filesystem::path ini_path, UserMessages& messages);

  std::span<const FormField> Fields() const { return fields_; }

  // The file's values, the setting's form default for a missing key (and for an integer
  // that does not read as a number); a password unprotected, or as it stands when it is
  // not in protected form. Throws quorlan::Error when the file exists but cannot be read.
  FormValues LoadValues() const;

  // Checks, tests that the file can be written, writes every field in the table's order
  // (texts as typed, passwords protected, check boxes as 1 or 0, integers converted from
  // the untrimmed text), rewrites the file once more and reports. Returns the position of
  // the field whose check failed, for the window to put the focus there; nullopt when the
  // checks passed, whatever the save's outcome (the message reports it).
  std::optional<std::size_t> SaveValues(const FormValues& values);

 private:
  // Runs the checks in the table's order; the first that fails shows its message and its
  // field's position is returned; nullopt when all pass.
  std::optional<std::size_t> CheckValues(const FormValues& values) const;

  std::span<const FormField> fields_;
  const char* write_failed_message_;
  std::filesystem::path ini_path_;
  UserMessages& messages_;
};

}  // namespace quorlan
