// Linux: the test starts the stand-in server itself and ends it by its process id.
#include <cstdlib>
#include <optional>

#include "base/error.h"
#include "platform/process.h"
#include "tests/standins/standin_files.h"
#include "tests/standins/standin_proxy.h"
#include "tests/standins/standin_server.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace quorlan::test {
namespace {

const std::filesystem::path kStandinsDir = QUORLAN_STANDINS_DIR;

std::filesystem::path Program(const std::string& name) {
  std::optional<std::filesystem::path> found = platform::FindProgram(name);
  if (!found) throw Error(name + " not found on PATH");
  return *found;
}

// Making the certificates costs seconds of processor time (six RSA keys), and every test
// program of a build needs the same ones: the first one makes them, in a folder beside the
// final one that is then renamed into place, so the others find the folder whole or not at all.
// A test program that loses that race uses the winner's certificates.
class CertificateStore {
 public:
  CertificateStore() {
    const std::filesystem::path shared = QUORLAN_TEST_CA_DIR;
    if (!std::filesystem::exists(shared)) Make(shared);
    certificates = standin::CertificatesIn(shared);
    SetEnv("SSL_CERT_FILE", certificates.ca_file.string());
  }

  TestCertificates certificates;

 private:
  static void Make(const std::filesystem::path& shared) {
    const std::filesystem::path fresh =
        shared.string() + ".new." + std::to_string(platform::CurrentProcessId());
    std::filesystem::remove_all(fresh);
    const platform::ProcessOutput made = platform::RunAndCapture(
        Program("sh"), {(kStandinsDir / "make_test_ca.sh").string(), fresh.string()});
    if (made.exit_code != 0) {
      std::filesystem::remove_all(fresh);
      throw Error("make_test_ca.sh failed with exit code " + std::to_string(made.exit_code));
    }
    std::error_code error;
    std::filesystem::rename(fresh, shared, error);
    if (error) {
      std::filesystem::remove_all(fresh);
      if (!std::filesystem::exists(shared)) {
        throw Error("The test certificates could not be put in place: " + error.message());
      }
    }
  }
};

}  // namespace

struct StandinServer::Process {
  TempDir dir;
  platform::ProcessId pid = 0;
};

const TestCertificates& TestCa() {
  static CertificateStore store;
  return store.certificates;
}

std::filesystem::path StandinServerScript() { return kStandinsDir / "standin_server.py"; }

StandinServer::StandinServer(StandinOptions options)
    : options_(std::move(options)), process_(std::make_unique<Process>()), host_("127.0.0.1") {
  folder_ = process_->dir.path();
  const std::filesystem::path rules = folder_ / "rules.json";
  const std::filesystem::path port_file = folder_ / "port";
  standin::WriteTextAtomically(rules, options_.rules_json);

  std::vector<std::string> arguments = {
      StandinServerScript().string(),
      "--rules",
      rules.string(),
      "--record",
      (folder_ / "record.jsonl").string(),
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
  process_->pid = platform::StartDetached(Program("python3"), arguments);

  // The server writes its port once it listens; a slow machine may take a few seconds.
  try {
    port_ = standin::WaitForPort(port_file, std::chrono::seconds(30));
  } catch (...) {
    platform::TerminateProcess(process_->pid);
    throw;
  }
  if (port_ == 0) {
    platform::TerminateProcess(process_->pid);
    throw Error("The stand-in server did not start");
  }
}

StandinServer::~StandinServer() {
  if (process_->pid > 0) platform::TerminateProcess(process_->pid);
}

struct StandinProxy::Process {
  TempDir dir;
  platform::ProcessId pid = 0;
};

StandinProxy::StandinProxy(std::string user, std::string password)
    : process_(std::make_unique<Process>()) {
  // squid drops to its own user, which must be able to enter the folder.
  std::filesystem::permissions(process_->dir.path(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_exec);
  folder_ = process_->dir.path() / "proxy";
  const std::filesystem::path port_file = process_->dir.path() / "port";
  control_file_ = process_->dir.path() / "control";
  std::vector<std::string> arguments = {
      (kStandinsDir / "standin_proxy.py").string(),
      "--folder",
      folder_.string(),
      "--port-file",
      port_file.string(),
      "--parent-pid",
      std::to_string(platform::CurrentProcessId()),
  };
  if (!user.empty()) arguments.insert(arguments.end(), {"--user", user, "--password", password});
  process_->pid = platform::StartDetached(Program("python3"), arguments);
  try {
    port_ = standin::WaitForPort(port_file, std::chrono::seconds(30));
  } catch (...) {
    platform::TerminateProcess(process_->pid);
    throw;
  }
  if (port_ == 0) {
    platform::TerminateProcess(process_->pid);
    throw Error("The stand-in proxy (squid) did not start");
  }
}

StandinProxy::~StandinProxy() {
  // squid first, by the id it wrote: ending the script at once leaves it no time to end squid.
  const int squid = std::atoi(standin::ReadText(folder_ / "squid.pid").c_str());
  if (squid > 0) platform::TerminateProcess(squid);
  if (process_->pid > 0) platform::TerminateProcess(process_->pid);
}

std::string StandinProxy::AccessLog() const { return standin::ReadText(folder_ / "access.log"); }

}  // namespace quorlan::test
