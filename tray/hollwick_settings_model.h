// What the supervisor settings window loads, checks and saves, without any widget.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

// The fields in the order in which they are checked.
enum class HollwickField { kQuorlanUsername, kQuorlanPassword, kQuorlanUrl, kVersion, kUpdaterUrl };

// Outcome of a save, for the window (focus) and for tests.
enum class SaveOutcome { kSaved, kInvalid, kNotWritable, kWriteFailed };

struct HollwickSaveResult {
  SaveOutcome outcome = SaveOutcome::kSaved;
  std::optional<HollwickField> invalid_field;  // set when outcome is kInvalid
};

// Sections Main and Updater of the data-root copy of QuorlanHollwick.ini. Section Modules
// and everything else in the file are left as they are. Every outcome is reported through
// `messages`.
class HollwickSettingsModel {
 public:
  HollwickSettingsModel(std::filesystem::path ini_path, UserMessages& messages);

  // The data-root copy of QuorlanHollwick.ini, as the window uses it.
  static std::string GetIniFilePath();

  const std::filesystem::path& IniPath() const { return ini_path_; }

  // The file's values, empty for missing keys; the password unprotected. Throws
  // quorlan::Error when the file exists but cannot be read.
  HollwickSettings LoadFromIni() const;

  // Checks that no field is empty after trimming blanks and control characters. The first
  // failing field's message is shown and the field returned; nullopt when all pass.
  std::optional<HollwickField> ValidateFormFields(const HollwickSettings& settings) const;

  // Checks the fields, tests that the file can be written, writes the five keys in order
  // (each as typed, the password protected), rewrites the file once more and reports.
  HollwickSaveResult SaveToIni(const HollwickSettings& settings);

  static constexpr char kSavedMessage[] = "Einstellungen erfolgreich gespeichert.";
  static constexpr char kNotWritableMessage[] =
      "Die Konfigurationsdatei konnte nicht geschrieben werden. Bitte prüfen Sie die "
      "Schreibrechte: ";
  static constexpr char kWriteFailedMessage[] = "Fehler beim Speichern: ";

 private:
  std::filesystem::path ini_path_;
  UserMessages& messages_;
};

// The message shown when `field` is empty.
const char* HollwickFieldMessage(HollwickField field);

}  // namespace quorlan
