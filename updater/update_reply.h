// The update server's reply to a version request.
#pragma once

#include <optional>
#include <string>

namespace quorlan {

struct UpdateReply {
  std::string DOWNLOAD_URL;
  std::string VERSION;
  // Servers that publish them: the package's SHA-256 (hex) and the Base64 DER ECDSA
  // signature over it.
  std::optional<std::string> SHA256;
  std::optional<std::string> SIGNATURE;
};

// Reads the reply body: a JSON object (UTF-8) with the members "DOWNLOAD_URL" and
// "VERSION" and, when present, "SHA256" and "SIGNATURE"; names matched with regard to
// case, other members ignored. A number or a boolean stands for its JSON text. Throws
// quorlan::Error when the body is not a JSON object, a required member is missing, or a
// member is null, an object or an array.
UpdateReply ReadUpdateReply(const std::string& body);

// The reply body as the one log message that shows it: at most its first 4 KiB (a reply
// may be large or binary), with a note of the full size when cut; control characters
// other than line breaks and tabs written escaped ("\x01"); user name and password of URLs
// hidden. A reply of at most 4 KiB without such characters is shown as it is.
std::string ReplyForLog(const std::string& body);

}  // namespace quorlan
