// What the export agent settings window loads, checks and saves, without any widget.
#pragma once

#include <filesystem>
#include <string>

#include "tray/settings_form_model.h"
#include "tray/user_messages.h"

namespace quorlan {

// Corvel.ini in the data root's config folder: the connector's credentials (the password
// protected in the file), tenant, API address, customer name, interval, search scope and the
// two export switches. Missing keys show the window's defaults (backend address, interval 60
// also for a value that is no number, sample search scope, check boxes off). Keys the window
// does not know, the agent's task UUIDs among them, are left as they are. Every outcome is
// reported through `messages`.
class CorvelSettingsModel : public SettingsFormModel {
 public:
  CorvelSettingsModel(std::filesystem::path ini_path, UserMessages& messages);

  // The data-root Corvel.ini, as the window uses it.
  static std::string GetIniFilePath();

  static constexpr char kWriteFailedMessage[] =
      "Beim Speichern der INI-Datei ist ein Fehler aufgetreten: ";
};

}  // namespace quorlan
