// How the installer's proxy settings reach the service program: on its standard input, never on
// its command line (which process auditing records and any user may list).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan {

// The four values of --network-settings (proxy, bypass list, user, password) as they travel on
// standard input: each value's bytes in Base64, one line per value, in that order. Base64 keeps
// any value exact (line ends, quotes, backslashes, NUL, non-ASCII) and has no character that a
// Windows standard input in text mode would change (CR, Ctrl-Z).
std::string EncodeNetworkSettingsInput(const std::vector<std::string>& values);

// The values of such a text; a line may end in CR LF. nullopt unless it is exactly four lines of
// Base64, each ended by a line end.
std::optional<std::vector<std::string>> DecodeNetworkSettingsInput(std::string_view text);

// The values for --network-settings: read from `in` until its end. `arguments` are those after
// the switch and must be none (a value given there is refused, since it was on a command line).
// nullopt after a message on `err` that repeats no value.
std::optional<std::vector<std::string>> ReadNetworkSettingsInput(
    const std::vector<std::string>& arguments, std::istream& in, std::ostream& err);

}  // namespace quorlan
