// Directory attribute values as text, in the forms the export's CSV columns have always had.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"

namespace quorlan::exportagent {

// A 16-byte objectGUID as the usual GUID text: lower-case hex digits 8-4-4-4-12, the first
// three groups read little-endian (as Windows stores them). "" for any other length.
std::string GuidText(std::string_view bytes);

// A binary objectSid as "S-1-5-21-...". "" when the bytes are no valid SID.
std::string SidText(std::string_view bytes);

// A FILETIME attribute (decimal 100-ns steps since 1601, e.g. lastLogonTimestamp): its
// instant, nullopt for 0, for "never" (0x7FFFFFFFFFFFFFFF), for text that is no number and for
// instants the system clock cannot hold (before about 1680 or after about 2250).
std::optional<std::chrono::system_clock::time_point> FileTimeInstant(std::string_view text);

// A generalized time in UTC ("20240131235959.0Z", e.g. whenCreated): its instant, nullopt
// when the text has no such form.
std::optional<std::chrono::system_clock::time_point> GeneralizedTimeInstant(std::string_view text);

// "yyyy-MM-dd HH:mm:ss".
std::string DateTimeText(const platform::LocalDateTime& time);

// "True" when the integer attribute value has any bit of `mask`, "False" otherwise; `invert`
// swaps the two (Enabled: not disabled). "" when the attribute is missing (the bind account may
// not read it) or no number: an unknown flag is never reported as a fact.
std::string FlagText(const std::vector<std::string>* values, std::uint32_t mask, bool invert);

// The values of a text attribute as one cell: several values joined by "; ", bytes that are
// no UTF-8 replaced by U+FFFD, so that no value can break the row or the JSON built from it.
std::string TextValue(const std::vector<std::string>* values);

}  // namespace quorlan::exportagent
