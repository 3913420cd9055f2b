// What each program did last, kept in a small JSON file of its own in the data root
// (<data root>/data/state/<name>.json), so that `QuorlanHollwick --status` can tell an admin or a
// monitoring system whether the suite works without reading the logs.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/layout.h"

namespace quorlan {

// The data folder's subfolder of the state files.
inline constexpr char kStateFolder[] = "state";
// The version of the state files' layout; a reader refuses another.
inline constexpr int kStateSchema = 1;

// <data root>/data/state/`name`.json, the data root found with `fallback` as each program
// finds it.
std::string StateFile(std::string_view name,
                      AppDataFallback fallback = AppDataFallback::kProgramFolder);

// Writes `state` to `path` whole: a temporary file beside it, flushed and renamed over it, so a
// reader (also after a power failure) sees the previous or the new document, never a part.
// The file is for the system and the administrators only, as everything in the data folder.
// Makes the state folder (and the data folder above it) when missing. Throws quorlan::Error
// "Could not write the state file "<path>": <reason>".
void WriteStateFile(const std::filesystem::path& path, const nlohmann::json& state);

// A state file as read back.
struct StateFileRead {
  std::optional<nlohmann::json> state;  // the document; nullopt when it could not be read
  std::string error;                    // why not, for a person; empty when read
  bool missing = false;                 // no such file (the program has not run yet)
};
// Reads a state file written by WriteStateFile. A missing file, one that cannot be read, text
// that is no JSON object, or another "schema" than kStateSchema gives no state and a reason.
StateFileRead ReadStateFile(const std::filesystem::path& path);

// A time of a state file: UTC, "2026-12-18T05:30:00Z" (whole seconds), readable in any zone.
std::string StateTime(std::chrono::system_clock::time_point time);
// The time of a text StateTime wrote; nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> ParseStateTime(std::string_view text);

}  // namespace quorlan
