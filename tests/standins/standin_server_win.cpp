// Windows (tests under Wine): the stand-in host on the Linux side runs the servers. A Windows
// program under Wine cannot start a Linux program and wait for it, so the test asks the host
// through request files in the spool folder, which it reads through Wine's Z: drive.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "base/error.h"
#include "platform/path_text.h"
#include "tests/standins/standin_files.h"
#include "tests/standins/standin_proxy.h"
#include "tests/standins/standin_server.h"
#include "tests/support/environment.h"

namespace quorlan::test {
namespace {

namespace fs = std::filesystem;

const fs::path kStandinsDir = QUORLAN_STANDINS_DIR;

// How long a server may take to start, or the host to end one.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(15);
// The host renews host.alive every half second; older than this, it is not running.
constexpr double kHostSilenceSeconds = 10.0;

// A Linux path as Wine shows it: "/a/b" is "Z:\a\b".
fs::path WinePath(const std::string& linux_path) {
  return platform::PathFromUtf8("Z:" + linux_path).make_preferred();
}

fs::path Spool() { return WinePath(QUORLAN_STANDIN_SPOOL); }

std::string HostNotRunning(const std::string& what) {
  const std::string spool = QUORLAN_STANDIN_SPOOL;
  const std::string host = std::string(QUORLAN_STANDINS_DIR) + "/standin_host.py";
  return what + ": the stand-in host does not run for " + spool +
         " (ctest starts it; by hand: python3 " + host + " start --spool " + spool +
         "); its log: " + spool + "/host.log";
}

// Whether the host has renewed its clock file lately.
bool HostIsRunning() {
  const std::string beat = standin::ReadText(Spool() / "host.alive");
  if (beat.empty()) return false;
  const double seconds = std::strtod(beat.c_str(), nullptr);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now - seconds < kHostSilenceSeconds;
}

// A name no other test process picks.
std::string NewServerId() {
  static std::mt19937_64 random{std::random_device{}()};
  static int counter = 0;
  char text[40];
  std::snprintf(text, sizeof text, "%016llx-%d", static_cast<unsigned long long>(random()),
                ++counter);
  return text;
}

// Asks the host to end the server and waits until it has; false when it did not answer.
bool StopServer(const std::string& id, const fs::path& folder) {
  if (!HostIsRunning()) return false;  // nobody to answer; the cleanup ends what is left
  try {
    standin::WriteTextAtomically(Spool() / "requests" / (id + ".stop"), "\n");
  } catch (const std::exception&) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  std::error_code ignored;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(folder / "stopped", ignored)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

struct StandinServer::Process {
  std::string id;
};

const TestCertificates& TestCa() {
  static const TestCertificates certificates = [] {
    TestCertificates made = standin::CertificatesIn(Spool() / "certs");
    std::error_code ignored;
    if (!fs::exists(made.ca_file, ignored)) {
      throw Error(HostNotRunning("The test certificates are missing"));
    }
    SetEnv("SSL_CERT_FILE", platform::PathToUtf8(made.ca_file));
    return made;
  }();
  return certificates;
}

std::filesystem::path StandinServerScript() { return kStandinsDir / "standin_server.py"; }

StandinServer::StandinServer(StandinOptions options)
    : options_(std::move(options)), process_(std::make_unique<Process>()), host_("localhost") {
  if (!HostIsRunning()) throw Error(HostNotRunning("No stand-in server"));
  process_->id = NewServerId();
  folder_ = Spool() / "servers" / process_->id;
  fs::create_directories(folder_);
  standin::WriteTextAtomically(folder_ / "rules.json", options_.rules_json);

  nlohmann::json request = {{"tls", options_.tls}, {"base_host", host_}};
  if (options_.tls) {
    const TestCertificates& ca = TestCa();
    request["cert"] = platform::PathToUtf8(options_.cert.empty() ? ca.server_cert : options_.cert);
    request["key"] = platform::PathToUtf8(options_.key.empty() ? ca.server_key : options_.key);
    request["tls_max_version"] = options_.tls_max_version;
  }
  standin::WriteTextAtomically(Spool() / "requests" / (process_->id + ".start"), request.dump());

  try {
    port_ = standin::WaitForPort(folder_ / "port", kStartLimit);
  } catch (...) {
    StopServer(process_->id, folder_);
    throw;
  }
  if (port_ == 0) {
    StopServer(process_->id, folder_);
    throw Error(HostNotRunning("The stand-in server did not start in time"));
  }
}

StandinServer::~StandinServer() {
  if (StopServer(process_->id, folder_)) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Otherwise the folder stays for a look; the host's cleanup ends the server.
}

struct StandinProxy::Process {
  std::string id;
  fs::path folder;
};

StandinProxy::StandinProxy(std::string user, std::string password)
    : process_(std::make_unique<Process>()) {
  if (!HostIsRunning()) throw Error(HostNotRunning("No stand-in proxy"));
  process_->id = NewServerId();
  process_->folder = Spool() / "servers" / process_->id;
  folder_ = process_->folder / "proxy";
  control_file_ = process_->folder / "control";
  fs::create_directories(process_->folder);
  const nlohmann::json request = {{"kind", "proxy"}, {"user", user}, {"password", password}};
  standin::WriteTextAtomically(Spool() / "requests" / (process_->id + ".start"), request.dump());
  try {
    port_ = standin::WaitForPort(process_->folder / "port", kStartLimit);
  } catch (...) {
    StopServer(process_->id, process_->folder);
    throw;
  }
  if (port_ == 0) {
    StopServer(process_->id, process_->folder);
    throw Error(HostNotRunning("The stand-in proxy did not start in time"));
  }
}

StandinProxy::~StandinProxy() {
  if (StopServer(process_->id, process_->folder)) {
    std::error_code ignored;
    fs::remove_all(process_->folder, ignored);
  }
}

std::string StandinProxy::AccessLog() const { return standin::ReadText(folder_ / "access.log"); }

}  // namespace quorlan::test
