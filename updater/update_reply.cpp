// Reading the update server's reply.
#include "updater/update_reply.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/text.h"

namespace quorlan {

namespace {

// Turns the update server's raw body into checked fields or into a log line. ReadUpdateReply
// parses the body, insists on an object and passes each member it uses through MemberText, which
// yields text or throws Error, so a caller gets a complete reply or none. ReplyForLog works on the
// bytes without parsing them, so it can also show a body that the parser refuses.
std::string MemberText(const nlohmann::json& reply, const char* name) {
  const auto found = reply.find(name);
  if (found == reply.end()) {
    throw Error(std::string("The update server's reply has no member \"") + name + "\"");
  }
  const nlohmann::json& value = *found;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  throw Error(std::string("Member \"") + name + "\" of the update server's reply is " +
              value.type_name() + ", not text");
}

}  // namespace

UpdateReply ReadUpdateReply(const std::string& body) {
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    throw Error(std::string("The update server's reply is not JSON: ") + error.what());
  }
  if (!reply.is_object()) {
    throw Error(std::string("The update server's reply is ") + reply.type_name() +
                ", not a JSON object");
  }
  UpdateReply result;
  result.DOWNLOAD_URL = MemberText(reply, "DOWNLOAD_URL");
  result.VERSION = MemberText(reply, "VERSION");
  for (auto [name, member] :
       {std::pair{"SHA256", &result.SHA256}, std::pair{"SIGNATURE", &result.SIGNATURE}}) {
    // Only an absent member leaves the optional empty; one that is present but null still reaches
    // MemberText and throws.
    if (reply.contains(name)) *member = MemberText(reply, name);
  }
  return result;
}

std::string ReplyForLog(const std::string& body) {
  constexpr std::size_t kShownBytes = 4096;
  // Hidden before the cut: a URL split at the limit might no longer be recognised as carrying user
  // info.
  const std::string hidden = HideUrlUserInfo(body);
  std::size_t shown = std::min(hidden.size(), kShownBytes);
  // Not in the middle of a UTF-8 sequence.
  if (shown < hidden.size()) {
    while (shown > 0 && (static_cast<unsigned char>(hidden[shown]) & 0xC0) == 0x80) --shown;
  }
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) {
    // As a signed char, a UTF-8 byte such as 0xC3 would be negative and be escaped as a control
    // character.
    const auto c = static_cast<unsigned char>(hidden[i]);
    // Line breaks and tabs are the white space of a JSON text and stay as they are.
    if (c == '\r' || c == '\n' || c == '\t') {
      text += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      text += StringPrintf("\\x%02X", c);
    } else {
      text += static_cast<char>(c);
    }
  }
  if (shown < hidden.size()) {
    text += " ... (gekürzt, Antwort insgesamt " + std::to_string(body.size()) + " Bytes)";
  }
  return text;
}

}  // namespace quorlan
