// What both systems share of the text form of paths.
#include "platform/path_text.h"

namespace quorlan::platform {

std::vector<std::string> ArgumentsAsUtf8(int argc, wchar_t** argv, int first) {
  std::vector<std::string> arguments;
  for (int i = first; i < argc; ++i) {
    arguments.push_back(PathToUtf8(std::filesystem::path(argv[i])));
  }
  return arguments;
}

}  // namespace quorlan::platform
