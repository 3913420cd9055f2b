// Rows per second of a CSV upload to the stand-in backend, with and without TLS session reuse.
//
// Every row is its own PUT on its own connection either way; the cache only lets the later
// connections resume the first one's TLS session instead of a full handshake.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "exportagent/export_service.h"
#include "tests/standins/standin_server.h"
#include "tests/support/temp_dir.h"

namespace {

using quorlan::exportagent::TQorVODurazadeService;

constexpr int kRows = 2000;

// Rows per second by (TLS version, cache on).
std::map<std::pair<int, bool>, double> g_rows_per_second;

struct Backend {
  explicit Backend(int tls_version) {
    quorlan::test::TestCa();
    quorlan::test::StandinOptions options;
    options.rules_json = R"({"default": {"status": 200}})";
    // This sets the highest version the server accepts; 12 stands for 1.2, any other value selects
    // 1.3.
    options.tls_max_version = tls_version == 12 ? "1.2" : "1.3";
    server = std::make_unique<quorlan::test::StandinServer>(options);
    std::string csv = "SamAccountName,Mail,Enabled,DistinguishedName\r\n";
    for (int i = 0; i < kRows; ++i) {
      const std::string name = "user" + std::to_string(i);
      // The last column is quoted because it contains commas itself; unquoted, the row would have
      // more than its four columns.
      csv += name + "," + name + "@example.com,True,\"CN=" + name +
             ",OU=Staff,DC=example,DC=local\"\r\n";
    }
    csv_path = (folder.path() / "users.csv").string();
    std::FILE* file = std::fopen(csv_path.c_str(), "wb");
    std::fwrite(csv.data(), 1, csv.size(), file);
    std::fclose(file);
  }
  // Declared first and therefore destroyed last, after the server.
  quorlan::test::TempDir folder;
  std::unique_ptr<quorlan::test::StandinServer> server;
  std::string csv_path;
};

// Builds a backend at the first request for its version and keeps it until the program ends. Both
// cache settings thus meet the same server and file, and start-up stays outside the measured time.
Backend& TheBackend(int tls_version) {
  static std::map<int, std::unique_ptr<Backend>> backends;
  auto& backend = backends[tls_version];
  if (!backend) backend = std::make_unique<Backend>(tls_version);
  return *backend;
}

// The first argument switches the session cache, the second is the TLS version.
void BM_UploadCsv(benchmark::State& state) {
  const bool cache = state.range(0) != 0;
  const int tls_version = static_cast<int>(state.range(1));
  Backend& backend = TheBackend(tls_version);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Each iteration builds its own service object, so its construction and settings are part of
    // the measured time.
    TQorVODurazadeService agent(quorlan::RealClock(), {},
                                cache ? quorlan::exportagent::TlsResumption::kResume
                                      : quorlan::exportagent::TlsResumption::kFullHandshake);
    agent.settings().Username = "bench";
    agent.settings().Password = "bench";
    agent.AppVersion = "1.0.0.0";
    agent.settings().TaskStatusApiUrl = backend.server->Url("/v2/hollwick/tasks?fields=EDIT_TIME");
    const bool sent = agent.CsvToJsonAndSend(
        backend.csv_path, backend.server->Url("/v2/hollwick/users?fields=EDIT_TIME"), "BENCH",
        "Bench Benutzer");
    if (!sent) state.SkipWithError("the upload failed");
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // Kept apart from the library's counters so that main() can compare runs: 2000 rows in 4 seconds
  // are stored as 500.
  g_rows_per_second[{tls_version, cache}] =
      static_cast<double>(kRows) * static_cast<double>(state.iterations()) / elapsed.count();
  // The library divides this total by the run's time, which UseRealTime() below makes wall-clock
  // time; CPU time would leave out the waiting on the network.
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.SetLabel(std::string(tls_version == 12 ? "TLS 1.2, " : "TLS 1.3, ") +
                 (cache ? "TLS session cache" : "full handshake per row"));
}

}  // namespace

// The product gives four runs, each cache setting with each TLS version. One iteration is enough,
// as it already uploads kRows rows.
BENCHMARK(BM_UploadCsv)
    ->ArgNames({"cache", "tls"})
    ->ArgsProduct({{0, 1}, {12, 13}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Written out instead of using the library's ready-made main, because the comparison needs the
// results of all runs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const int tls_version : {12, 13}) {
    const auto without = g_rows_per_second.find({tls_version, false});
    const auto with = g_rows_per_second.find({tls_version, true});
    // A filter on the command line can leave out one half of a pair; then there is nothing to
    // compare.
    if (without == g_rows_per_second.end() || with == g_rows_per_second.end()) continue;
    // Subtracting 10 turns 12 into the 2 of "TLS 1.2". Rates of 500 without and 1000 with the
    // cache print as 2.00x.
    std::printf(
        "TLS 1.%d, %d rows, one PUT per row on its own connection: %.1f rows/s with full "
        "handshakes, %.1f rows/s with the TLS session cache (%.2fx)\n",
        tls_version - 10, kRows, without->second, with->second, with->second / without->second);
  }
  benchmark::Shutdown();
  return 0;
}
