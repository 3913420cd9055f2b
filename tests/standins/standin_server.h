// Starts the stand-in HTTPS server (standin_server.py) for a test and reads what it recorded.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace quorlan::test {

// The certificates made by make_test_ca.sh for this test process.
struct TestCertificates {
  std::filesystem::path dir;
  std::filesystem::path ca_file;                  // the test CA, trusted through SSL_CERT_FILE
  std::filesystem::path server_cert, server_key;  // 127.0.0.1 and localhost, by the test CA
  std::filesystem::path wrong_host_cert, wrong_host_key;    // by the test CA, another host name
  std::filesystem::path other_ca_file;                      // a second CA that nobody trusts
  std::filesystem::path other_ca_cert, other_ca_key;        // 127.0.0.1 and localhost, by that CA
  std::filesystem::path self_signed_cert, self_signed_key;  // 127.0.0.1 and localhost
};

// Makes the certificates once per process in a temporary folder (removed at exit) and sets
// SSL_CERT_FILE to the test CA for this process and the children it starts.
const TestCertificates& TestCa();

// The path of standin_server.py, for tests that start it themselves.
std::filesystem::path StandinServerScript();

struct StandinOptions {
  bool tls = true;
  // Certificate and key; empty takes the test CA's server certificate.
  std::filesystem::path cert, key;
  // "1.2" limits the server to TLS 1.2; empty offers the highest version.
  std::string tls_max_version;
  // The rules file's first content (see standin_server.py).
  std::string rules_json = "{}";
};

// One request as the stand-in received it.
struct RecordedRequest {
  std::string method, target, path, query, version;
  std::string request_line;
  std::vector<std::string> header_lines;  // in order, as received
  std::string head;                       // the exact bytes up to and including the empty line
  std::string body;                       // the exact body bytes
  bool tls = false;
  std::string tls_version;
  bool session_reused = false;
  long status = 0;  // the status the stand-in answered with, 0 when none
};

// A running stand-in server on 127.0.0.1 with a port of its own. The destructor ends the
// process by its id; the server also ends by itself when the test process has ended.
class StandinServer {
 public:
  explicit StandinServer(StandinOptions options = {});
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" (or http).
  std::string BaseUrl() const;
  // BaseUrl() + path_and_query, which starts with "/".
  std::string Url(std::string_view path_and_query) const;
  // Replaces the rules; the next request is answered by them.
  void SetRules(std::string_view rules_json);
  // Every request recorded so far, in the order received.
  std::vector<RecordedRequest> Requests() const;
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  StandinOptions options_;
  platform::ProcessId pid_ = 0;
  int port_ = 0;
};

}  // namespace quorlan::test
