// The update server's reply to a version request.
#pragma once

#include <string>

namespace quorlan {

struct UpdateReply {
  std::string DOWNLOAD_URL;
  std::string VERSION;
};

// Reads the reply body: a JSON object (UTF-8) with the members "DOWNLOAD_URL" and
// "VERSION", names matched with regard to case, other members ignored. A number or a
// boolean stands for its JSON text. Throws quorlan::Error when the body is not a JSON
// object, a member is missing, or a member is null, an object or an array.
UpdateReply ReadUpdateReply(const std::string& body);

}  // namespace quorlan
