// Windows: local wall-clock time (stub).
#include "platform/local_time.h"

namespace quorlan::platform {
LocalDateTime ToLocalDateTime(std::chrono::system_clock::time_point) { return {}; }
std::int64_t LocalSecondsSinceEpoch(std::chrono::system_clock::time_point) { return 0; }
}  // namespace quorlan::platform
