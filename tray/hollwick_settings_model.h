// What the supervisor settings window loads, checks and saves, without any widget.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tray/settings_form_model.h"
#include "tray/user_messages.h"

namespace quorlan {

// The values of the supervisor settings window, exactly as its fields hold them.
struct HollwickSettings {
  std::string quorlan_user;      // Main/QuorlanUser
  std::string quorlan_password;  // Main/QuorlanPassword, plain here, protected in the file
  std::string quorlan_url;       // Main/QuorlanUrl
  std::string version;           // Main/Version
  std::string updater_url;       // Updater/Url
};

// The fields in the order in which they are checked; each value is the field's position in
// the model's table.
enum class HollwickField { kQuorlanUsername, kQuorlanPassword, kQuorlanUrl, kVersion, kUpdaterUrl };

struct HollwickSaveResult {
  SaveOutcome outcome = SaveOutcome::kSaved;
  std::optional<HollwickField> invalid_field;  // set when outcome is kInvalid
};

// Sections Main and Updater of the data-root copy of QuorlanHollwick.ini. Section Modules
// and everything else in the file are left as they are. Every outcome is reported through
// `messages`.
class HollwickSettingsModel : public SettingsFormModel {
 public:
  HollwickSettingsModel(std::filesystem::path ini_path, UserMessages& messages);

  // The data-root copy of QuorlanHollwick.ini, as the window uses it.
  static std::string GetIniFilePath();

  // The window's fields, in the order of loading, checking and writing.
  static std::span<const FormField> FieldTable();

  // The file's values, empty for missing keys; the password unprotected. Throws
  // quorlan::Error when the file exists but cannot be read.
  HollwickSettings LoadFromIni() const;

  // Checks that no field is empty after trimming blanks and control characters. The first
  // failing field's message is shown and the field returned; nullopt when all pass.
  std::optional<HollwickField> ValidateFormFields(const HollwickSettings& settings) const;

  // Checks the fields, tests that the file can be written, writes the five keys in order
  // (each as typed, the password protected), rewrites the file once more and reports.
  HollwickSaveResult SaveToIni(const HollwickSettings& settings);

  static constexpr char kWriteFailedMessage[] = "Fehler beim Speichern: ";
};

// The message shown when `field` is empty.
const char* HollwickFieldMessage(HollwickField field);

}  // namespace quorlan
