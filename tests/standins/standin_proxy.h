// Starts a real HTTP proxy (squid, through standin_proxy.py) on 127.0.0.1 for a test.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quorlan::test {

// A running squid with a configuration of its own, on a port of its own. With a user it wants
// that Basic login; without, none. On Linux the test starts it and the destructor ends it by
// its process id; under Wine the stand-in host runs it, as it runs the stand-in servers.
class StandinProxy {
 public:
  explicit StandinProxy(std::string user = "", std::string password = "");
  ~StandinProxy();
  StandinProxy(const StandinProxy&) = delete;
  StandinProxy& operator=(const StandinProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", without user information.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // squid's access log so far ("... TCP_TUNNEL/200 ... CONNECT localhost:4711 user ...").
  // squid writes a tunnel's line once the tunnel has closed, a moment after the client had
  // its reply: see the two below.
  std::string AccessLog() const;
  // The log once it holds `text`, or as it is after `limit`.
  std::string AccessLogWith(std::string_view text,
                            std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  // The log once it has not changed for a second (at most `limit`): for checking that
  // something is not in it.
  std::string SettledAccessLog(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // A proxy that goes away in the middle of a test. Each returns once squid has done it, and
  // throws quorlan::Error when it could not.
  // squid stops without ending (SIGSTOP): its port still accepts connections, but nothing
  // answers them, nor the tunnels already open.
  void Hang();
  // A hung squid goes on.
  void Resume();
  // squid ends at once (SIGKILL): its port refuses connections, open tunnels break.
  void Kill();
  // squid starts again on the same port after Kill.
  void Restart();

 private:
  // Hands a command to standin_proxy.py and waits until it has been carried out.
  void Control(const std::string& command);

  struct Process;  // the running proxy, as this system runs it
  std::unique_ptr<Process> process_;
  std::filesystem::path folder_;
  // Where standin_proxy.py takes commands: "control" beside its port file.
  std::filesystem::path control_file_;
  int commands_ = 0;
  int port_ = 0;
};

}  // namespace quorlan::test
