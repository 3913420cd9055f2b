// The log writer's lines on any identification, level, time and message: each message gives
// exactly one line "<identification> [yyyy-mm-dd hh:nn:ss.zzz <level>] <message>" CR LF at
// the end of the file, with the message's bytes as they came.
#include <cstring>
#include <fstream>
#include <string>

#include "common/event_log.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsStamp(std::string_view s) {
  // yyyy-mm-dd hh:nn:ss.zzz
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd.ddd";
  if (s.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quorlan::fuzz::ScratchFolder scratch("log");
  static const std::filesystem::path file = scratch.path() / "fuzz.log";
  static quorlan::TEventLog log;
  static const bool named = [] {
    log.SetFileName(file.string());
    return true;
  }();
  (void)named;
  if (size < 5) return 0;

  // Level, a time between 1970 and 2106 (what a clock gives), identification up to the first
  // NUL byte, then the message.
  const auto type = static_cast<quorlan::TEventType>(data[0] % 5);
  std::uint32_t seconds;
  std::memcpy(&seconds, data + 1, sizeof seconds);
  const std::string_view rest = quorlan::fuzz::AsText(data + 5, size - 5);
  const std::size_t nul = rest.find('\0');
  const std::string identification(rest.substr(0, nul == std::string_view::npos ? 0 : nul));
  const std::string message(nul == std::string_view::npos ? rest : rest.substr(nul + 1));
  log.Identification = identification;
  log.now = [seconds, size] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
           std::chrono::milliseconds(size % 1000);
  };

  log.RotateIfAtLeast(1 << 20);
  std::error_code error;
  const auto before = std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
  log.Log(type, message);
  const auto after = std::filesystem::file_size(file, error);
  if (error) quorlan::fuzz::Fail("the log file is gone: " + error.message());

  const std::string head = identification + " [";
  const std::string tail =
      std::string(" ") + quorlan::EventTypeName(type) + "] " + message + "\r\n";
  const std::size_t expected = head.size() + 23 + tail.size();
  if (after - before != expected) {
    quorlan::fuzz::Fail("the line has " + std::to_string(after - before) + " bytes, not " +
                        std::to_string(expected));
  }
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(before));
  std::string line(expected, '\0');
  in.read(line.data(), static_cast<std::streamsize>(expected));
  if (!in || !line.starts_with(head) || !line.ends_with(tail) ||
      !IsStamp(std::string_view(line).substr(head.size(), 23))) {
    quorlan::fuzz::Fail("the line is not as written: " + line);
  }
  return 0;
}
