// The stand-in server's files on every system: rules, the port, the request record.
#include "tests/standins/standin_server.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "base/text.h"
#include "tests/standins/standin_files.h"
#include "tests/standins/standin_proxy.h"

namespace quorlan::test {
namespace standin {

// A file that is missing or cannot be opened leaves the stream failed, and nothing is added to the
// text, so the caller gets "" and no exception. The polling code relies on this: Control reads its
// answer file before it exists, and Requests sees no record as no requests.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteTextAtomically(const std::filesystem::path& path, std::string_view text) {
  // The temporary name is fixed for each target ("rules.json.tmp" for "rules.json"), so one path
  // must have only one writer at a time. Being in the same folder, it can be renamed without
  // crossing file systems.
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw Error("Cannot write " + temporary.string());
  }
  // The stream's block has ended, so its buffer is flushed and the file closed before the new name
  // makes it visible.
  std::filesystem::rename(temporary, path);
}

// Only joins names; whether the files exist is left to the caller.
TestCertificates CertificatesIn(const std::filesystem::path& folder) {
  TestCertificates certificates;
  certificates.dir = folder;
  certificates.ca_file = folder / "ca.pem";
  certificates.server_cert = folder / "server.pem";
  certificates.server_key = folder / "server.key";
  certificates.wrong_host_cert = folder / "wrong_host.pem";
  certificates.wrong_host_key = folder / "wrong_host.key";
  certificates.other_ca_file = folder / "other_ca.pem";
  certificates.other_ca_cert = folder / "other_ca_server.pem";
  certificates.other_ca_key = folder / "other_ca_server.key";
  certificates.self_signed_cert = folder / "self_signed.pem";
  certificates.self_signed_key = folder / "self_signed.key";
  return certificates;
}

int WaitForPort(const std::filesystem::path& port_file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // With an error code, a failed look counts as "not there yet" and the polling goes on instead
    // of throwing.
    std::error_code ignored;
    if (std::filesystem::exists(port_file, ignored)) {
      const std::string text = ReadText(port_file);
      if (text.rfind("error", 0) == 0) throw Error("The stand-in server did not start: " + text);
      // "4711\n" gives 4711; a file that is still empty gives 0, which is no port, so the loop
      // tries again.
      const int port = std::atoi(text.c_str());
      if (port > 0) return port;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // No real port is 0, so the constructors can take it as a timeout; they end the process and
  // throw.
  return 0;
}

}  // namespace standin

namespace {

// The record's Base64 fields, written by the stand-in with the standard alphabet.
std::string FromBase64(const std::string& text) {
  std::optional<std::string> bytes = Base64Decode(text);
  // Throwing keeps a damaged record from passing as a request with an empty head or body.
  if (!bytes) throw Error("stand-in record with invalid Base64: " + text);
  return *bytes;
}

}  // namespace

std::string StandinProxy::AccessLogWith(std::string_view text,
                                        std::chrono::milliseconds limit) const {
  // The log is read once before the deadline counts, so even a limit of zero returns its present
  // state. A timeout is not reported: the caller must look for the text in the result.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string log = AccessLog();
  while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = AccessLog();
  }
  return log;
}

void StandinProxy::Hang() { Control("hang"); }
void StandinProxy::Resume() { Control("resume"); }
void StandinProxy::Kill() { Control("kill"); }
void StandinProxy::Restart() { Control("restart"); }

void StandinProxy::Control(const std::string& command) {
  // The number ties an answer to its command. It rises even when a command fails or times out, so
  // a late answer to command 2 cannot pass for command 3. Counting starts at 1, because a missing
  // answer file reads as 0.
  const std::string number = std::to_string(++commands_);
  standin::WriteTextAtomically(control_file_, number + " " + command + "\n");
  const std::filesystem::path done = control_file_.string() + ".done";
  // A restart waits for squid to accept connections again, which may take a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < deadline) {
    // "<number>" when done, "<number> error: <text>" when it failed.
    const std::string text = standin::ReadText(done);
    if (std::atoi(text.c_str()) == commands_) {
      const std::size_t error = text.find(" error: ");
      if (error != std::string::npos) {
        // The offset 7 keeps the blank after the colon: "3 error: no process" is found at 1, and
        // the text from 8 on is " no process", giving "could not kill: no process".
        throw Error("The stand-in proxy could not " + command + ":" + text.substr(error + 7));
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw Error("The stand-in proxy did not " + command + " in time");
}

std::string StandinProxy::SettledAccessLog(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string log = AccessLog();
  // The quiet second starts after the first reading, and again at each change. A log that stays
  // empty settles too, and a limit below one second ends the wait earlier.
  auto unchanged_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - unchanged_since < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string now = AccessLog();
    if (now != log) {
      log = std::move(now);
      unchanged_since = std::chrono::steady_clock::now();
    }
  }
  return log;
}

std::string StandinServer::BaseUrl() const {
  return std::string(options_.tls ? "https" : "http") + "://" + host_ + ":" + std::to_string(port_);
}

std::string StandinServer::Url(std::string_view path_and_query) const {
  return BaseUrl() + std::string(path_and_query);
}

void StandinServer::SetRules(std::string_view rules_json) {
  standin::WriteTextAtomically(folder_ / "rules.json", rules_json);
}

// Each call reads the record from its start, so requests returned before are returned again.
std::vector<RecordedRequest> StandinServer::Requests() const {
  std::vector<RecordedRequest> requests;
  std::string text = standin::ReadText(folder_ / "record.jsonl");
  // The server appends a record while the test may be reading: a last line without its line
  // end is still being written, and becomes a request at the next reading.
  const std::size_t end = text.rfind('\n');
  // For "{"a":1}\n{"b" the last line end is at 7, so 8 characters stay and the unfinished line
  // goes. Without a line end nothing stays.
  text.resize(end == std::string::npos ? 0 : end + 1);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const nlohmann::json entry = nlohmann::json::parse(line);
    RecordedRequest request;
    request.method = entry.at("method").get<std::string>();
    request.target = entry.at("target").get<std::string>();
    request.path = entry.at("path").get<std::string>();
    request.query = entry.at("query").get<std::string>();
    request.version = entry.at("version").get<std::string>();
    request.request_line = entry.at("request_line").get<std::string>();
    request.header_lines = entry.at("header_lines").get<std::vector<std::string>>();
    request.head = FromBase64(entry.at("head_base64").get<std::string>());
    request.body = FromBase64(entry.at("body_base64").get<std::string>());
    request.tls = entry.at("tls").get<bool>();
    request.tls_version = entry.at("tls_version").get<std::string>();
    request.session_reused = entry.at("session_reused").get<bool>();
    request.status = entry.at("status").get<long>();
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace quorlan::test
