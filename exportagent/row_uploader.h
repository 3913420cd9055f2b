// The backend requests of an export: the task status reports and the data rows, one after
// the other or side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorlan {
class TlsSessionCache;
struct HttpOptions;
struct HttpOutcome;
struct HttpRequest;
}  // namespace quorlan

namespace quorlan::exportagent {

class AgentLog;
class AgentSettings;
class CsvRowReader;

// What the rows of one file came to.
struct RowCounts {
  std::int32_t rows = 0;    // data rows of the file
  std::int32_t failed = 0;  // rows not sent, refused, or malformed
  bool accepted = false;    // a row was answered with a 2xx status
};

// Every request is a PUT with the agent's header lines on a connection of its own.
class RowUploader {
 public:
  // `settings` gives the credential, the tenant, the proxy and "UploadConnections" at each
  // request, `app_version` the "x-app-version" value. They and `log` must outlive the object.
  RowUploader(const AgentSettings& settings, const std::string& app_version, AgentLog& log);
  ~RowUploader();
  RowUploader(const RowUploader&) = delete;
  RowUploader& operator=(const RowUploader&) = delete;

  // Sets up the TLS library once, with the session cache of this run; a failure shows later
  // as requests that cannot be sent.
  void InitializeTls();

  // Sends each data row of `rows` to Url. With one connection every row waits for the reply
  // of the one before; with more, rows go out side by side and their replies are judged as
  // they come, exactly as SendJsonToApi judges them. An error of the reader goes up after the
  // rows already on their way are answered and logged.
  RowCounts SendRows(CsvRowReader& rows, const std::string& Url);

  // PUT of a status report; true for a 2xx reply. A request that cannot be sent is logged
  // with its cause and false.
  bool SendTaskStatusToApi(const std::string& Url, const std::string& JsonData);
  // PUT of a data row; true for a 2xx reply; failures logged (never the credential).
  bool SendJsonToApi(const std::string& JsonData, const std::string& Url);

  // Whether requests resume the TLS sessions of earlier ones (on by default); the benchmark
  // measures both ways.
  void SetTlsSessionCacheEnabled(bool enabled) { tls_session_cache_enabled_ = enabled; }

 private:
  // What SendJsonToApi makes of a row's reply or error: true for 2xx, else logged and false.
  bool JudgeRowOutcome(const std::string& JsonData, const HttpOutcome& outcome);
  HttpRequest PutRequest(const std::string& Url, const std::string& JsonData) const;
  HttpOptions RequestOptions(const std::string& Url);
  // Header lines as the "Headers: " log entry shows them (no credential).
  std::string LoggedHeaderLines() const;

  const AgentSettings& settings_;
  const std::string& app_version_;
  AgentLog& log_;
  bool tls_session_cache_enabled_ = true;
  // TLS sessions of this run, resumed by every later request to the same server.
  std::unique_ptr<TlsSessionCache> tls_sessions_;
};

}  // namespace quorlan::exportagent
