// The update server's reply on any bytes: read "DOWNLOAD_URL"/"VERSION" (and the optional
// members) or refuse with quorlan::Error; the log form of the body stays bounded and free of
// control characters other than line breaks and tabs.
#include <string>

#include "base/error.h"
#include "fuzz/fuzz_support.h"
#include "updater/update_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(quorlan::fuzz::AsText(data, size));
  try {
    const quorlan::UpdateReply reply = quorlan::ReadUpdateReply(body);
    (void)reply;
  } catch (const quorlan::Error&) {
    // Refused with a message: the updater logs it and ends the run.
  }
  const std::string shown = quorlan::ReplyForLog(body);
  // 4 KiB of the body, each byte escaped at most to "\xNN", plus the note of the full size.
  if (shown.size() > 4 * 4096 + 200) {
    quorlan::fuzz::Fail("the log form is not bounded: " + std::to_string(shown.size()) + " bytes");
  }
  for (char c : shown) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\r' && c != '\t') || u == 0x7F) {
      quorlan::fuzz::Fail("the log form holds a control character");
    }
  }
  return 0;
}
