// The updater's command-line check.
#include "updater/command_line.h"

#include "base/text.h"

namespace quorlan {

namespace {

// Walks the arguments once, from first to last, and yields either the text of the first error or
// the options asked for. The helpers build the error texts from a position counted from 1; each
// error path stores one such text and returns at once. Values of "-u" and "--update" are gathered
// apart during the loop, since the short form wins wherever it stands.
std::string InvalidOption(size_t position, const std::string& what) {
  return StringPrintf("Invalid option at position %d: \"%s\"", static_cast<int>(position),
                      what.c_str());
}

std::string NeedsArgument(size_t position, const std::string& what) {
  return StringPrintf("Option at position %d needs an argument : %s", static_cast<int>(position),
                      what.c_str());
}

std::string AllowsNoArgument(size_t position, const std::string& what) {
  return StringPrintf("Option at position %d does not allow an argument: %s",
                      static_cast<int>(position), what.c_str());
}

bool StartsWithDash(const std::string& text) { return !text.empty() && text[0] == '-'; }

}  // namespace

UpdaterCommandLine ParseUpdaterCommandLine(const std::vector<std::string>& arguments) {
  UpdaterCommandLine result;
  std::optional<std::string> short_update;
  std::optional<std::string> long_update;

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const size_t position = i + 1;
    if (!StartsWithDash(argument)) continue;
    // Past this test the argument has at least two characters, so argument[1] and the first of
    // `letters` exist.
    if (argument == "-") {
      result.error = InvalidOption(position, argument);
      return result;
    }
    if (argument[1] == '-') {
      const std::string rest = argument.substr(2);
      const size_t equals = rest.find('=');
      // Without "=" the position is npos and substr takes the whole rest. With "--update=a=b" the
      // first "=" splits, giving the name "update" and the value "a=b".
      const std::string name = rest.substr(0, equals);
      const bool has_value = equals != std::string::npos;
      if (name == "help") {
        if (has_value) {
          result.error = AllowsNoArgument(position, name);
          return result;
        }
        result.help = true;
      } else if (name == "update") {
        if (!has_value) {
          result.error = NeedsArgument(position, name);
          return result;
        }
        long_update = rest.substr(equals + 1);
      } else {
        result.error = InvalidOption(position, name);
        return result;
      }
      continue;
    }

    const std::string letters = argument.substr(1);
    const bool alone = letters.size() == 1;
    for (size_t k = 0; k < letters.size(); ++k) {
      const char letter = letters[k];
      if (letter == 'h') {
        if (alone) result.help = true;
      } else if (letter == 'u') {
        const bool last_letter = k + 1 == letters.size();
        const bool value_follows = i + 1 < arguments.size() && !arguments[i + 1].empty() &&
                                   !StartsWithDash(arguments[i + 1]);
        if (!last_letter || !value_follows) {
          result.error = NeedsArgument(position, std::string(1, letter));
          return result;
        }
        if (alone) short_update = arguments[i + 1];
        // Only reached when u is the last letter, so the letter loop ends here too. For "-hu M"
        // the value M is skipped although nothing is requested.
        ++i;  // the value is not examined as an option
      } else {
        result.error = InvalidOption(position, std::string(1, letter));
        return result;
      }
    }
  }

  // Tests for presence, not for content: "--update=" alone yields an empty value, not nullopt.
  result.update = short_update ? short_update : long_update;
  return result;
}

}  // namespace quorlan
