// Starts the stand-in HTTPS server (standin_server.py) for a test and reads what it recorded.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan::test {

// The certificates made by make_test_ca.sh for this test process.
struct TestCertificates {
  std::filesystem::path dir;
  std::filesystem::path ca_file;  // the test CA, trusted through SSL_CERT_FILE
  // Signed by the test CA for 127.0.0.1, localhost and alias.localhost (a second name of the
  // loopback address, which the HTTP client resolves by itself).
  std::filesystem::path server_cert, server_key;
  std::filesystem::path wrong_host_cert, wrong_host_key;    // by the test CA, another host name
  std::filesystem::path other_ca_file;                      // a second CA that nobody trusts
  std::filesystem::path other_ca_cert, other_ca_key;        // the same names, by that CA
  std::filesystem::path self_signed_cert, self_signed_key;  // the same names, self-signed
};

// Makes the certificates once per process in a temporary folder (removed at exit) and sets
// SSL_CERT_FILE to the test CA for this process and the children it starts. On Windows the
// stand-in host has made them (in its spool folder, read through Wine's Z: drive).
const TestCertificates& TestCa();

// The path of standin_server.py (a path of the Linux side), for tests that start it themselves.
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

// A running stand-in server on 127.0.0.1 with a port of its own. On Linux the test starts it
// and the destructor ends it by its process id; the server also ends by itself when the test
// process has ended. On Windows (tests under Wine) the stand-in host (standin_host.py) runs it
// on request and the destructor asks the host to end it; the host's cleanup ends whatever a
// crashed test left.
class StandinServer {
 public:
  explicit StandinServer(StandinOptions options = {});
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  int port() const { return port_; }
  // The host name of the URLs: "127.0.0.1"; "localhost" on Windows, where the system's TLS
  // refuses an IP address as the name to check (both name the server on its certificate).
  const std::string& host() const { return host_; }
  // "https://<host>:<port>" (or http).
  std::string BaseUrl() const;
  // BaseUrl() + path_and_query, which starts with "/".
  std::string Url(std::string_view path_and_query) const;
  // Replaces the rules; the next request is answered by them. Paths in the rules ("dir",
  // "body_file") may be paths of the test's own system.
  void SetRules(std::string_view rules_json);
  // Every request recorded so far, in the order received.
  std::vector<RecordedRequest> Requests() const;
  // The folder of the server's rules and record.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Process;  // the running server, as this system runs it
  StandinOptions options_;
  std::unique_ptr<Process> process_;
  std::filesystem::path folder_;
  std::string host_;
  int port_ = 0;
};

}  // namespace quorlan::test
