// The backend requests of an export: the task status reports and the data rows, one after
// the other or side by side.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quorlan {
class Clock;
class TlsSessionCache;
struct HttpOptions;
struct HttpOutcome;
struct HttpRequest;
}  // namespace quorlan

namespace quorlan::exportagent {

class AgentLog;
class AgentSettings;
class AgentState;
class CsvRowReader;

// What the rows of one file came to.
struct RowCounts {
  std::int32_t rows = 0;        // data rows of the file
  std::int32_t failed = 0;      // rows not sent, refused, malformed, or not tried
  std::int32_t unanswered = 0;  // rows that got no HTTP answer at all (counted in failed)
  std::int32_t not_tried = 0;   // rows left unsent when a dead connection stopped the upload
  bool accepted = false;        // a row was answered with a 2xx status
};

// A connection that answers nothing ends the upload of a file: when rows in a row get no HTTP
// answer (no connection, a time-out, TLS, a proxy that fails the tunnel), the remaining rows are
// not sent after kNoAnswerRows of them, or once kNoAnswerTime has passed since the last answer
// with at least two of them, whichever comes first. One lost row never ends an upload; a dead
// network ends it within about a minute: a hung proxy holds the row under way for the 60 s
// stall bound and fails the next within the 3 s connect time-out.
inline constexpr std::int32_t kNoAnswerRows = 5;
inline constexpr std::chrono::seconds kNoAnswerTime{30};

// Counts the rows in a row without an answer, and says when they end the upload.
class NoAnswerBound {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // `start`: the time of the last answer before the rows (the started report's).
  explicit NoAnswerBound(TimePoint start) : last_answer_(start) {}
  // A row got an HTTP answer, whatever its status.
  void Answered(TimePoint now);
  // A row got none; true when this ends the upload (from then on, every time).
  bool NoAnswer(TimePoint now);
  // Why the upload ended, for its log line; empty while it goes on.
  const std::string& reason() const { return reason_; }

 private:
  TimePoint last_answer_;
  std::int32_t in_a_row_ = 0;
  std::string reason_;
};

// Whether a request resumes the TLS session of an earlier one to the same server. The agent
// resumes; the benchmark measures full handshakes too.
enum class TlsResumption { kResume, kFullHandshake };

// Every request is a PUT with the agent's header lines on a connection of its own.
class RowUploader {
 public:
  // `settings` gives the credential, the tenant, the proxy and "UploadConnections" at each
  // request, `app_version` the "x-app-version" value, `clock` the time of the no-answer bound.
  // `settings`, `log` and `clock` must outlive the object. With kResume the TLS library is set
  // up here, with the session cache of this run; a failure shows later as requests that cannot
  // be sent.
  RowUploader(const AgentSettings& settings, std::string app_version, AgentLog& log, Clock& clock,
              TlsResumption tls_resumption = TlsResumption::kResume);
  ~RowUploader();
  RowUploader(const RowUploader&) = delete;
  RowUploader& operator=(const RowUploader&) = delete;

  // Sends each data row of `rows` to Url. With one connection every row waits for the reply
  // of the one before; with more, rows go out side by side and their replies are judged as
  // they come, exactly as SendJsonToApi judges them. When NoAnswerBound ends the upload, no
  // further row is sent, the rows on their way are answered and logged, and one Error line
  // says why and how many rows were not tried (they count as failed). An error of the reader
  // goes up after the rows already on their way are answered and logged.
  RowCounts SendRows(CsvRowReader& rows, const std::string& Url);
  // SendRows tells `state` (which must outlive the object) of every row request that failed as
  // it is judged, by its HTTP status or its lack of one; nullptr: nobody.
  void ReportFailedRowsTo(AgentState* state) { state_ = state; }

  // PUT of a status report; true for a 2xx reply. A request that cannot be sent is logged
  // with its cause and false.
  bool SendTaskStatusToApi(const std::string& Url, const std::string& JsonData);
  // PUT of a data row; true for a 2xx reply; failures logged (never the credential).
  bool SendJsonToApi(const std::string& JsonData, const std::string& Url);

 private:
  enum class RowFate { kAccepted, kRefused, kNoAnswer };
  // A failed row for the state, by its kind (AgentState::RowFailed).
  void ReportFailedRow(const std::string& kind) const;
  // What SendJsonToApi makes of a row's reply or error: accepted for 2xx, else logged; a
  // request that got no HTTP answer at all is told apart from one the server refused.
  RowFate JudgeRowOutcome(const std::string& JsonData, const HttpOutcome& outcome);
  // One row's PUT on its own: its reply, or the error that sending it raised.
  HttpOutcome SendRow(const std::string& JsonData, const std::string& Url);
  HttpRequest PutRequest(const std::string& Url, const std::string& JsonData) const;
  HttpOptions RequestOptions(const std::string& Url);
  // Header lines as the "Headers: " log entry shows them (no credential).
  std::string LoggedHeaderLines() const;

  const AgentSettings& settings_;
  const std::string app_version_;
  AgentLog& log_;
  Clock& clock_;
  const TlsResumption tls_resumption_;
  // TLS sessions of this run, resumed by every later request to the same server.
  std::unique_ptr<TlsSessionCache> tls_sessions_;
  AgentState* state_ = nullptr;
};

}  // namespace quorlan::exportagent
