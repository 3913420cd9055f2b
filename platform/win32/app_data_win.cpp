// Windows: the shared data folder and the path of the running executable (stub).
#include "common/error.h"
#include "platform/app_data.h"

namespace quorlan::platform {
std::optional<std::filesystem::path> CommonAppDataDir() { return std::nullopt; }
std::filesystem::path OwnExecutablePath() { throw Error("OwnExecutablePath: not yet on Windows"); }
}  // namespace quorlan::platform
