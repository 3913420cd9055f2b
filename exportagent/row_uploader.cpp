// The backend requests of an export: the task status reports and the data rows, one after
// the other or side by side.
#include "exportagent/row_uploader.h"

#include <exception>
#include <string>
#include <utility>

#include "base/text.h"
#include "common/clock.h"
#include "common/http/http_client.h"
#include "common/http/http_multi.h"
#include "exportagent/agent_log.h"
#include "exportagent/agent_settings.h"
#include "exportagent/agent_state.h"
#include "exportagent/csv_row_reader.h"

namespace quorlan::exportagent {

namespace {

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// How a failed row request ended, as the state counts it: the HTTP status of its reply, or
// none.
std::string FailureKind(const HttpOutcome& outcome) {
  if (!outcome.error && outcome.response) return std::to_string(outcome.response->status_code);
  return kNoResponse;
}

// Thrown by a row's completion to leave ParallelHttpRequests::Submit without its row once the
// bound has ended the upload.
struct StopSending {};

}  // namespace

void NoAnswerBound::Answered(TimePoint now) {
  if (!reason_.empty()) return;
  in_a_row_ = 0;
  last_answer_ = now;
}

bool NoAnswerBound::NoAnswer(TimePoint now) {
  if (!reason_.empty()) return true;
  ++in_a_row_;
  const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - last_answer_);
  if (in_a_row_ >= kNoAnswerRows) {
    reason_ = std::to_string(in_a_row_) + " rows in a row got no answer from the API";
  } else if (in_a_row_ >= 2 && silent >= kNoAnswerTime) {
    reason_ = "no answer from the API for " + std::to_string(silent.count()) + " s (" +
              std::to_string(in_a_row_) + " rows in a row)";
  }
  return !reason_.empty();
}

RowUploader::RowUploader(const AgentSettings& settings, std::string app_version, AgentLog& log,
                         Clock& clock, TlsResumption tls_resumption)
    : settings_(settings),
      app_version_(std::move(app_version)),
      log_(log),
      clock_(clock),
      tls_resumption_(tls_resumption) {
  if (tls_resumption_ != TlsResumption::kResume) return;
  try {
    tls_sessions_ = std::make_unique<TlsSessionCache>();
  } catch (const std::exception&) {
    // Made again at the first request, whose failure is then logged as that request's.
  }
}

RowUploader::~RowUploader() = default;

RowCounts RowUploader::SendRows(CsvRowReader& rows, const std::string& Url) {
  RowCounts counts;
  NoAnswerBound bound(clock_.Now());
  // Rows are still being read and sent; after the last one has left, the bound ends nothing.
  bool sending = true;
  bool stopped = false;
  std::int32_t judged = 0;  // rows whose fate is known, the malformed ones included
  // Counts a judged row; true when the bound ends the upload with it.
  auto count = [&](RowFate fate, const HttpOutcome& outcome) {
    ++judged;
    if (fate == RowFate::kAccepted) {
      counts.accepted = true;
    } else {
      ++counts.failed;
      ReportFailedRow(FailureKind(outcome));
    }
    if (fate == RowFate::kNoAnswer) {
      ++counts.unanswered;
      return bound.NoAnswer(clock_.Now());
    }
    bound.Answered(clock_.Now());
    return false;
  };
  std::unique_ptr<ParallelHttpRequests> parallel;
  if (settings_.UploadConnections > 1) {
    parallel = std::make_unique<ParallelHttpRequests>(
        static_cast<std::size_t>(settings_.UploadConnections));
  }
  auto send_row = [&](std::string json) {
    if (!parallel) {
      const HttpOutcome outcome = SendRow(json, Url);
      if (count(JudgeRowOutcome(json, outcome), outcome)) stopped = true;
      return;
    }
    HttpRequest request;
    HttpOptions options;
    try {
      request = PutRequest(Url, json);
      options = RequestOptions(Url);
    } catch (const std::exception&) {
      // A URL that cannot be read fails the row as it fails a row sent on its own.
      HttpOutcome outcome;
      outcome.error = std::current_exception();
      count(JudgeRowOutcome(json, outcome), outcome);
      return;
    }
    try {
      parallel->Submit(
          std::move(request), std::move(options), [&, json = std::move(json)](HttpOutcome outcome) {
            if (count(JudgeRowOutcome(json, outcome), outcome) && sending && !stopped) {
              stopped = true;
              throw StopSending();
            }
          });
    } catch (const StopSending&) {
      // The row in hand did not leave (unless its own completion ended the upload); the rows
      // on their way are answered below.
    }
  };

  CsvDataRow row;
  std::int32_t read = 0;
  try {
    while (!stopped && rows.Next(row)) {
      ++read;
      if (!row.json) {
        ++counts.failed;  // malformed, logged by the reader
        ++judged;
        continue;
      }
      send_row(std::move(*row.json));
    }
    sending = false;
    if (parallel) parallel->WaitAll();
  } catch (...) {
    // Rows already on their way are answered and logged before the error goes up, so the log
    // shows the fate of every row that left.
    sending = false;
    if (parallel) {
      try {
        parallel->WaitAll();
      } catch (...) {
      }
    }
    throw;
  }
  if (stopped) {
    // Every row that left has been judged by now: the row read but not sent, and every row
    // after it.
    counts.not_tried = read - judged;
    while (rows.Skip()) ++counts.not_tried;
  }
  counts.rows = rows.data_rows();
  if (counts.not_tried > 0) {
    counts.failed += counts.not_tried;
    log_.LogError("Data sending stopped: " + bound.reason() + "; " +
                  std::to_string(counts.not_tried) + " of " + std::to_string(counts.rows) +
                  " rows were not tried.");
  }
  return counts;
}

void RowUploader::ReportFailedRow(const std::string& kind) const {
  if (state_) state_->RowFailed(kind);
}

bool RowUploader::SendTaskStatusToApi(const std::string& Url, const std::string& JsonData) {
  HttpResponse reply;
  try {
    reply = SendHttpRequest(PutRequest(Url, JsonData), RequestOptions(Url));
  } catch (const LogFileError&) {
    throw;
  } catch (const ProxyError& error) {
    // The proxy's own line: the admin's fix lies there, not with the backend.
    log_.LogError(error.what());
    return false;
  } catch (const std::exception& error) {
    // Without the cause an unreachable backend or a refused certificate would leave the
    // admin with nothing but "data sending stopped".
    log_.LogError(std::string("Exception error while sending task status to API: ") + error.what());
    return false;
  }
  log_.LogDebug("Sending task status...");
  if (IsSuccess(reply.status_code)) {
    log_.LogDebug("Task status sent successfully.");
    return true;
  }
  log_.LogError("Failed to send task status. Dataset:" + JsonData);
  log_.LogError("Received status code " + std::to_string(reply.status_code));
  return false;
}

bool RowUploader::SendJsonToApi(const std::string& JsonData, const std::string& Url) {
  return JudgeRowOutcome(JsonData, SendRow(JsonData, Url)) == RowFate::kAccepted;
}

HttpOutcome RowUploader::SendRow(const std::string& JsonData, const std::string& Url) {
  HttpOutcome outcome;
  try {
    outcome.response = SendHttpRequest(PutRequest(Url, JsonData), RequestOptions(Url));
  } catch (const std::exception&) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

RowUploader::RowFate RowUploader::JudgeRowOutcome(const std::string& JsonData,
                                                  const HttpOutcome& outcome) {
  if (outcome.error || !outcome.response) {
    std::string message = "no reply";
    // HttpLevelError: something answered, but not as HTTP allows (or the URL was refused
    // before any connection). Every other error means no HTTP answer came at all.
    RowFate fate = RowFate::kNoAnswer;
    try {
      if (outcome.error) std::rethrow_exception(outcome.error);
    } catch (const HttpLevelError& error) {
      message = error.what();
      fate = RowFate::kRefused;
    } catch (const std::exception& error) {
      message = error.what();
    }
    log_.LogError("Exception error while sending data to API: " + message);
    return fate;
  }
  const HttpResponse& reply = *outcome.response;
  if (IsSuccess(reply.status_code)) return RowFate::kAccepted;
  log_.LogError("Error sending JSON Data: " + JsonData);
  log_.LogError("Headers: " + LoggedHeaderLines());
  log_.LogError("Error: " + std::to_string(reply.status_code));
  log_.LogError("Response: " + reply.reason);
  return RowFate::kRefused;
}

HttpRequest RowUploader::PutRequest(const std::string& Url, const std::string& JsonData) const {
  HttpRequest request;
  request.method = "PUT";
  request.url = Url;
  request.header_lines = {
      "Host: " + HostHeaderValue(Url),
      "Content-Type: application/json",
      "Authorization: Basic " + Base64Encode(settings_.Username + ":" + settings_.Password),
      "x-tenant-id: " + std::to_string(settings_.TenantId),
      "x-tenant-uuid: " + settings_.TenantUuid,
      "x-app-version: " + app_version_,
      "Content-Length: " + std::to_string(JsonData.size()),
      "Connection: close",
  };
  request.body = JsonData;
  return request;
}

HttpOptions RowUploader::RequestOptions(const std::string& Url) {
  HttpOptions options = AgentHttpOptions(Url);
  options.proxy = settings_.proxy();
  if (tls_resumption_ == TlsResumption::kResume) {
    // Every request still opens its own connection, but after the first handshake with a
    // server the later ones resume its TLS session.
    if (!tls_sessions_) tls_sessions_ = std::make_unique<TlsSessionCache>();
    options.session_cache = tls_sessions_.get();
  }
  return options;
}

std::string RowUploader::LoggedHeaderLines() const {
  // The request's own header lines minus Host, Content-Length and Authorization: the
  // credential never goes into the log.
  return "Content-Type: application/json\r\n"
         "x-tenant-id: " +
         std::to_string(settings_.TenantId) +
         "\r\n"
         "x-tenant-uuid: " +
         settings_.TenantUuid +
         "\r\n"
         "x-app-version: " +
         app_version_ +
         "\r\n"
         "Connection: close\r\n";
}

}  // namespace quorlan::exportagent
