// Version texts and the number reader on any bytes: SplitVersion, IsNewerVersion both ways
// round and ParseInt32. No text is newer than itself, and of two texts that both compare
// without an error at most one is newer than the other; a number read back from its decimal
// form is the same number.
#include <string>

#include "base/error.h"
#include "base/text.h"
#include "common/event_log.h"
#include "common/version_compare.h"
#include "fuzz/fuzz_support.h"

namespace {

// Whether `newer` is newer than `older`; nullopt when the comparison refuses the texts.
std::optional<bool> Newer(const std::string& older, const std::string& newer,
                          quorlan::TEventLog& log) {
  try {
    return quorlan::IsNewerVersion(older, newer, log);
  } catch (const quorlan::Error&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quorlan::fuzz::ScratchFolder scratch("version");
  static quorlan::TEventLog log;
  static const bool named = [] {
    log.SetFileName((scratch.path() / "version.log").string());
    return true;
  }();
  (void)named;
  log.RotateIfAtLeast(1 << 20);

  const std::string_view text = quorlan::fuzz::AsText(data, size);
  // Two texts, split at the first NUL byte (or in the middle).
  std::size_t cut = text.find('\0');
  const bool has_nul = cut != std::string_view::npos;
  if (!has_nul) cut = text.size() / 2;
  const std::string a(text.substr(0, cut));
  const std::string b(text.substr(cut + (has_nul ? 1 : 0)));

  for (const std::string& part : quorlan::SplitVersion(a)) {
    if (const auto value = quorlan::ParseInt32(part)) {
      const auto again = quorlan::ParseInt32(std::to_string(*value));
      if (again != value) quorlan::fuzz::Fail("\"" + part + "\" does not read back from decimal");
    }
  }
  if (const auto value = quorlan::ParseInt32(a)) {
    if (quorlan::ParseInt32(std::to_string(*value)) != value) {
      quorlan::fuzz::Fail("\"" + a + "\" does not read back from decimal");
    }
  }

  if (Newer(a, a, log) == true) quorlan::fuzz::Fail("\"" + a + "\" is newer than itself");
  const auto forward = Newer(a, b, log);
  const auto backward = Newer(b, a, log);
  if (forward == true && backward == true) {
    quorlan::fuzz::Fail("\"" + a + "\" and \"" + b + "\" are each newer than the other");
  }
  return 0;
}
