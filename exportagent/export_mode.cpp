// The export mode of QuorlanCorvel.exe: --export users|computers -SearchScope "<dn>".
#include "exportagent/export_mode.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "common/ini_file.h"
#include "common/ini_settings.h"
#include "common/layout.h"
#include "exportagent/agent_settings.h"
#include "exportagent/directory/directory_export.h"
#include "exportagent/directory/directory_settings.h"
#include "platform/directory.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

namespace {

constexpr char kUsage[] =
    "usage: QuorlanCorvel.exe --export users|computers [-SearchScope \"<distinguished name>\"] "
    "[-OutputFolder \"<folder>\"]";

constexpr char kHelp[] =
    "QuorlanCorvel.exe without arguments is the export agent, which the service starts as a "
    "module.\n"
    "QuorlanCorvel.exe --export users|computers exports the directory to a CSV file:\n"
    "  -SearchScope \"<dn>\"     the search base (without it: ADSearchScope of Corvel.ini; empty:\n"
    "                           the whole domain)\n"
    "  -OutputFolder \"<folder>\" where the file goes (without it: the agent's data folder, whose\n"
    "                           newest file the running agent uploads and then deletes)\n"
    "The connection comes from section Directory of the installation root's QuorlanHollwick.ini.";

struct ExportRequest {
  const ExportKind* kind = nullptr;
  std::optional<std::string> scope;  // none: -SearchScope was not given
  std::optional<std::string> output_folder;
};

// A value in double quotes, as the agent hands the scope over, loses them and its blanks.
std::string Unquoted(std::string_view value) {
  value = Trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = Trim(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

// The scripts hand the scope over as the agent gave it; enclosing double quotes are no part
// of a distinguished name. "2>&1", which the agent adds for PowerShell, is ignored.
ExportRequest ParseArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) throw Error(kUsage);
  ExportRequest request;
  request.kind = FindExportKind(AsciiLower(arguments[1]));
  if (request.kind == nullptr) {
    throw Error("Unknown export '" + arguments[1] + "': users or computers. " + kUsage);
  }
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    if (EqualsIgnoreCase(arguments[i], "-SearchScope")) {
      // PowerShell drops an empty argument to a program: a missing value is the empty scope.
      request.scope = "";
      if (i + 1 < arguments.size() && arguments[i + 1] != "2>&1") {
        request.scope = Unquoted(arguments[++i]);
      }
    } else if (EqualsIgnoreCase(arguments[i], "-OutputFolder")) {
      if (i + 1 >= arguments.size() || Unquoted(arguments[i + 1]).empty()) {
        throw Error(std::string("-OutputFolder needs a folder. ") + kUsage);
      }
      request.output_folder = Unquoted(arguments[++i]);
    } else if (arguments[i] != "2>&1") {
      throw Error("Unknown argument '" + arguments[i] + "'. " + kUsage);
    }
  }
  return request;
}

}  // namespace

bool IsExportCommandLine(const std::vector<std::string>& arguments) {
  return !arguments.empty() && arguments[0] == "--export";
}

bool IsHelpCommandLine(const std::vector<std::string>& arguments) {
  return !arguments.empty() &&
         (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "/?");
}

void PrintHelp(std::ostream& out) { out << kUsage << "\n" << kHelp << std::endl; }

int RunExportMode(const std::vector<std::string>& arguments, std::ostream& out, Clock& clock) {
  std::string what = "Export";
  try {
    const ExportRequest request = ParseArguments(arguments);
    what = "Export of " + std::string(request.kind->name);
    // Without -SearchScope, the scope the agent passes to its scripts.
    const std::string scope = request.scope
                                  ? *request.scope
                                  : ReadSetting(IniFile(platform::PathFromUtf8(GetIniFilePath())),
                                                corvel_ini::kAdSearchScope);
    std::string data_folder;
    if (request.output_folder) {
      // Absolute, so that the unfinished file goes beside it as beside the data folder.
      data_folder = platform::PathToUtf8(
          std::filesystem::absolute(platform::PathFromUtf8(*request.output_folder)));
    } else {
      // The agent's own paths, so that the agent finds what this mode writes.
      data_folder = GetDataDir(std::string(request.kind->name));
      // Written below data: the suite's own folder, never a link or another user's folder.
      CreateDataRootFolder(platform::PathFromUtf8(DataRootIn(GetProgramDataPath()) + kDataFolder));
    }
    // Where and as whom to connect comes from the installation root alone: this mode runs as
    // SYSTEM or root, and Corvel.ini is writable by the tray's users.
    const platform::DirectoryConnection connection = LoadDirectorySettings(InstallationRootIni());
    const auto directory = platform::OpenDirectory(connection);
    AddressLookupOptions addresses;
    addresses.enabled = LoadResolveAddresses(InstallationRootIni());
    const ExportOutcome outcome =
        ExportDirectory(*directory, *request.kind, scope, platform::PathFromUtf8(data_folder),
                        clock.Now(), addresses);
    if (!outcome.address_note.empty()) out << outcome.address_note << std::endl;
    out << "Exported " << outcome.rows << " " << request.kind->name << " from '" << outcome.scope
        << "' to " << platform::PathToUtf8(outcome.file) << std::endl;
    return 0;
  } catch (const std::exception& error) {
    out << what << " failed: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace quorlan::exportagent
