// What the export agent settings window loads, checks and saves, without any widget.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tray/settings_form_model.h"
#include "tray/user_messages.h"

namespace quorlan {

// The values of the export agent settings window, exactly as its controls hold them.
struct CorvelSettings {
  std::string username;                     // Auth/Username
  std::string password;                     // Auth/Password, plain here, protected in the file
  std::string tenant_id;                    // Auth/x-tenant-id
  std::string tenant_uuid;                  // Auth/x-tenant-uuid
  std::string api_url;                      // Auth/api-url
  std::string client_name;                  // Param/ClientName
  std::string task_interval;                // Param/TaskInterval, the interval field's text
  std::string ad_search_scope;              // Param/ADSearchScope
  bool users_transfer_enabled = false;      // Param/UsersTransferEnabled
  bool computers_transfer_enabled = false;  // Param/ComputersTransferEnabled
};

// The checked controls in the order in which they are checked; each value is the field's
// position in the model's table.
enum class CorvelField {
  kApiUsername,
  kApiPassword,
  kTenantId,
  kTenantUuid,
  kApiUrl,
  kClientName,
  kSyncTime
};

struct CorvelSaveResult {
  SaveOutcome outcome = SaveOutcome::kSaved;
  std::optional<CorvelField> invalid_field;  // set when outcome is kInvalid
};

// Corvel.ini in the data root's config folder. Keys the window does not know, the agent's
// task UUIDs among them, are left as they are. Every outcome is reported through
// `messages`.
class CorvelSettingsModel : public SettingsFormModel {
 public:
  CorvelSettingsModel(std::filesystem::path ini_path, UserMessages& messages);

  // The data-root Corvel.ini, as the window uses it.
  static std::string GetIniFilePath();

  // The window's fields, in the order of checking and writing.
  static std::span<const FormField> FieldTable();

  // The file's values with the window's defaults for missing keys (backend address,
  // interval 60 also for a value that is no number, sample search scope, check boxes
  // off); the password unprotected. Throws quorlan::Error when the file exists but cannot
  // be read.
  CorvelSettings LoadFromIni() const;

  // Checks the six text fields for emptiness (after trimming blanks and control
  // characters) and the interval for a whole signed 32-bit number. The first failing
  // check's message is shown and its field returned; nullopt when all pass.
  std::optional<CorvelField> ValidateFormFields(const CorvelSettings& settings) const;

  // Checks, tests that the file can be written, writes the ten keys in order (texts as
  // typed, the password protected, the interval's untrimmed text converted or 30 when it
  // does not convert), rewrites the file once more and reports.
  CorvelSaveResult SaveToIni(const CorvelSettings& settings);

  // Written when the interval text (untrimmed) does not convert.
  static constexpr int kFallbackTaskInterval = 30;

  static constexpr char kWriteFailedMessage[] =
      "Beim Speichern der INI-Datei ist ein Fehler aufgetreten: ";
};

// The message shown when the check of `field` fails.
const char* CorvelFieldMessage(CorvelField field);

}  // namespace quorlan
