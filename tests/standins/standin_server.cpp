// Starts the stand-in HTTPS server for a test, by process id, and reads its request record.
#include "tests/standins/standin_server.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "common/error.h"

namespace quorlan::test {
namespace {

const std::filesystem::path kStandinsDir = QUORLAN_STANDINS_DIR;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteTextAtomically(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw Error("Cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, path);
}

std::string Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;  // padding
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

std::filesystem::path Program(const std::string& name) {
  std::optional<std::filesystem::path> found = platform::FindProgram(name);
  if (!found) throw Error(name + " not found on PATH");
  return *found;
}

// The certificates live as long as the test process.
struct CertificateStore {
  TempDir dir;
  TestCertificates certificates;

  CertificateStore() {
    const std::filesystem::path out = dir.path() / "certs";
    const platform::ProcessOutput made = platform::RunAndCapture(
        Program("sh"), {(kStandinsDir / "make_test_ca.sh").string(), out.string()});
    if (made.exit_code != 0) {
      throw Error("make_test_ca.sh failed with exit code " + std::to_string(made.exit_code));
    }
    certificates.dir = out;
    certificates.ca_file = out / "ca.pem";
    certificates.server_cert = out / "server.pem";
    certificates.server_key = out / "server.key";
    certificates.wrong_host_cert = out / "wrong_host.pem";
    certificates.wrong_host_key = out / "wrong_host.key";
    certificates.other_ca_file = out / "other_ca.pem";
    certificates.other_ca_cert = out / "other_ca_server.pem";
    certificates.other_ca_key = out / "other_ca_server.key";
    certificates.self_signed_cert = out / "self_signed.pem";
    certificates.self_signed_key = out / "self_signed.key";
    setenv("SSL_CERT_FILE", certificates.ca_file.c_str(), 1);
  }
};

}  // namespace

const TestCertificates& TestCa() {
  static CertificateStore store;
  return store.certificates;
}

std::filesystem::path StandinServerScript() { return kStandinsDir / "standin_server.py"; }

StandinServer::StandinServer(StandinOptions options) : options_(std::move(options)) {
  const std::filesystem::path rules = dir_.path() / "rules.json";
  const std::filesystem::path port_file = dir_.path() / "port";
  WriteTextAtomically(rules, options_.rules_json);

  std::vector<std::string> arguments = {
      StandinServerScript().string(),
      "--rules",
      rules.string(),
      "--record",
      (dir_.path() / "record.jsonl").string(),
      "--port-file",
      port_file.string(),
      "--parent-pid",
      std::to_string(platform::CurrentProcessId()),
  };
  if (options_.tls) {
    const TestCertificates& ca = TestCa();
    arguments.insert(arguments.end(),
                     {"--cert", (options_.cert.empty() ? ca.server_cert : options_.cert).string(),
                      "--key", (options_.key.empty() ? ca.server_key : options_.key).string()});
    if (!options_.tls_max_version.empty()) {
      arguments.insert(arguments.end(), {"--tls-max-version", options_.tls_max_version});
    }
  }
  pid_ = platform::StartDetached(Program("python3"), arguments);

  // The server writes its port once it listens; a slow machine may take a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(port_file)) {
      const std::string text = ReadText(port_file);
      if (text.rfind("error", 0) == 0) throw Error("The stand-in server did not start: " + text);
      port_ = std::atoi(text.c_str());
      if (port_ > 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  platform::TerminateProcess(pid_);
  throw Error("The stand-in server did not start");
}

StandinServer::~StandinServer() {
  if (pid_ > 0) platform::TerminateProcess(pid_);
}

std::string StandinServer::BaseUrl() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string StandinServer::Url(std::string_view path_and_query) const {
  return BaseUrl() + std::string(path_and_query);
}

void StandinServer::SetRules(std::string_view rules_json) {
  WriteTextAtomically(dir_.path() / "rules.json", rules_json);
}

std::vector<RecordedRequest> StandinServer::Requests() const {
  std::vector<RecordedRequest> requests;
  std::istringstream lines(ReadText(dir_.path() / "record.jsonl"));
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
    request.head = Base64Decode(entry.at("head_base64").get<std::string>());
    request.body = Base64Decode(entry.at("body_base64").get<std::string>());
    request.tls = entry.at("tls").get<bool>();
    request.tls_version = entry.at("tls_version").get<std::string>();
    request.session_reused = entry.at("session_reused").get<bool>();
    request.status = entry.at("status").get<long>();
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace quorlan::test
