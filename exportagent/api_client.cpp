// The backend API: task status reports and one PUT request per CSV data row.

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "base/text.h"
#include "common/http/http_client.h"
#include "common/http/http_multi.h"
#include "exportagent/csv_reader.h"
#include "exportagent/export_service.h"
#include "exportagent/json_writer.h"
#include "exportagent/row_json.h"
#include "platform/local_time.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

namespace {

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string TQorVODurazadeService::GenerateStartStatusJson(const std::string& TaskUuid,
                                                           const std::string& TaskName) {
  JsonObject json;
  json.Add("TASK_NAME", TaskName);
  json.Add("TASK_UUID", TaskUuid);
  json.Add("STATUS_ID", 1);
  return json.ToString();
}

std::string TQorVODurazadeService::GenerateTaskFinishedStatusJson(const std::string& TaskUuid,
                                                                  std::int32_t DatasetsProcessed,
                                                                  std::int32_t DatasetsFailed) {
  NextRun = clock_.Now() + std::chrono::minutes(TaskIntervalInMinutes);
  const auto local = platform::ToLocalDateTime(NextRun);
  NextRunFormatted = StringPrintf("%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month,
                                  local.day, local.hour, local.minute, local.second);
  JsonObject json;
  json.Add("TASK_UUID", TaskUuid);
  json.Add("STATUS_ID", 4);
  json.Add("PROCESSED_RECORDS_ALL", DatasetsProcessed);
  json.Add("PROCESSED_RECORDS_ERRORS", DatasetsFailed);
  json.Add("NEXT_RUN", NextRunFormatted);
  return json.ToString();
}

bool TQorVODurazadeService::CsvToJsonAndSend(const std::string& FilePath, const std::string& Url,
                                             const std::string& TaskUuid,
                                             const std::string& TaskName) {
  std::int32_t failed = 0;
  bool accepted = false;  // a data row was answered with 2xx
  const std::string started = GenerateStartStatusJson(TaskUuid, TaskName);
  const std::filesystem::path path = platform::PathFromUtf8(FilePath);

  // A first pass over the whole file, one row at a time: a damaged file must send nothing,
  // and whether it holds a data row is said before the started report.
  {
    CsvFile check(path);
    CsvRow row;
    while (check.Next(row)) {
    }
    if (check.rows_read() < 2) LogError("CSV file is empty or has no data.");
  }

  // The rows are sent as they are read; only one row (and the requests in flight) is held.
  CsvFile file(path);
  CsvRow header;
  if (file.Next(header)) header = MemberNames(std::move(header));

  if (!SendTaskStatusToApi(TaskStatusApiUrl, started)) {
    LogError("Failed to send Task started status to API, data sending stopped");
    return false;
  }
  LogDebug("Sending exported data to API ...");

  // With more than one connection the rows go out side by side; their replies are judged as
  // they come, exactly as SendJsonToApi judges them.
  std::unique_ptr<ParallelHttpRequests> parallel;
  if (UploadConnections > 1) {
    parallel = std::make_unique<ParallelHttpRequests>(static_cast<std::size_t>(UploadConnections));
  }
  auto send_row = [&](std::string json) {
    if (!parallel) {
      if (SendJsonToApi(json, Url)) {
        accepted = true;
      } else {
        ++failed;
      }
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
      if (JudgeRowOutcome(json, outcome)) accepted = true; else ++failed;
      return;
    }
    parallel->Submit(std::move(request), std::move(options),
                     [this, &accepted, &failed, json = std::move(json)](HttpOutcome outcome) {
                       if (JudgeRowOutcome(json, outcome)) {
                         accepted = true;
                       } else {
                         ++failed;
                       }
                     });
  };

  std::int32_t data_rows = 0;
  CsvRow row;
  try {
    while (file.Next(row)) {
      ++data_rows;
      // The header defines the columns: a row with more fields is malformed and not sent,
      // so that it neither changes the other rows nor stops the export.
      if (row.size() > header.size()) {
        LogError("CSV data row " + std::to_string(data_rows) + " has " +
                 std::to_string(row.size()) + " fields, more than the " +
                 std::to_string(header.size()) + " columns of the header; the row is not sent.");
        ++failed;
        continue;
      }
      send_row(RowJson(header, row, TaskUuid));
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

  SendTaskStatusToApi(TaskStatusApiUrl,
                      GenerateTaskFinishedStatusJson(TaskUuid, data_rows, failed));
  // Only rows the backend accepted count as sent: when every row was refused the export
  // failed, and its file stays for a later cycle.
  return accepted;
}

bool TQorVODurazadeService::SendTaskStatusToApi(const std::string& Url,
                                                const std::string& JsonData) {
  Reply reply;
  try {
    reply = Put(Url, JsonData);
  } catch (const LogFileError&) {
    throw;
  } catch (const ProxyError& error) {
    // The proxy's own line: the admin's fix lies there, not with the backend.
    LogError(error.what());
    return false;
  } catch (const std::exception& error) {
    // Without the cause an unreachable backend or a refused certificate would leave the
    // admin with nothing but "data sending stopped".
    LogError(std::string("Exception error while sending task status to API: ") + error.what());
    return false;
  }
  LogDebug("Sending task status...");
  if (IsSuccess(reply.status)) {
    LogDebug("Task status sent successfully.");
    return true;
  }
  LogError("Failed to send task status. Dataset:" + JsonData);
  LogError("Received status code " + std::to_string(reply.status));
  return false;
}

bool TQorVODurazadeService::SendJsonToApi(const std::string& JsonData, const std::string& Url) {
  HttpOutcome outcome;
  try {
    outcome.response = SendHttpRequest(PutRequest(Url, JsonData), RequestOptions(Url));
  } catch (const std::exception&) {
    outcome.error = std::current_exception();
  }
  return JudgeRowOutcome(JsonData, outcome);
}

bool TQorVODurazadeService::JudgeRowOutcome(const std::string& JsonData,
                                            const HttpOutcome& outcome) {
  if (outcome.error || !outcome.response) {
    std::string message = "no reply";
    try {
      if (outcome.error) std::rethrow_exception(outcome.error);
    } catch (const std::exception& error) {
      message = error.what();
    }
    LogError("Exception error while sending data to API: " + message);
    return false;
  }
  const HttpResponse& reply = *outcome.response;
  if (IsSuccess(reply.status_code)) return true;
  LogError("Error sending JSON Data: " + JsonData);
  LogError("Headers: " + LoggedHeaderLines());
  LogError("Error: " + std::to_string(reply.status_code));
  LogError("Response: " + reply.reason);
  return false;
}

TQorVODurazadeService::Reply TQorVODurazadeService::Put(const std::string& Url,
                                                        const std::string& JsonData) {
  const HttpResponse response = SendHttpRequest(PutRequest(Url, JsonData), RequestOptions(Url));
  return {response.status_code, response.reason};
}

HttpRequest TQorVODurazadeService::PutRequest(const std::string& Url,
                                              const std::string& JsonData) const {
  HttpRequest request;
  request.method = "PUT";
  request.url = Url;
  request.header_lines = {
      "Host: " + HostHeaderValue(Url),
      "Content-Type: application/json",
      "Authorization: Basic " + Base64Encode(Username + ":" + Password),
      "x-tenant-id: " + std::to_string(TenantId),
      "x-tenant-uuid: " + TenantUuid,
      "x-app-version: " + AppVersion,
      "Content-Length: " + std::to_string(JsonData.size()),
      "Connection: close",
  };
  request.body = JsonData;
  return request;
}

HttpOptions TQorVODurazadeService::RequestOptions(const std::string& Url) {
  HttpOptions options = AgentHttpOptions(Url);
  options.proxy = proxy_;
  if (tls_session_cache_enabled_) {
    // Every request still opens its own connection, but after the first handshake with a
    // server the later ones resume its TLS session.
    if (!tls_sessions_) tls_sessions_ = std::make_unique<TlsSessionCache>();
    options.session_cache = tls_sessions_.get();
  }
  return options;
}

std::string TQorVODurazadeService::LoggedHeaderLines() const {
  // The request's own header lines minus Host, Content-Length and Authorization: the
  // credential never goes into the log.
  return "Content-Type: application/json\r\n"
         "x-tenant-id: " +
         std::to_string(TenantId) +
         "\r\n"
         "x-tenant-uuid: " +
         TenantUuid +
         "\r\n"
         "x-app-version: " +
         AppVersion +
         "\r\n"
         "Connection: close\r\n";
}

}  // namespace quorlan::exportagent
