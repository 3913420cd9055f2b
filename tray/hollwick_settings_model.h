// What the supervisor settings window loads, checks and saves, without any widget.
#pragma once

#include <filesystem>
#include <string>

#include "tray/settings_form_model.h"
#include "tray/user_messages.h"

namespace quorlan {

// Sections Main and Updater of the data-root copy of QuorlanHollwick.ini: the user name,
// password (protected in the file), portal address, version and update server address, each
// required. Section Modules and everything else in the file are left as they are. Every
// outcome is reported through `messages`.
class HollwickSettingsModel : public SettingsFormModel {
 public:
  HollwickSettingsModel(std::filesystem::path ini_path, UserMessages& messages);

  // The data-root copy of QuorlanHollwick.ini, as the window uses it.
  static std::string GetIniFilePath();

  static constexpr char kWriteFailedMessage[] = "Fehler beim Speichern: ";
};

}  // namespace quorlan
