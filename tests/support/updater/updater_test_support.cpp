// Test helpers of the updater.
#include "tests/support/updater/updater_test_support.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/path_text.h"
#include "tests/programs/tiny_program.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::test {

Sleepers::~Sleepers() {
  for (auto id : ids_) platform::TerminateProcess(id);
}

// The setting is made before the start because a child process gets its environment when it is
// created. It is tied to the executable's file name, so the copy's name decides which program
// sleeps.
platform::ProcessId Sleepers::Start(const std::filesystem::path& executable) {
  ScopedEnvironment environment;
  environment.Set(TinySettingFor(kTinySleepEnv, platform::PathToUtf8(executable.filename())),
                  kTinySleepForever);
  const platform::ProcessId id = platform::StartDetached(executable, {});
  ids_.push_back(id);
  return id;
}

// Both id and name must match: an id the system has reused for a program with another image name
// does not count as running.
bool IsRunning(platform::ProcessId id, const std::string& image_name) {
  const auto ids = platform::FindProcessesByImageName(image_name);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Up to 1000 looks with 10 ms between them, so a wait that fails takes at least ten seconds. The
// state is looked at before the first sleep, so one already reached returns at once.
bool WaitUntil(platform::ProcessId id, const std::string& image_name, bool running) {
  for (int i = 0; i < 1000; ++i) {
    if (IsRunning(id, image_name) == running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {

// Begins with one empty part, so the result is never empty and back() is valid from the first
// character. Neighbouring or trailing separators give empty parts: "a,,b" split at a comma gives
// "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

}  // namespace

ServiceManagerStandIn::ServiceManagerStandIn(const std::filesystem::path& folder)
    : program_(folder / "service-manager.exe"), calls_(folder / "service-manager-calls.txt") {
  MakeVersionedCopy(QUORLAN_TINY_PROGRAM, program_, "1.0.0.1");
  environment_.Set(TinySettingFor(kTinyRecordEnv, "service-manager.exe"),
                   platform::PathToUtf8(calls_));
}

std::vector<std::vector<std::string>> ServiceManagerStandIn::Calls() const {
  std::vector<std::vector<std::string>> calls;
  for (const std::string& line : Split(WithoutCr(ReadFileBytes(calls_)), '\n')) {
    // The line end after the last call leaves an empty piece, which is not a call.
    if (line.empty()) continue;
    const std::vector<std::string> fields = Split(line, '\t');
    // Split returns at least one field, so skipping argument 0 stays within range; a call without
    // arguments gives an empty list and still counts.
    calls.emplace_back(fields.begin() + 1, fields.end());
  }
  return calls;
}

std::string ServiceManagerStandIn::Said(const std::vector<std::string>& arguments) {
  std::string line = "tiny program";
  for (const auto& argument : arguments) line += " " + argument;
  return line + "\n";
}

std::string WithoutCr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

std::optional<double> StampSeconds(const std::string& log_text, const std::string& message) {
  // The closing bracket before the message and the CR LF after it keep a longer message that
  // merely starts or ends with this text from matching.
  const size_t at = log_text.find("] " + message + "\r\n");
  if (at == std::string::npos) return std::nullopt;
  const size_t open = log_text.rfind(" [", at);
  if (open == std::string::npos) return std::nullopt;
  // "yyyy-mm-dd hh:nn:ss.zzz"
  const std::string stamp = log_text.substr(open + 2, 23);
  auto number = [&](size_t from, size_t length) { return std::stoi(stamp.substr(from, length)); };
  using namespace std::chrono;
  // Going through the calendar day keeps differences right across midnight and month ends: from
  // 23:59:59.900 to 00:00:00.100 the next day is 0.2 seconds. The stamp's time zone is not
  // considered, so the value is for comparing stamps, not for use as an absolute time.
  const sys_days day = year(number(0, 4)) / month(static_cast<unsigned>(number(5, 2))) /
                       static_cast<unsigned>(number(8, 2));
  const auto seconds = day.time_since_epoch() + hours(number(11, 2)) + minutes(number(14, 2)) +
                       std::chrono::seconds(number(17, 2));
  return static_cast<double>(duration_cast<std::chrono::seconds>(seconds).count()) +
         number(20, 3) / 1000.0;
}

namespace {

// The error text is copied before zip_discard, which frees the archive and the text with it.
// Nothing is written for a discarded archive, and the caller must not use the handle again.
[[noreturn]] void Fail(zip_t* archive, const std::string& what) {
  std::string reason = archive ? zip_strerror(archive) : "";
  if (archive) zip_discard(archive);
  throw std::runtime_error("zip: " + what + ": " + reason);
}

}  // namespace

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

void WriteZip(const std::filesystem::path& archive, const std::vector<ZipSpec>& entries) {
  int code = 0;
  zip_t* zip = zip_open(platform::PathToUtf8(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr) throw std::runtime_error("zip: cannot create " + archive.string());
  // libzip reads the data of a buffer source only when the archive is closed.
  std::vector<std::unique_ptr<std::string>> keep;
  for (const ZipSpec& spec : entries) {
    zip_int64_t index;
    if (spec.folder) {
      index = zip_dir_add(zip, spec.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // Each string is held by pointer so that its bytes stay in place when the vector grows; a
      // short string stored directly in the vector would move and leave libzip with a stale
      // address.
      keep.push_back(std::make_unique<std::string>(
          spec.source_file.empty() ? spec.data : ReadFileBytes(spec.source_file)));
      zip_source_t* source = zip_source_buffer(zip, keep.back()->data(), keep.back()->size(), 0);
      if (source == nullptr) Fail(zip, "source for " + spec.name);
      // On success the archive owns the source; on failure it is still ours and must be freed
      // before Fail. With the overwrite flag, a later file entry of the same name replaces the
      // earlier one instead of failing.
      index = zip_file_add(zip, spec.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (index < 0) {
        zip_source_free(source);
        Fail(zip, "add " + spec.name);
      }
      if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                   spec.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0) {
        Fail(zip, "compression of " + spec.name);
      }
      if (!spec.password.empty() &&
          zip_file_set_encryption(zip, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                  spec.password.c_str()) != 0) {
        Fail(zip, "encryption of " + spec.name);
      }
    }
    if (index < 0) Fail(zip, "add " + spec.name);
    const auto at = static_cast<zip_uint64_t>(index);
    if (spec.modified &&
        zip_file_set_mtime(zip, at, std::chrono::system_clock::to_time_t(*spec.modified), 0) != 0) {
      Fail(zip, "time of " + spec.name);
    }
    // The Unix mode belongs in the upper 16 bits of the attributes: octal 100755 is 0x81ED and is
    // stored as 0x81ED0000. Without a mode the DOS bits are set, 0x10 for a folder and 0x20 for a
    // file.
    const bool ok = spec.unix_mode ? zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX,
                                                                      *spec.unix_mode << 16) == 0
                                   : zip_file_set_external_attributes(
                                         zip, at, 0, ZIP_OPSYS_DOS, spec.folder ? 0x10 : 0x20) == 0;
    if (!ok) Fail(zip, "attributes of " + spec.name);
  }
  // The archive is written only here, so read and disk errors can first show at this point. A
  // failed close leaves the handle open, which is why Fail can still discard it.
  if (zip_close(zip) != 0) Fail(zip, "close " + archive.string());
}

namespace {

// " [yyyy-mm-dd hh:nn:ss.zzz Debug] ": the prefix of every line the updater writes.
bool HasLinePrefix(const std::string& line) {
  // A small "d" stands for one digit and other characters must match exactly; the capital D of
  // "Debug" is therefore literal.
  static const std::string shape = " [dddd-dd-dd dd:dd:dd.ddd Debug] ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = line[i];
    if (shape[i] == 'd' ? !(c >= '0' && c <= '9') : c != shape[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> LogMessages(const std::filesystem::path& log_file) {
  // The length of the shape in HasLinePrefix: 2 for the space and bracket, 23 for the stamp, 8 for
  // " Debug] ". The two must change together.
  constexpr size_t kPrefixLength = 33;
  const std::string text = ReadFileBytes(log_file);
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // A last line without CR LF runs to the end of the text; start then passes the end and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (HasLinePrefix(line)) {
      messages.push_back(line.substr(kPrefixLength));
    } else if (!messages.empty()) {
      messages.back() += "\r\n" + line;
    } else {
      // Text before the first prefixed line becomes a message of its own, and further lines
      // without a prefix are joined to it.
      messages.push_back(line);
    }
    start = end + 2;
  }
  return messages;
}

// One pass in which each message meets at most one expected entry, so a text expected twice must
// occur twice. An empty expectation holds for any log.
bool InOrder(const std::vector<std::string>& messages, const std::vector<std::string>& expected) {
  size_t next = 0;
  for (const auto& message : messages) {
    if (next < expected.size() && message == expected[next]) ++next;
  }
  return next == expected.size();
}

}  // namespace quorlan::test
