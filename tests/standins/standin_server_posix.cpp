// Linux: the test starts the stand-in server itself and ends it by its process id.
#include <optional>

#include "common/error.h"
#include "platform/process.h"
#include "tests/standins/standin_files.h"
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
    certificates = standin::CertificatesIn(out);
    SetEnv("SSL_CERT_FILE", certificates.ca_file.string());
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

}  // namespace quorlan::test
