// The export mode of QuorlanCorvel.exe: --export users|computers -SearchScope "<dn>".
#include "exportagent/export_mode.h"

#include <exception>

#include "base/text.h"
#include "common/layout.h"
#include "exportagent/agent_settings.h"
#include "exportagent/directory/directory_export.h"
#include "exportagent/directory/directory_settings.h"
#include "platform/directory.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

namespace {

constexpr char kUsage[] =
    "usage: QuorlanCorvel.exe --export users|computers -SearchScope \"<distinguished name>\"";

struct ExportRequest {
  const ExportKind* kind = nullptr;
  std::string scope;
};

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
      if (i + 1 < arguments.size() && arguments[i + 1] != "2>&1") request.scope = arguments[++i];
    } else if (arguments[i] != "2>&1") {
      throw Error("Unknown argument '" + arguments[i] + "'. " + kUsage);
    }
  }
  std::string_view scope = Trim(request.scope);
  if (scope.size() >= 2 && scope.front() == '"' && scope.back() == '"') {
    scope = Trim(scope.substr(1, scope.size() - 2));
  }
  request.scope = std::string(scope);
  return request;
}

}  // namespace

bool IsExportCommandLine(const std::vector<std::string>& arguments) {
  return !arguments.empty() && arguments[0] == "--export";
}

int RunExportMode(const std::vector<std::string>& arguments, std::ostream& out, Clock& clock) {
  std::string what = "Export";
  try {
    const ExportRequest request = ParseArguments(arguments);
    what = "Export of " + std::string(request.kind->name);
    // The agent's own paths, so that the agent finds what this mode writes.
    const std::string data_folder = GetDataDir(std::string(request.kind->name));
    // Written below data: the suite's own folder, never a link or another user's folder.
    CreateDataRootFolder(platform::PathFromUtf8(DataRootIn(GetProgramDataPath()) + kDataFolder));
    // Where and as whom to connect comes from the installation root alone: this mode runs as
    // SYSTEM or root, and Corvel.ini is writable by the tray's users.
    const platform::DirectoryConnection connection = LoadDirectorySettings(InstallationRootIni());
    const auto directory = platform::OpenDirectory(connection);
    AddressLookupOptions addresses;
    addresses.enabled = LoadResolveAddresses(InstallationRootIni());
    const ExportOutcome outcome =
        ExportDirectory(*directory, *request.kind, request.scope,
                        platform::PathFromUtf8(data_folder), clock.Now(), addresses);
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
