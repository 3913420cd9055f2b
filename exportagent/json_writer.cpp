// The JSON writer of the export agent.
#include "exportagent/json_writer.h"

#include <algorithm>

#include "base/error.h"
#include "base/text.h"

namespace quorlan::exportagent {

// Builds a flat JSON object as text. Values become JSON when they are added, while names are held
// raw and escaped only on output. Both Add overloads end in AddMember, which cuts the name and
// refuses a repeat, so ToString can join the members in order without further checks.
std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative; without the cast it would
        // pass this test and be escaped.
        if (static_cast<unsigned char>(c) < 0x20) {
          out.append(StringPrintf("\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c))));
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

void JsonObject::Add(std::string_view name, std::string_view value) {
  AddMember(name, "\"" + JsonEscape(value) + "\"");
}

void JsonObject::Add(std::string_view name, std::int32_t value) {
  AddMember(name, std::to_string(value));
}

void JsonObject::AddMember(std::string_view name, std::string json_value) {
  std::size_t kept = std::min(name.size(), kMaxNameBytes);
  // Cut before a UTF-8 character that does not fit whole: half of one is no text, and the
  // object would not read as JSON.
  auto continues = [&](std::size_t i) {
    return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
  };
  if (kept < name.size() && kept > 0 && continues(kept)) {
    // Looks back at most three bytes for the lead byte. With 252 ASCII bytes before a four-byte
    // character, lead goes 254, 253, 252 and kept drops from 255 to 252. If no lead byte turns up,
    // the cut stays where it was.
    std::size_t lead = kept - 1;
    while (lead > 0 && lead + 3 > kept && continues(lead)) --lead;
    if (static_cast<unsigned char>(name[lead]) >= 0xC0) kept = lead;
  }
  std::string held(name.substr(0, kept));
  for (const auto& member : members_) {
    if (member.name == held) throw Error("Duplicate object member: \"" + held + "\"");
  }
  // Stored only after the scan, so a refused name leaves the object unchanged.
  members_.push_back({std::move(held), std::move(json_value)});
}

std::string JsonObject::ToString() const {
  if (members_.empty()) return "{}";
  std::string out = "{ ";
  bool first = true;
  for (const auto& member : members_) {
    if (!first) out.append(", ");
    first = false;
    out.append("\"").append(JsonEscape(member.name)).append("\" : ").append(member.value);
  }
  out.append(" }");
  return out;
}

}  // namespace quorlan::exportagent
