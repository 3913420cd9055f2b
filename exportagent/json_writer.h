// The JSON objects that the export agent sends, written in the backend's one-line layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan::exportagent {

// Escapes a name or string value: quote and backslash get a backslash, backspace, tab,
// line feed, form feed and carriage return their short escapes, every other byte below 32
// becomes \u00XX (upper-case hex). The slash and all other bytes, UTF-8 included, stay.
std::string JsonEscape(std::string_view text);

// A flat JSON object whose members keep the order in which they were added.
class JsonObject {
 public:
  // Member names are held in at most this many bytes; longer names are cut, before a UTF-8
  // character that does not fit whole.
  static constexpr std::size_t kMaxNameBytes = 255;

  // Adds a member. A name that the object already has (exact comparison, after the cut)
  // is refused with quorlan::Error "Duplicate object member: "<name>"".
  void Add(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::int32_t value);
  // Keeps a string literal a string member rather than a number.
  void Add(std::string_view name, const char* value) { Add(name, std::string_view(value)); }

  // "{ "name" : value, "name" : value }", or "{}" without members.
  std::string ToString() const;

 private:
  struct Member {
    std::string name;
    std::string value;  // already written as JSON
  };
  void AddMember(std::string_view name, std::string json_value);

  std::vector<Member> members_;
};

}  // namespace quorlan::exportagent
