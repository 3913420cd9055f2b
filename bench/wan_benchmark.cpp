// The export agent's throughput across a modelled wide-area network, and its peak memory.
//
// The real agent executable uploads a generated CSV through a delaying TCP proxy to a fast
// HTTPS backend, with 1, 4 and 8 upload connections, at 0 ms and at a 30 ms round trip; a
// plain sequential libcurl loop through the same proxy is the anchor. With 1 and 8 connections
// the agent also goes through a real HTTP proxy (squid with a Basic login, on the agent's side
// of the modelled distance, as in a company network), next to the same runs direct. The peak
// resident memory of the agent is measured for 10,000 and 1,000,000 rows. Linux only. Prints a
// Markdown table.
//
//   exportagent_wan_benchmark [--quick] [--rtt-ms N] [--rows-lan N] [--rows-wan N] [--rounds N]
//     --quick leaves out the 1,000,000-row run (most of the time: about 40 minutes here).
//     --memory-only runs only the peak-memory part.
//     Each rate is the median of --rounds runs (3), interleaved with the other configurations.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_backend.h"
#include "bench/delay_proxy.h"
#include "platform/process.h"
#include "tests/standins/standin_proxy.h"
#include "tests/standins/standin_server.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorlan::bench::BenchBackend;
using quorlan::bench::DelayProxy;
namespace agent_test = quorlan::exportagent::test;

std::string RowName(long i) {
  char name[32];
  std::snprintf(name, sizeof name, "user%07ld", i);
  return name;
}

// A users export as the script writes it: four columns, one quoted.
fs::path GenerateCsv(const fs::path& folder, long rows) {
  const fs::path path = folder / ("users-" + std::to_string(rows) + ".csv");
  std::ofstream out(path, std::ios::binary);
  out << "SamAccountName,Mail,Enabled,DistinguishedName\r\n";
  for (long i = 0; i < rows; ++i) {
    const std::string name = RowName(i);
    out << name << ',' << name << "@example.com,True,\"CN=" << name
        << ",OU=Staff,DC=example,DC=local\"\r\n";
  }
  return path;
}

struct AgentRun {
  bool ok = false;
  double rows_per_second = 0;
  double seconds = 0;
  long rows = 0;
  long peak_rss_kib = 0;
};

// VmHWM of a running process, in KiB; 0 when it cannot be read.
long PeakRssKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs the agent for one cycle: until the backend has the finished report, then ends it.
AgentRun RunAgent(const fs::path& agent, BenchBackend& backend, std::chrono::seconds timeout) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string program = agent.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  AgentRun run;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto task = backend.WaitForFinished(timeout);
  // The agent's own peak, read while it still runs: the peak that wait4 reports would include
  // the export script it ran (the stand-in copies the CSV file).
  run.peak_rss_kib = PeakRssKib(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!task) {
    std::fprintf(stderr, "the agent sent no finished report within %lld s\n",
                 static_cast<long long>(timeout.count()));
    return run;
  }
  run.rows = task->rows;
  run.seconds = std::chrono::duration<double>(task->finished - task->started).count();
  run.rows_per_second = static_cast<double>(task->rows) / run.seconds;
  run.ok = task->finished_body.find("\"PROCESSED_RECORDS_ERRORS\" : 0") != std::string::npos;
  if (!run.ok) std::fprintf(stderr, "rows failed: %s\n", task->finished_body.c_str());
  return run;
}

// The anchor: one PUT per row, each on a new connection that resumes the TLS session, one
// after the other, with the agent's header lines.
double AnchorRowsPerSecond(const std::string& base_url, long rows, const fs::path& ca_file) {
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  CURL* easy = curl_easy_init();
  const std::string url = base_url + "/v2/hollwick/users?fields=EDIT_TIME";
  const std::string host = base_url.substr(base_url.find("://") + 3);
  const auto start = std::chrono::steady_clock::now();
  long ok = 0;
  for (long i = 0; i < rows; ++i) {
    const std::string name = RowName(i);
    const std::string body = "{ \"SAMACCOUNTNAME\" : \"" + name + "\", \"MAIL\" : \"" + name +
                             "@example.com\", \"ENABLED\" : \"True\", \"DISTINGUISHEDNAME\" : "
                             "\"CN=" +
                             name +
                             ",OU=Staff,DC=example,DC=local\", \"TASK_UUID\" : "
                             "\"BENCH\" }";
    curl_slist* headers = nullptr;
    for (const std::string& line :
         {"Host: " + host, std::string("Content-Type: application/json"),
          std::string("Authorization: Basic YmVuY2g6YmVuY2g="), std::string("x-tenant-id: 1"),
          std::string("x-tenant-uuid: bench"), std::string("x-app-version: 1.0.0.0"),
          "Content-Length: " + std::to_string(body.size()), std::string("Connection: close"),
          std::string("Accept:"), std::string("Expect:")}) {
      headers = curl_slist_append(headers, line.c_str());
    }
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = 0;
    if (curl_easy_perform(easy) == CURLE_OK &&
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200) {
      ++ok;
    }
    curl_slist_free_all(headers);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_easy_cleanup(easy);
  curl_share_cleanup(share);
  if (ok != rows) std::fprintf(stderr, "anchor: %ld of %ld rows failed\n", rows - ok, rows);
  return static_cast<double>(ok) / seconds;
}

struct Setup {
  agent_test::AgentProgramData* data;
  agent_test::PowershellStandin* powershell;
  // The agent, copied into an installation root of its own: its QuorlanHollwick.ini names the
  // proxy.
  fs::path agent;
  fs::path root_ini;
};

// The installation root's [Network] section: the proxy with its login, or none.
void WriteNetwork(const Setup& setup, const quorlan::test::StandinProxy* proxy) {
  std::ofstream out(setup.root_ini, std::ios::binary | std::ios::trunc);
  out << "[Network]\r\n";
  if (proxy != nullptr) {
    out << "Proxy=" << proxy->Url() << "\r\nProxyUser=bench\r\nProxyPassword=bench-proxy\r\n";
  } else {
    out << "Proxy=direct\r\n";
  }
}

void WriteConfig(const Setup& setup, const std::string& api_url, int connections,
                 const fs::path& csv) {
  agent_test::WriteIni(agent_test::CorvelIniPath(setup.data->path()),
                       {{"Auth",
                         {{"Username", "bench"},
                          {"Password", "bench"},
                          {"x-tenant-id", "1"},
                          {"x-tenant-uuid", "bench"},
                          {"api-url", api_url + "/v2"}}},
                        {"Param",
                         {{"ClientName", "Bench"},
                          {"TaskInterval", "60"},
                          {"UsersTransferEnabled", "1"},
                          {"ComputersTransferEnabled", "0"},
                          {"UploadConnections", std::to_string(connections)}}}});
  setup.powershell->Set("users.ps1", "CsvFile", agent_test::PathText(csv));
}

std::string Rate(double rows_per_second) {
  char text[32];
  std::snprintf(text, sizeof text, rows_per_second < 100 ? "%.1f" : "%.0f", rows_per_second);
  return text;
}

std::string Mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // The agent is ended while the backend may still write to one of its connections: that
  // write must fail, not end the benchmark.
  quorlan::platform::IgnoreBrokenPipes();
  bool quick = false;
  bool memory_only = false;
  int rtt_ms = 30;
  long rows_lan = 3000;
  long rows_wan = 400;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--memory-only") {
      memory_only = true;
    } else if (arg == "--rtt-ms" && i + 1 < argc) {
      rtt_ms = std::atoi(argv[++i]);
    } else if (arg == "--rows-lan" && i + 1 < argc) {
      rows_lan = std::atol(argv[++i]);
    } else if (arg == "--rows-wan" && i + 1 < argc) {
      rows_wan = std::atol(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--memory-only] [--rtt-ms N] [--rows-lan N] [--rows-wan N] "
                   "[--rounds N]\n",
                   argv[0]);
      return 2;
    }
  }
  const auto& certificates = quorlan::test::TestCa();  // SSL_CERT_FILE for the agent too
  curl_global_init(CURL_GLOBAL_DEFAULT);
  quorlan::test::TempDir work;
  agent_test::AgentProgramData data;
  agent_test::PowershellStandin powershell(work.path() / "bin");
  agent_test::ScopedEnv path("PATH", agent_test::PathWithFirst(powershell.folder()));
  const fs::path agent_folder = work.path() / "root" / "modules" / "QuorlanCorvel";
  fs::create_directories(agent_folder);
  fs::copy_file(AGENT_EXE, agent_folder / "QuorlanCorvel.exe");
  const Setup setup{&data, &powershell, agent_folder / "QuorlanCorvel.exe",
                    work.path() / "root" / "QuorlanHollwick.ini"};
  WriteNetwork(setup, nullptr);
  BenchBackend backend(certificates.server_cert, certificates.server_key);
  // squid, started once; each agent run opens a tunnel per row through it.
  quorlan::test::StandinProxy squid("bench", "bench-proxy");

  std::printf("Preparing the CSV files...\n");
  std::fflush(stdout);
  const fs::path csv_lan = GenerateCsv(work.path(), rows_lan);
  const fs::path csv_wan = GenerateCsv(work.path(), rows_wan);

  // rows/s by (round trip, connections); 0 connections is the anchor, negative connections
  // the agent through squid. The machine is shared: each configuration runs `rounds` times,
  // interleaved with the others, and the median counts.
  std::map<std::pair<int, int>, std::vector<double>> samples;
  for (const int rtt : {0, rtt_ms}) {
    if (memory_only) break;
    const long rows = rtt == 0 ? rows_lan : rows_wan;
    const fs::path& csv = rtt == 0 ? csv_lan : csv_wan;
    const auto timeout = std::chrono::seconds(60 + rows * (rtt + 5) * 4 / 1000);
    for (int round = 0; round < rounds; ++round) {
      {
        DelayProxy proxy(backend.port(), std::chrono::milliseconds(rtt));
        const std::string url = "https://127.0.0.1:" + std::to_string(proxy.port());
        samples[{rtt, 0}].push_back(AnchorRowsPerSecond(url, rows, certificates.ca_file));
        std::printf("%d ms, libcurl loop: %s rows/s\n", rtt,
                    Rate(samples[{rtt, 0}].back()).c_str());
        std::fflush(stdout);
      }
      for (const int configuration : {1, -1, 4, 8, -8}) {
        const int connections = std::abs(configuration);
        const bool through_squid = configuration < 0;
        DelayProxy proxy(backend.port(), std::chrono::milliseconds(rtt));
        WriteConfig(setup, "https://127.0.0.1:" + std::to_string(proxy.port()), connections, csv);
        WriteNetwork(setup, through_squid ? &squid : nullptr);
        const AgentRun run = RunAgent(setup.agent, backend, timeout);
        if (!run.ok || run.rows != rows) {
          std::fprintf(stderr, "agent run failed (%d ms, %d connections%s, %ld rows)\n", rtt,
                       connections, through_squid ? ", through squid" : "", run.rows);
          return 1;
        }
        samples[{rtt, configuration}].push_back(run.rows_per_second);
        std::printf("%d ms, agent with %d connection(s)%s: %s rows/s\n", rtt, connections,
                    through_squid ? " through squid" : "", Rate(run.rows_per_second).c_str());
        std::fflush(stdout);
      }
    }
  }
  std::map<std::pair<int, int>, double> rates;
  for (auto& [key, values] : samples) {
    std::sort(values.begin(), values.end());
    rates[key] = values[values.size() / 2];
  }

  // Peak memory: straight to the backend, the fastest way through the rows.
  struct MemoryRow {
    long rows;
    int connections;
    std::uintmax_t file_bytes;
    AgentRun run;
  };
  std::vector<MemoryRow> memory;
  std::vector<long> sizes = {10000};
  if (!quick) sizes.push_back(1000000);
  for (const long rows : sizes) {
    const fs::path csv = GenerateCsv(work.path(), rows);
    for (const int connections : {1, 8}) {
      if (rows > 10000 && connections == 1) continue;  // hours at one row after the other
      WriteConfig(setup, "https://127.0.0.1:" + std::to_string(backend.port()), connections, csv);
      WriteNetwork(setup, nullptr);
      const AgentRun run = RunAgent(setup.agent, backend, std::chrono::seconds(60 + rows / 100));
      if (!run.ok || run.rows != rows) {
        std::fprintf(stderr, "agent run failed (%ld rows, %d connections)\n", rows, connections);
        return 1;
      }
      memory.push_back({rows, connections, fs::file_size(csv), run});
      std::printf("%ld rows, %d connection(s): peak RSS %s, %s rows/s\n", rows, connections,
                  Mib(run.peak_rss_kib).c_str(), Rate(run.rows_per_second).c_str());
      std::fflush(stdout);
    }
    fs::remove(csv);
  }

  if (!memory_only) {
    std::printf("\nRates: median of %d runs; %ld rows at 0 ms, %ld rows at %d ms.\n", rounds,
                rows_lan, rows_wan, rtt_ms);
    std::printf(
        "\n| Round trip | libcurl loop (anchor) | agent, 1 connection | 4 connections | "
        "8 connections |\n|---|---|---|---|---|\n");
    for (const int rtt : {0, rtt_ms}) {
      const double anchor = rates[{rtt, 0}];
      const double one = rates[{rtt, 1}];
      std::printf(
          "| %d ms | %s rows/s | %s rows/s (%.2f× the anchor) | %s rows/s (%.1f× 1) | "
          "%s rows/s (%.1f× 1) |\n",
          rtt, Rate(anchor).c_str(), Rate(one).c_str(), one / anchor, Rate(rates[{rtt, 4}]).c_str(),
          rates[{rtt, 4}] / one, Rate(rates[{rtt, 8}]).c_str(), rates[{rtt, 8}] / one);
    }
    // Time for the same rows through squid against direct (goal: at most 1.1× direct).
    std::printf(
        "\n| Round trip | Connections | direct | through squid | time through squid / direct |\n"
        "|---|---|---|---|---|\n");
    for (const int rtt : {0, rtt_ms}) {
      for (const int connections : {1, 8}) {
        const double direct = rates[{rtt, connections}];
        const double proxied = rates[{rtt, -connections}];
        std::printf("| %d ms | %d | %s rows/s | %s rows/s | %.2f× |\n", rtt, connections,
                    Rate(direct).c_str(), Rate(proxied).c_str(), direct / proxied);
      }
    }
  }
  std::printf(
      "\n| Rows | CSV file | Connections | Agent peak RSS | Upload rate (no delay) |\n"
      "|---|---|---|---|---|\n");
  for (const MemoryRow& row : memory) {
    std::printf("| %ld | %.1f MB | %d | %s | %s rows/s |\n", row.rows,
                static_cast<double>(row.file_bytes) / 1e6, row.connections,
                Mib(row.run.peak_rss_kib).c_str(), Rate(row.run.rows_per_second).c_str());
  }
  curl_global_cleanup();
  return 0;
}
