// Reading the update server's reply.
#include "updater/update_reply.h"

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace quorlan {

namespace {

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
  return result;
}

}  // namespace quorlan
