// The backend requests of an export: the task status reports and the data rows, one after
// the other or side by side.
#include "exportagent/row_uploader.h"

#include <exception>
#include <string>

#include "base/text.h"
#include "common/http/http_client.h"
#include "common/http/http_multi.h"
#include "exportagent/agent_log.h"
#include "exportagent/agent_settings.h"
#include "exportagent/csv_row_reader.h"

namespace quorlan::exportagent {

namespace {

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

}  // namespace

RowUploader::RowUploader(const AgentSettings& settings, const std::string& app_version,
                         AgentLog& log)
    : settings_(settings), app_version_(app_version), log_(log) {}

RowUploader::~RowUploader() = default;

void RowUploader::InitializeTls() {
  try {
    tls_sessions_ = std::make_unique<TlsSessionCache>();
  } catch (const std::exception&) {
  }
}

RowCounts RowUploader::SendRows(CsvRowReader& rows, const std::string& Url) {
  RowCounts counts;
  auto count = [&counts](bool accepted) {
    if (accepted) {
      counts.accepted = true;
    } else {
      ++counts.failed;
    }
  };
  std::unique_ptr<ParallelHttpRequests> parallel;
  if (settings_.UploadConnections > 1) {
    parallel = std::make_unique<ParallelHttpRequests>(
        static_cast<std::size_t>(settings_.UploadConnections));
  }
  auto send_row = [&](std::string json) {
    if (!parallel) {
      count(SendJsonToApi(json, Url));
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
      count(JudgeRowOutcome(json, outcome));
      return;
    }
    parallel->Submit(std::move(request), std::move(options),
                     [this, count, json = std::move(json)](HttpOutcome outcome) {
                       count(JudgeRowOutcome(json, outcome));
                     });
  };

  CsvDataRow row;
  try {
    while (rows.Next(row)) {
      if (!row.json) {
        ++counts.failed;  // malformed, logged by the reader
        continue;
      }
      send_row(std::move(*row.json));
    }
    if (parallel) parallel->WaitAll();
  } catch (...) {
    // Rows already on their way are answered and logged before the error goes up, so the log
    // shows the fate of every row that left.
    if (parallel) {
      try {
        parallel->WaitAll();
      } catch (...) {
      }
    }
    throw;
  }
  counts.rows = rows.data_rows();
  return counts;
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
  HttpOutcome outcome;
  try {
    outcome.response = SendHttpRequest(PutRequest(Url, JsonData), RequestOptions(Url));
  } catch (const std::exception&) {
    outcome.error = std::current_exception();
  }
  return JudgeRowOutcome(JsonData, outcome);
}

bool RowUploader::JudgeRowOutcome(const std::string& JsonData, const HttpOutcome& outcome) {
  if (outcome.error || !outcome.response) {
    std::string message = "no reply";
    try {
      if (outcome.error) std::rethrow_exception(outcome.error);
    } catch (const std::exception& error) {
      message = error.what();
    }
    log_.LogError("Exception error while sending data to API: " + message);
    return false;
  }
  const HttpResponse& reply = *outcome.response;
  if (IsSuccess(reply.status_code)) return true;
  log_.LogError("Error sending JSON Data: " + JsonData);
  log_.LogError("Headers: " + LoggedHeaderLines());
  log_.LogError("Error: " + std::to_string(reply.status_code));
  log_.LogError("Response: " + reply.reason);
  return false;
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
  if (tls_session_cache_enabled_) {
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
