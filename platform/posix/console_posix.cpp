// Linux: every program has the standard error its parent gave it.
#include "platform/console.h"

namespace quorlan::platform {

void ShowErrorsInParentConsole() {}

void ShowOutputInParentConsole() {}

}  // namespace quorlan::platform
