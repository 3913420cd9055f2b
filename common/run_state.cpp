/*
 * Keeps a program's last state in one JSON file and converts the times such a file holds.
 * WriteStateFile makes the folders, replaces the file and then clears out old temporary files; a
 * failure on the way leaves it as one Error naming the path. ReadStateFile hands a failure back in
 * its result instead, after checking in turn that the file exists, can be read, holds an object
 * and has the expected schema. StateTime and ParseStateTime are a pair that share one fixed-width
 * form.
 */
#include "common/run_state.h"

#include <cstdio>
#include <system_error>

#include "base/error.h"
#include "platform/files.h"

namespace quorlan {

namespace {

// A writer ended while it wrote leaves its temporary file (".<name>.tmp-<pid>-…") beside the
// state file; a live writer's lasts milliseconds, so one older than this is such a leftover.
constexpr auto kLeftoverAge = std::chrono::hours(1);

void RemoveLeftoverTemporaryFiles(const std::filesystem::path& path) {
  // The prefix holds the whole file name, so a write of QuorlanCorvel.json passes over the
  // temporary files of QuorlanHollwick.json.
  const std::string prefix = "." + path.filename().string() + ".tmp-";
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // A file another writer renames or removes meanwhile sets `error` here and is passed over.
    const auto written = entry.last_write_time(error);
    if (!error && now - written > kLeftoverAge) std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace

std::string StateFile(std::string_view name, AppDataFallback fallback) {
  std::string relative = std::string(kStateFolder) + kPathDelim + std::string(name) + ".json";
  return DataFile(relative, fallback);
}

void WriteStateFile(const std::filesystem::path& path, const nlohmann::json& state) {
  try {
    const std::filesystem::path folder = path.parent_path();
    // The data folder gets the suite's access (and a link in its place is refused); the state
    // folder below it inherits that access.
    CreateDataRootFolder(folder.parent_path());
    // Must follow the data folder's creation: create_directories makes missing parents too, but
    // without the suite's access.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw Error(error.message());
    platform::WriteFileAtomically(path, state.dump(2) + "\n",
                                  platform::FileReaders::kAdministratorsOnly);
    RemoveLeftoverTemporaryFiles(path);
  } catch (const std::exception& e) {
    throw Error("Could not write the state file \"" + path.string() + "\": " + e.what());
  }
}

StateFileRead ReadStateFile(const std::filesystem::path& path) {
  StateFileRead result;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    // Only a clear answer that nothing is there counts as missing; a failed lookup does not.
    result.missing = !error;
    result.error = error ? "cannot reach " + path.string() + ": " + error.message()
                         : path.string() + " does not exist";
    return result;
  }
  std::string why;
  const std::optional<std::string> text = platform::ReadWholeFile(path, &why);
  if (!text) {
    result.error = "cannot read " + path.string() + ": " + why;
    return result;
  }
  nlohmann::json state = nlohmann::json::parse(*text, nullptr, false);
  if (state.is_discarded() || !state.is_object()) {
    result.error = path.string() + " holds no JSON object";
    return result;
  }
  const auto schema = state.find("schema");
  // The type is checked before get<int>, which throws on a string, so "schema": "1" is refused
  // like an absent one.
  if (schema == state.end() || !schema->is_number_integer() || schema->get<int>() != kStateSchema) {
    result.error = path.string() + " has another layout than schema " +
                   std::to_string(kStateSchema) + " (written by another version)";
    return result;
  }
  result.state = std::move(state);
  return result;
}

std::string StateTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, before 1970 too: half a second before the epoch gives 23:59:59
  // of the day before, where a cast would give 00:00:00.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<std::chrono::system_clock::time_point> ParseStateTime(std::string_view text) {
  using namespace std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  // Twenty characters leave exactly one for `tail`, so nothing can follow the "Z" unnoticed by
  // sscanf.
  if (text.size() != 20) return std::nullopt;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) !=
          7 ||
      tail != 'Z')
    return std::nullopt;
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                            day(static_cast<unsigned>(d))};
  // %2d also reads a sign, so "-1" arrives here as a negative number; ok() refuses days such as 30
  // February.
  if (!date.ok() || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace quorlan
