// One export: a paged directory search streamed into a CSV file that appears in one piece.
#include "exportagent/directory/directory_export.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "exportagent/csv_writer.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace quorlan::exportagent {

namespace {

// Removes the unfinished file unless the export got as far as moving it in.
class PartialFile {
 public:
  explicit PartialFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartialFile() {
    if (!kept_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

std::string FileError(const std::string& what, const std::filesystem::path& path,
                      const std::error_code& error = {}) {
  return what + " " + platform::PathToUtf8(path) + (error ? ": " + error.message() : "");
}

// The system's reason for a file stream's step that has just failed, from the C library's error
// number (set to 0 before the step); empty when the step left none.
std::error_code StreamFailure() {
  const int code = errno;
  return code != 0 ? std::error_code(code, std::generic_category()) : std::error_code();
}

// The process id in an unfinished file's name ".<kind>_<stamp>.csv.<pid>.partial"; 0 when the
// name is not of that form or belongs to another kind.
platform::ProcessId PartialFileOwner(const std::string& name, const std::string& kind_name) {
  const std::string prefix = "." + kind_name + "_";
  const std::string suffix = ".partial";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return 0;
  }
  const std::string rest = name.substr(0, name.size() - suffix.size());
  const std::size_t dot = rest.rfind('.');
  const std::string digits = rest.substr(dot + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const std::optional<std::int32_t> id = ParseInt32(digits);
  return id && *id > 0 ? static_cast<platform::ProcessId>(*id) : 0;
}

// An export that was ended from outside (the service or the updater ending every program of the
// agent's name, which this mode shares; a shutdown; a power cut) could not remove its
// unfinished file; left there, each would hold a whole export's bytes for good.
// The next export of the same kind removes those whose process is gone.
void RemoveLeftoverPartials(const std::filesystem::path& holder, const std::string& kind_name) {
  std::vector<std::pair<std::filesystem::path, platform::ProcessId>> leftovers;
  std::error_code error;
  for (std::filesystem::directory_iterator it(holder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const platform::ProcessId owner =
        PartialFileOwner(platform::PathToUtf8(it->path().filename()), kind_name);
    if (owner != 0) leftovers.emplace_back(it->path(), owner);
  }
  if (leftovers.empty()) return;
  std::set<platform::ProcessId> running;
  for (const platform::ProcessEntry& process : platform::ProcessSnapshot()) {
    running.insert(process.id);
  }
  for (const auto& [leftover, owner] : leftovers) {
    if (!running.count(owner)) std::filesystem::remove(leftover, error);
  }
}

// Files one second may give an export kind before the export gives up.
constexpr int kMaxSameSecondExports = 100;

}  // namespace

ExportOutcome ExportDirectory(platform::DirectoryReader& directory, const ExportKind& kind,
                              std::string scope, const std::filesystem::path& data_folder,
                              std::chrono::system_clock::time_point now,
                              const AddressLookupOptions& addresses) {
  if (scope.empty()) scope = directory.DefaultNamingContext();

  std::error_code error;
  std::filesystem::create_directories(data_folder, error);
  if (error) throw Error(FileError("Cannot create the data folder", data_folder, error));

  const platform::LocalDateTime local = platform::ToLocalDateTime(now);
  const std::string stamp = StringPrintf("%04d%02d%02d_%02d%02d%02d", local.year, local.month,
                                         local.day, local.hour, local.minute, local.second);
  const std::string name = std::string(kind.name) + "_" + stamp + ".csv";
  // Beside the data folder, on the same file system, so the move is one rename; the process
  // id keeps two exports that run at once apart.
  std::filesystem::path folder = data_folder;
  if (folder.filename().empty()) folder = folder.parent_path();  // a trailing separator
  const std::filesystem::path holder = folder.parent_path();
  RemoveLeftoverPartials(holder, std::string(kind.name));
  PartialFile partial(holder / platform::PathFromUtf8("." + name + "." +
                                                      std::to_string(platform::CurrentProcessId()) +
                                                      ".partial"));

  ExportOutcome outcome;
  outcome.scope = scope;
  {
    errno = 0;
    std::ofstream out(partial.path(), std::ios::binary | std::ios::trunc);
    if (!out) {
      throw Error(FileError("Cannot create the export file", partial.path(), StreamFailure()));
    }
    out << kUtf8Bom;
    CsvWriter writer(out);
    // A full disk or a failing device: the line names the system's reason.
    const auto write_failed = [&] {
      return Error(FileError("Cannot write the export file", partial.path(), writer.error()));
    };
    if (!writer.WriteRow(HeaderRow(kind))) throw write_failed();
    const int address_column = AddressColumn(kind);
    if (address_column < 0) {
      directory.SearchSubtree(scope, std::string(kind.filter), RequestedAttributes(kind),
                              kDirectoryPageSize, [&](const platform::DirectoryEntry& entry) {
                                const bool written = writer.WriteRow(RowValues(kind, entry));
                                ++outcome.rows;
                                if (!written) throw write_failed();
                              });
    } else {
      // Rows wait in a bounded window for their lookups and are written in their order. The
      // next page is asked for only once a page's last row is read, so the window holds two
      // pages: one page's names are looked up while the directory prepares the next.
      AddressLookupOptions lookups = addresses;
      lookups.window = 2 * static_cast<std::size_t>(kDirectoryPageSize);
      AddressRows rows(lookups, static_cast<std::size_t>(address_column),
                       [&](const std::vector<std::string>& row) {
                         if (!writer.WriteRow(row)) throw write_failed();
                       });
      const std::string_view host_attribute = kind.columns[address_column].attribute;
      directory.SearchSubtree(scope, std::string(kind.filter), RequestedAttributes(kind),
                              kDirectoryPageSize, [&](const platform::DirectoryEntry& entry) {
                                const std::vector<std::string>* host = entry.Find(host_attribute);
                                rows.Add(RowValues(kind, entry),
                                         host != nullptr && !host->empty() ? host->front() : "");
                                ++outcome.rows;
                              });
      rows.Finish();
      if (rows.LeftByBudget() > 0) {
        const long long budget_ms = static_cast<long long>(addresses.budget.count());
        outcome.address_note = StringPrintf(
            "%zu host names were not looked up: the address lookups used up their %s",
            rows.LeftByBudget(),
            budget_ms % 1000 == 0 ? StringPrintf("%lld seconds", budget_ms / 1000).c_str()
                                  : StringPrintf("%lld ms", budget_ms).c_str());
      }
    }
    if (!writer.Flush()) throw write_failed();
    errno = 0;
    out.close();
    if (!out) {
      throw Error(FileError("Cannot write the export file", partial.path(), StreamFailure()));
    }
  }
  // Two exports in the same second (the agent's and one by hand) never replace each other's
  // file: the later one takes the next free "_<n>" name.
  for (int number = 1;; ++number) {
    const std::string free_name =
        number == 1 ? name
                    : name.substr(0, name.size() - 4) + "_" + std::to_string(number) + ".csv";
    outcome.file = data_folder / platform::PathFromUtf8(free_name);
    try {
      if (platform::RenameWithoutReplacing(partial.path(), outcome.file)) break;
    } catch (const Error& failure) {
      throw Error(FileError("Cannot move the export file to", outcome.file) + ": " +
                  failure.what());
    }
    if (number == kMaxSameSecondExports) {
      throw Error(FileError("Cannot move the export file to", outcome.file) + ": " +
                  std::to_string(number) + " files of this second exist");
    }
  }
  partial.Keep();
  return outcome;
}

}  // namespace quorlan::exportagent
