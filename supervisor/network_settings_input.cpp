// The installer's proxy settings on the service program's standard input.
#include "supervisor/network_settings_input.h"

#include <istream>
#include <iterator>
#include <ostream>

#include "base/text.h"
#include "supervisor/network_settings.h"

namespace quorlan {

namespace {

// Carries the settings through standard input as lines of Base64 and takes them apart again. The
// encoder ends each value with a line feed, and the reader drains the stream and hands the text to
// the decoder, which accepts all of it or nothing. The encoder does not check the number of
// values; this count is enforced on decoding.
constexpr std::size_t kValueCount = 4;

}  // namespace

std::string EncodeNetworkSettingsInput(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    text += Base64Encode(value);
    text += '\n';
  }
  return text;
}

std::optional<std::vector<std::string>> DecodeNetworkSettingsInput(std::string_view text) {
  std::vector<std::string> values;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // a line without its end
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Removes one CR at most; a second one stays in the line and makes the Base64 invalid.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::optional<std::string> value = Base64Decode(line);
    // Checked before adding, so a fifth line is refused even when it is valid Base64.
    if (!value || values.size() == kValueCount) return std::nullopt;
    values.push_back(std::move(*value));
  }
  if (values.size() != kValueCount) return std::nullopt;
  return values;
}

std::optional<std::vector<std::string>> ReadNetworkSettingsInput(
    const std::vector<std::string>& arguments, std::istream& in, std::ostream& err) {
  if (!arguments.empty()) {
    err << kNetworkSettingsSwitch
        << " takes no values on its command line, where other programs can "
           "read them: it reads them from standard input\n";
    return std::nullopt;
  }
  // Reads to the end of input, so the sender has to close its side before decoding begins.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::optional<std::vector<std::string>> values = DecodeNetworkSettingsInput(text);
  if (!values) {
    err << kNetworkSettingsSwitch
        << " reads four lines from standard input, each the Base64 of a "
           "value: proxy, bypass list, user, password\n";
  }
  return values;
}

}  // namespace quorlan
