// Linux: every program has the standard error its parent gave it.
#include "platform/console.h"

namespace quorlan::platform {

void ShowErrorsInParentConsole() {}

}  // namespace quorlan::platform
