// The backend API client against the stand-in backend over HTTPS with the test CA.
#include "exportagent/row_uploader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/error.h"
#include "base/text.h"
#include "exportagent/export_service.h"
#include "platform/local_time.h"
#include "tests/standins/standin_server.h"
#include "tests/support/exportagent/agent_test_support.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace quorlan::exportagent {
namespace {

namespace fs = std::filesystem;
using quorlan::test::RecordedRequest;
using quorlan::test::StandinServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr char kTasks[] = "/v2/hollwick/tasks";
constexpr char kUsers[] = "/v2/hollwick/users";
constexpr char kQuery[] = "?fields=EDIT_TIME";

class ApiClient : public ::testing::Test {
 protected:
  ApiClient() {
    quorlan::test::TestCa();  // trusts the test CA (SSL_CERT_FILE)
    agent_.InitializeLogger(agent_.GetLogFilePath());
    agent_.settings().Username = "api-user";
    agent_.settings().Password = "p\xC3\xA4ss:word";
    agent_.settings().TenantId = 7;
    agent_.settings().TenantUuid = "11111111-2222-3333-4444-555555555555";
    agent_.AppVersion = "1.2.3.4";
    agent_.settings().ApiUrl = server_.Url("/v2");
    agent_.settings().TaskStatusApiUrl = server_.Url(std::string(kTasks) + kQuery);
    agent_.settings().UsersApiUrl = server_.Url(std::string(kUsers) + kQuery);
    agent_.settings().TaskIntervalInMinutes = 60;
  }

  std::string WriteCsv(const std::string& content) {
    const auto path = files_.path() / "export.csv";
    quorlan::test::WriteFileBytes(path, content);
    return test::PathText(path);
  }
  bool Upload(const std::string& csv) {
    return agent_.CsvToJsonAndSend(WriteCsv(csv), agent_.settings().UsersApiUrl, "TASK-U",
                                   "Example Benutzer");
  }
  std::vector<std::string> Log() {
    agent_.log().EventLogger->SetActive(false);
    return test::LogEntries(test::CorvelLogPath(data_.path()));
  }
  std::vector<std::string> Bodies() {
    std::vector<std::string> bodies;
    for (const auto& request : server_.Requests()) bodies.push_back(request.body);
    return bodies;
  }
  std::string Finished(int all, int errors) {
    const auto local = platform::ToLocalDateTime(clock_.Now() + std::chrono::minutes(60));
    return StringPrintf(
        "{ \"TASK_UUID\" : \"TASK-U\", \"STATUS_ID\" : 4, \"PROCESSED_RECORDS_ALL\" : %d, "
        "\"PROCESSED_RECORDS_ERRORS\" : %d, \"NEXT_RUN\" : \"%04d-%02d-%02d %02d:%02d:%02d\" }",
        all, errors, local.year, local.month, local.day, local.hour, local.minute, local.second);
  }
  static constexpr char kStarted[] =
      "{ \"TASK_NAME\" : \"Example Benutzer\", \"TASK_UUID\" : \"TASK-U\", \"STATUS_ID\" : 1 }";

  test::AgentProgramData data_;
  quorlan::test::TempDir files_;
  quorlan::test::FakeClock clock_;
  StandinServer server_{test::BackendOptions()};
  TQorVODurazadeService agent_{clock_};
  // The requests on their own, with the agent's settings and log.
  RowUploader uploader_{agent_.settings(), "1.2.3.4", agent_.log(), clock_};
};

TEST_F(ApiClient, RowRequestBytesHeaderOrderIncluded) {
  const std::string body = "{ \"MAIL\" : \"a/b\", \"TASK_UUID\" : \"T\" }";
  EXPECT_TRUE(uploader_.SendJsonToApi(body, agent_.settings().UsersApiUrl));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Base64 of the UTF-8 bytes of "api-user:päss:word".
  EXPECT_EQ(requests[0].head,
            "PUT /v2/hollwick/users?fields=EDIT_TIME HTTP/1.1\r\n"
            "Host: " +
                server_.host() + ":" + std::to_string(server_.port()) +
                "\r\n"
                "Content-Type: application/json\r\n"
                "Authorization: Basic YXBpLXVzZXI6cMOkc3M6d29yZA==\r\n"
                "x-tenant-id: 7\r\n"
                "x-tenant-uuid: 11111111-2222-3333-4444-555555555555\r\n"
                "x-app-version: 1.2.3.4\r\n"
                "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Connection: close\r\n"
                "\r\n");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_TRUE(requests[0].tls);
  EXPECT_TRUE(Log().empty());  // a 2xx row logs nothing
}

TEST_F(ApiClient, EmptyPasswordAndNonNumericTenant) {
  agent_.settings().Username = "user";
  agent_.settings().Password = "";
  agent_.settings().TenantId = 0;  // what "abc" reads as
  EXPECT_TRUE(uploader_.SendTaskStatusToApi(agent_.settings().TaskStatusApiUrl, "{}"));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].header_lines, ::testing::Contains("Authorization: Basic dXNlcjo="));
  EXPECT_THAT(requests[0].header_lines, ::testing::Contains("x-tenant-id: 0"));
}

TEST_F(ApiClient, UploadSendsBothReportsAroundTheRows) {
  EXPECT_TRUE(Upload("\xEF\xBB\xBFSamAccountName,Mail\r\njdoe,j@example.com\r\nasmith,\r\n"));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].request_line, "PUT /v2/hollwick/tasks?fields=EDIT_TIME HTTP/1.1");
  EXPECT_EQ(requests[1].request_line, "PUT /v2/hollwick/users?fields=EDIT_TIME HTTP/1.1");
  EXPECT_EQ(requests[2].request_line, "PUT /v2/hollwick/users?fields=EDIT_TIME HTTP/1.1");
  EXPECT_EQ(requests[3].request_line, "PUT /v2/hollwick/tasks?fields=EDIT_TIME HTTP/1.1");
  EXPECT_THAT(Bodies(),
              ElementsAre(kStarted,
                          "{ \"SAMACCOUNTNAME\" : \"jdoe\", \"MAIL\" : \"j@example.com\", "
                          "\"TASK_UUID\" : \"TASK-U\" }",
                          "{ \"SAMACCOUNTNAME\" : \"asmith\", \"MAIL\" : \"\", "
                          "\"TASK_UUID\" : \"TASK-U\" }",
                          Finished(2, 0)));
  // Both reports carry the same eight header lines as the rows.
  for (const auto& request : requests) {
    ASSERT_EQ(request.header_lines.size(), 8u);
    EXPECT_EQ(request.header_lines[0],
              "Host: " + server_.host() + ":" + std::to_string(server_.port()));
    EXPECT_EQ(request.header_lines[1], "Content-Type: application/json");
    EXPECT_EQ(request.header_lines[3], "x-tenant-id: 7");
    EXPECT_EQ(request.header_lines[6], "Content-Length: " + std::to_string(request.body.size()));
    EXPECT_EQ(request.header_lines[7], "Connection: close");
  }
  EXPECT_EQ(agent_.NextRun, clock_.Now() + std::chrono::minutes(60));
  EXPECT_THAT(Log(),
              ElementsAre("Debug|Sending task status...", "Debug|Task status sent successfully.",
                          "Debug|Sending exported data to API ...", "Debug|Sending task status...",
                          "Debug|Task status sent successfully."));
}

struct RowCase {
  const char* name;
  std::string csv;
  std::vector<std::string> rows;  // expected row bodies
};

class RowBodies : public ApiClient, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowBodies, AsSent) {
  EXPECT_TRUE(Upload(GetParam().csv));
  auto bodies = Bodies();
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(bodies.begin() + 1, bodies.end() - 1), GetParam().rows)
      << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RowBodies,
    ::testing::Values(
        RowCase{"quoted line break sent as \\r\\n",
                "Name,Note\n\"a\",\"line one\nline two\"\n",
                {"{ \"NAME\" : \"a\", \"NOTE\" : \"line one\\r\\nline two\", \"TASK_UUID\" : "
                 "\"TASK-U\" }"}},
        RowCase{"doubled quote, slash unescaped, backslash",
                "Name,Dn\n\"say \"\"hi\"\"\",CN=x/y\\z\n",
                {"{ \"NAME\" : \"say \\\"hi\\\"\", \"DN\" : \"CN=x/y\\\\z\", \"TASK_UUID\" : "
                 "\"TASK-U\" }"}},
        RowCase{"control characters as \\u00XX",
                std::string("Name\nA\x01"
                            "B\x1F\t\n"),
                {"{ \"NAME\" : \"A\\u0001B\\u001F\\t\", \"TASK_UUID\" : \"TASK-U\" }"}},
        RowCase{"short row padded with empty strings",
                "a,b,c\n1\n",
                {"{ \"A\" : \"1\", \"B\" : \"\", \"C\" : \"\", \"TASK_UUID\" : \"TASK-U\" }"}},
        RowCase{"a row with more fields than the header is not sent, the others unchanged",
                "a\n1,2\n3\n",
                {"{ \"A\" : \"3\", \"TASK_UUID\" : \"TASK-U\" }"}},
        RowCase{"only a-z raised, numbers stay strings",
                "m\xC3\xBCller,count,Enabled\nx,5,True\n",
                {"{ \"M\xC3\xBCLLER\" : \"x\", \"COUNT\" : \"5\", \"ENABLED\" : \"True\", "
                 "\"TASK_UUID\" : \"TASK-U\" }"}},
        RowCase{
            "BOM before a quoted header cell removed",
            "\xEF\xBB\xBF\"SamAccountName\",\"Mail\"\r\n\"jdoe\",\"j@x\"\r\n",
            {"{ \"SAMACCOUNTNAME\" : \"jdoe\", \"MAIL\" : \"j@x\", \"TASK_UUID\" : \"TASK-U\" }"}}),
    [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

TEST_F(ApiClient, RowsWithMoreFieldsThanTheHeaderAreCountedAsFailed) {
  EXPECT_TRUE(Upload("a,b\n1,2,3,4\n5,6\n7,8,9\n"));
  EXPECT_THAT(Bodies(),
              ElementsAre(kStarted, "{ \"A\" : \"5\", \"B\" : \"6\", \"TASK_UUID\" : \"TASK-U\" }",
                          Finished(3, 2)));
  EXPECT_THAT(Log(), IsSupersetOf({"Error|CSV data row 1 has 4 fields, more than the 2 columns "
                                   "of the header; the row is not sent.",
                                   "Error|CSV data row 3 has 3 fields, more than the 2 columns "
                                   "of the header; the row is not sent."}));
}

TEST_F(ApiClient, HeaderWithTwoEmptyNamesIsADuplicateAndNoFinishedReport) {
  try {
    Upload("a,,\n1,2,3\n");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Duplicate object member: \"\"");
  }
  EXPECT_THAT(Bodies(), ElementsAre(kStarted));
}

TEST_F(ApiClient, ColumnNamedTaskUuidIsADuplicate) {
  EXPECT_THROW(Upload("Name,task_uuid\nx,y\n"), Error);
}

TEST_F(ApiClient, HeaderOnlyFileSendsBothReportsAndFails) {
  EXPECT_FALSE(Upload("SamAccountName,Mail\r\n"));
  EXPECT_THAT(Bodies(), ElementsAre(kStarted, Finished(0, 0)));
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Error|CSV file is empty or has no data.");
}

TEST_F(ApiClient, EveryRowRefusedIsAFailedExportWithTheCounts) {
  server_.SetRules(test::BackendRules(R"({"path": "/v2/hollwick/users", "status": 500,
                                   "reason": "Internal Server Error"})"));
  EXPECT_FALSE(Upload("Mail\nx@example.com\ny@example.com\n"));
  EXPECT_THAT(Bodies(), ElementsAre(kStarted, ::testing::_, ::testing::_, Finished(2, 2)));
  const auto log = Log();
  const std::string headers =
      "Error|Headers: Content-Type: application/json\r\nx-tenant-id: 7\r\n"
      "x-tenant-uuid: 11111111-2222-3333-4444-555555555555\r\nx-app-version: 1.2.3.4\r\n"
      "Connection: close\r\n";
  EXPECT_THAT(log,
              ElementsAre("Debug|Sending task status...", "Debug|Task status sent successfully.",
                          "Debug|Sending exported data to API ...",
                          "Error|Error sending JSON Data: { \"MAIL\" : \"x@example.com\", "
                          "\"TASK_UUID\" : \"TASK-U\" }",
                          headers, "Error|Error: 500", "Error|Response: Internal Server Error",
                          "Error|Error sending JSON Data: { \"MAIL\" : \"y@example.com\", "
                          "\"TASK_UUID\" : \"TASK-U\" }",
                          headers, "Error|Error: 500", "Error|Response: Internal Server Error",
                          "Debug|Sending task status...", "Debug|Task status sent successfully."));
  // The credential is never written to the log.
  EXPECT_THAT(quorlan::test::ReadFileBytes(test::CorvelLogPath(data_.path())),
              Not(HasSubstr("Authorization")));
  EXPECT_THAT(quorlan::test::ReadFileBytes(test::CorvelLogPath(data_.path())),
              Not(HasSubstr("YXBpLXVzZXI6")));
}

// A generated export of some size, with what the reader must keep: a byte order mark, quoted
// line breaks and separators, doubled quotes, short rows, UTF-8, and one over-long row.
std::string GeneratedExport(int rows) {
  std::string csv = "\xEF\xBB\xBFSamAccountName,Mail,Description,Enabled\r\n";
  for (int i = 0; i < rows; ++i) {
    const std::string name = StringPrintf("user-%04d", i);
    if (i % 97 == 13) {
      csv += name + ",short\r\n";
    } else if (i == rows / 2) {
      csv += name + ",a,b,c,d\r\n";
    } else {
      csv += name + "," + name + "@example.com,\"Zeile 1\nZeile \"\"2\"\", B\xC3\xBCro\",True\r\n";
    }
  }
  return csv;
}

std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST_F(ApiClient, ParallelUploadSendsTheSameRowsAndTheSameFinishedReport) {
  const int rows = 1200;
  server_.SetRules(test::BackendRules(
      R"({"path": "/v2/hollwick/users", "body_contains": "user-0700", "status": 500})"));
  const std::string csv = GeneratedExport(rows);
  std::map<int, std::vector<std::string>> row_bodies;
  std::map<int, std::vector<std::string>> reports;
  for (const int connections : {1, 4}) {
    const std::size_t before = server_.Requests().size();
    agent_.settings().UploadConnections = connections;
    EXPECT_TRUE(Upload(csv)) << connections;
    const auto requests = server_.Requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      (requests[i].path == kTasks ? reports : row_bodies)[connections].push_back(requests[i].body);
    }
    // The started report before every row, the finished one after the last reply.
    ASSERT_GE(requests.size() - before, 2u);
    EXPECT_EQ(requests[before].body, kStarted);
    EXPECT_EQ(requests.back().body, Finished(rows, 2)) << connections;
  }
  EXPECT_EQ(row_bodies[1].size(), static_cast<std::size_t>(rows - 1));
  EXPECT_EQ(Sorted(row_bodies[4]), Sorted(row_bodies[1]));
  EXPECT_EQ(reports[4], reports[1]);
  EXPECT_THAT(row_bodies[1],
              ::testing::Contains("{ \"SAMACCOUNTNAME\" : \"user-0013\", \"MAIL\" : \"short\", "
                                  "\"DESCRIPTION\" : \"\", \"ENABLED\" : \"\", \"TASK_UUID\" : "
                                  "\"TASK-U\" }"));
  EXPECT_THAT(row_bodies[1],
              ::testing::Contains("{ \"SAMACCOUNTNAME\" : \"user-0001\", \"MAIL\" : "
                                  "\"user-0001@example.com\", \"DESCRIPTION\" : \"Zeile "
                                  "1\\r\\nZeile \\\"2\\\", B\xC3\xBCro\", \"ENABLED\" : \"True\", "
                                  "\"TASK_UUID\" : \"TASK-U\" }"));
  // Each run logged the refused row and the over-long one the same way.
  const auto log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Error|Error: 500"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "Error|CSV data row 601 has 5 fields, more than the 4 columns of the "
                       "header; the row is not sent."),
            2);
}

TEST_F(ApiClient, RefusedRowsAmongParallelOnesAreCountedAndLogged) {
  server_.SetRules(test::BackendRules(R"(
      {"path": "/v2/hollwick/users", "body_contains": "row-07", "status": 500,
       "reason": "Internal Server Error"},
      {"path": "/v2/hollwick/users", "body_contains": "row-12", "close": true})"));
  agent_.settings().UploadConnections = 4;
  std::string csv = "Name\r\n";
  for (int i = 1; i <= 20; ++i) csv += StringPrintf("row-%02d\r\n", i);
  EXPECT_TRUE(Upload(csv));
  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 22u);
  EXPECT_EQ(bodies.front(), kStarted);
  EXPECT_EQ(bodies.back(), Finished(20, 2));
  const auto log = Log();
  const std::string refused =
      "Error|Error sending JSON Data: { \"NAME\" : \"row-07\", "
      "\"TASK_UUID\" : \"TASK-U\" }";
  const auto at = std::find(log.begin(), log.end(), refused);
  ASSERT_NE(at, log.end());
  ASSERT_GE(log.end() - at, 4);
  EXPECT_THAT(std::vector<std::string>(at + 1, at + 4),
              ElementsAre(::testing::StartsWith("Error|Headers: Content-Type: application/json"),
                          "Error|Error: 500", "Error|Response: Internal Server Error"));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& entry) {
                            return entry.rfind("Error|Exception error while sending data to API: ",
                                               0) == 0;
                          }),
            1);
  EXPECT_EQ(log.back(), "Debug|Task status sent successfully.");
}

TEST_F(ApiClient, EveryParallelRowRefusedIsAFailedExport) {
  server_.SetRules(test::BackendRules(R"({"path": "/v2/hollwick/users", "status": 403})"));
  agent_.settings().UploadConnections = 8;
  EXPECT_FALSE(Upload("Mail\na@x\nb@x\nc@x\n"));
  EXPECT_EQ(Bodies().back(), Finished(3, 3));
}

TEST_F(ApiClient, StartedReportRefusedStopsTheUpload) {
  server_.SetRules(test::BackendRules(R"({"path": "/v2/hollwick/tasks", "status": 403,
                                   "reason": "Forbidden"})"));
  EXPECT_FALSE(Upload("Mail\nx@example.com\n"));
  EXPECT_THAT(Bodies(), ElementsAre(kStarted));
  EXPECT_THAT(Log(),
              ElementsAre("Debug|Sending task status...",
                          std::string("Error|Failed to send task status. Dataset:") + kStarted,
                          "Error|Received status code 403",
                          "Error|Failed to send Task started status to API, data sending "
                          "stopped"));
}

TEST_F(ApiClient, StartedReportNotSentAtAllLogsItsCauseAndStops) {
  server_.SetRules(test::BackendRules(R"({"path": "/v2/hollwick/tasks", "close": true})"));
  EXPECT_FALSE(Upload("Mail\nx@example.com\n"));
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_THAT(
      Log(),
      ElementsAre(::testing::StartsWith("Error|Exception error while sending task status to API: "),
                  "Error|Failed to send Task started status to API, data sending "
                  "stopped"));
}

TEST_F(ApiClient, RowThatCannotBeSentIsCountedAndTheNextFollows) {
  server_.SetRules(test::BackendRules(R"({"path": "/v2/hollwick/users", "close": true})"));
  EXPECT_FALSE(Upload("Mail\nx@example.com\ny@example.com\n"));
  const auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[3], Finished(2, 2));
  int exceptions = 0;
  for (const auto& entry : Log()) {
    if (entry.rfind("Error|Exception error while sending data to API: ", 0) == 0) ++exceptions;
  }
  EXPECT_EQ(exceptions, 2);
}

TEST_F(ApiClient, StatusReportAnswered204OrRedirectedIsSuccess) {
  server_.SetRules(test::BackendRules(R"(
      {"path": "/v2/hollwick/tasks", "redirect": "/v2/moved/tasks?fields=EDIT_TIME"},
      {"path": "/v2/moved/tasks", "status": 204})"));
  EXPECT_TRUE(uploader_.SendTaskStatusToApi(agent_.settings().TaskStatusApiUrl, kStarted));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].request_line, "PUT /v2/moved/tasks?fields=EDIT_TIME HTTP/1.1");
  EXPECT_EQ(requests[1].body, kStarted);
  EXPECT_THAT(requests[1].header_lines,
              ::testing::Contains(::testing::StartsWith("Authorization: ")));
}

TEST_F(ApiClient, UntrustedOrWrongHostCertificateFailsTheRequest) {
  for (const auto& [cert, key] :
       {std::pair{quorlan::test::TestCa().other_ca_cert, quorlan::test::TestCa().other_ca_key},
        std::pair{quorlan::test::TestCa().wrong_host_cert, quorlan::test::TestCa().wrong_host_key},
        std::pair{quorlan::test::TestCa().self_signed_cert,
                  quorlan::test::TestCa().self_signed_key}}) {
    quorlan::test::StandinOptions options;
    options.cert = cert;
    options.key = key;
    StandinServer untrusted(options);
    EXPECT_FALSE(
        uploader_.SendJsonToApi("{}", untrusted.Url("/v2/hollwick/users?fields=EDIT_TIME")));
    EXPECT_FALSE(uploader_.SendTaskStatusToApi(untrusted.Url("/v2/hollwick/tasks"), "{}"));
    EXPECT_TRUE(untrusted.Requests().empty()) << cert;
  }
  // Each certificate failure is logged with its cause, for rows and for status reports.
  const auto log = Log();
  ASSERT_EQ(log.size(), 6u);
  for (std::size_t i = 0; i < log.size(); i += 2) {
    EXPECT_THAT(log[i], ::testing::StartsWith("Error|Exception error while sending data to API: "));
    EXPECT_THAT(log[i + 1],
                ::testing::StartsWith("Error|Exception error while sending task status to API: "));
  }
}

TEST_F(ApiClient, LaterRequestsResumeTheTlsSession) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's Schannel resumes no TLS session";
#endif
  EXPECT_TRUE(Upload("Mail\na@x\nb@x\nc@x\n"));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].session_reused) << "request " << i;
  }
}

TEST_F(ApiClient, WithoutTheCacheEveryRequestHandshakes) {
  RowUploader uploader(agent_.settings(), "1.2.3.4", agent_.log(), clock_,
                       TlsResumption::kFullHandshake);
  EXPECT_TRUE(uploader.SendTaskStatusToApi(agent_.settings().TaskStatusApiUrl, kStarted));
  EXPECT_TRUE(uploader.SendJsonToApi("{ \"MAIL\" : \"a@x\" }", agent_.settings().UsersApiUrl));
  EXPECT_TRUE(uploader.SendJsonToApi("{ \"MAIL\" : \"b@x\" }", agent_.settings().UsersApiUrl));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_FALSE(request.session_reused);
}

TEST_F(ApiClient, EmptyApiUrlFailsAsAnUploadFailure) {
  // LoadPaths with an empty "api-url" gives URLs that are a path alone.
  agent_.settings().TaskStatusApiUrl = "/hollwick/tasks?fields=EDIT_TIME";
  EXPECT_FALSE(agent_.CsvToJsonAndSend(WriteCsv("Mail\na@x\n"), "/hollwick/users?fields=EDIT_TIME",
                                       "TASK-U", "Example Benutzer"));
  EXPECT_FALSE(uploader_.SendJsonToApi("{}", "/hollwick/users?fields=EDIT_TIME"));
  const auto log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_THAT(log[0],
              ::testing::StartsWith("Error|Exception error while sending task status to API: "));
  EXPECT_EQ(log[1], "Error|Failed to send Task started status to API, data sending stopped");
  EXPECT_THAT(log[2], ::testing::StartsWith("Error|Exception error while sending data to API: "));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ApiClient, PlainHttpOnlyWhenTheUrlSaysSo) {
  quorlan::test::StandinOptions options = test::BackendOptions();
  options.tls = false;
  StandinServer plain(options);
  ASSERT_EQ(plain.BaseUrl().rfind("http://", 0), 0u);
  EXPECT_TRUE(uploader_.SendJsonToApi("{}", plain.Url("/v2/hollwick/users?fields=EDIT_TIME")));
  ASSERT_EQ(plain.Requests().size(), 1u);
  EXPECT_FALSE(plain.Requests()[0].tls);
}

TEST_F(ApiClient, UnreadableFileIsAnErrorBeforeAnyRequest) {
  EXPECT_THROW(agent_.CsvToJsonAndSend(test::PathText(files_.path() / "missing.csv"),
                                       agent_.settings().UsersApiUrl, "TASK-U", "Example Benutzer"),
               Error);
  EXPECT_TRUE(server_.Requests().empty());
}

// Rows "row-01" to "row-<count>" under the column Name.
std::string NamedRows(int count) {
  std::string csv = "Name\r\n";
  for (int i = 1; i <= count; ++i) csv += StringPrintf("row-%02d\r\n", i);
  return csv;
}

// Backend rules that close the connection without a reply (no HTTP answer at all) for each
// of the rows named.
std::string ClosedRows(const std::vector<int>& rows) {
  std::string rules;
  for (const int row : rows) {
    if (!rules.empty()) rules += ", ";
    rules += StringPrintf(
        R"({"path": "/v2/hollwick/users", "body_contains": "\"row-%02d\"", "close": true})", row);
  }
  return rules;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> rows;
  for (int i = first; i <= last; ++i) rows.push_back(i);
  return rows;
}

int RowRequests(const std::vector<RecordedRequest>& requests) {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                        [](const auto& r) { return r.path == kUsers; }));
}

struct NoAnswerStep {
  int seconds;    // since the started report's answer
  bool answered;  // the row got an HTTP answer (any status)
};

struct NoAnswerBoundCase {
  const char* name;
  std::vector<NoAnswerStep> steps;
  int stops_at;  // index of the step that ends the upload; -1 for none
  const char* reason;
};

class NoAnswerBoundTable : public ::testing::TestWithParam<NoAnswerBoundCase> {};

TEST_P(NoAnswerBoundTable, EndsTheUploadWhereItShould) {
  const auto start = std::chrono::system_clock::time_point(std::chrono::hours(1000));
  NoAnswerBound bound(start);
  int stopped = -1;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const NoAnswerStep& step = GetParam().steps[i];
    const auto now = start + std::chrono::seconds(step.seconds);
    if (step.answered) {
      bound.Answered(now);
    } else if (bound.NoAnswer(now) && stopped < 0) {
      stopped = static_cast<int>(i);
    }
  }
  EXPECT_EQ(stopped, GetParam().stops_at) << GetParam().name;
  EXPECT_EQ(bound.reason(), GetParam().reason) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoAnswerBoundTable,
    ::testing::Values(
        NoAnswerBoundCase{
            "a lost row among answered ones", {{1, true}, {61, false}, {62, true}}, -1, ""},
        NoAnswerBoundCase{
            "one lost row that took longer than the time bound", {{61, false}}, -1, ""},
        NoAnswerBoundCase{"four quick ones in a row, then an answer, then four more",
                          {{0, false},
                           {0, false},
                           {0, false},
                           {0, false},
                           {0, true},
                           {1, false},
                           {1, false},
                           {1, false},
                           {1, false}},
                          -1,
                          ""},
        NoAnswerBoundCase{
            "a refused proxy: five at once",
            {{0, true}, {0, false}, {0, false}, {0, false}, {0, false}, {0, false}, {0, false}},
            5,
            "5 rows in a row got no answer from the API"},
        NoAnswerBoundCase{"a hung proxy: the row under way after the stall bound, the next "
                          "after the connect time-out",
                          {{2, true}, {62, false}, {65, false}},
                          2,
                          "no answer from the API for 63 s (2 rows in a row)"},
        NoAnswerBoundCase{"connect time-outs alone: the count first",
                          {{3, false}, {6, false}, {9, false}, {12, false}, {15, false}},
                          4,
                          "5 rows in a row got no answer from the API"},
        NoAnswerBoundCase{"the time counts from the last answer",
                          {{0, false}, {25, true}, {40, false}, {54, false}, {56, false}},
                          4,
                          "no answer from the API for 31 s (3 rows in a row)"}),
    [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

// A dead connection ends the rows of a file early, one row after the other and side by side:
// rows 6 and later get no answer (the connection closes without a reply).
class DeadConnection : public ApiClient, public ::testing::WithParamInterface<int> {};

TEST_P(DeadConnection, RowsWithoutAnAnswerInARowEndTheUploadAndTheRestIsNotTried) {
  const int connections = GetParam();
  server_.SetRules(test::BackendRules(ClosedRows(Range(6, 20))));
  agent_.settings().UploadConnections = connections;
  EXPECT_FALSE(Upload(NamedRows(20)));
  const auto requests = server_.Requests();
  const int sent = RowRequests(requests);
  // Rows 1 to 5 and the five without an answer in a row. Side by side, the other
  // connections add rows twice at the most: rows without an answer whose count an answer of
  // row 5 arriving later set back, and the rows still under way when the fifth in a row failed.
  EXPECT_GE(sent, 10);
  EXPECT_LE(sent, 10 + 2 * (connections - 1));
  // The finished report follows, with every row of the file; those not tried count as failed.
  EXPECT_EQ(requests.back().body, Finished(20, 15));
  const auto log = Log();
  const std::string stop =
      "Error|Data sending stopped: 5 rows in a row got no answer from the "
      "API; " +
      std::to_string(20 - sent) + " of 20 rows were not tried.";
  const auto at = std::find(log.begin(), log.end(), stop);
  ASSERT_NE(at, log.end()) << ::testing::PrintToString(log);
  // Every row that left is logged before the line, and the finished report after it.
  EXPECT_EQ(std::count_if(log.begin(), at,
                          [](const std::string& entry) {
                            return entry.rfind("Error|Exception error while sending data to API: ",
                                               0) == 0;
                          }),
            sent - 5);
  EXPECT_THAT(std::vector<std::string>(at + 1, log.end()),
              ElementsAre("Debug|Sending task status...", "Debug|Task status sent successfully."));
}

INSTANTIATE_TEST_SUITE_P(Connections, DeadConnection, ::testing::Values(1, 4),
                         [](const auto& param_info) {
                           return "connections" + std::to_string(param_info.param);
                         });

TEST_F(ApiClient, AnswerBetweenRowsWithoutOneKeepsTheUploadGoing) {
  std::vector<int> closed = Range(3, 6);
  for (const int row : Range(8, 11)) closed.push_back(row);
  server_.SetRules(test::BackendRules(ClosedRows(closed)));
  EXPECT_TRUE(Upload(NamedRows(20)));
  EXPECT_EQ(RowRequests(server_.Requests()), 20);
  EXPECT_EQ(Bodies().back(), Finished(20, 8));
  for (const auto& entry : Log()) {
    EXPECT_THAT(entry, Not(HasSubstr("Data sending stopped")));
  }
}

struct ResultCase {
  const char* name;
  std::string row_rules;       // for the rows (a JSON array's inside)
  std::string finished_reply;  // reply of the finished report, as rule members
  bool result;
  int errors;  // PROCESSED_RECORDS_ERRORS of the finished report
};

class UploadResult : public ApiClient, public ::testing::WithParamInterface<ResultCase> {};

// Where the backend answered every row (whatever the status) or took the finished report, the
// result is what it always was; rows without an answer and a finished report that did not get
// through make it a failed export.
TEST_P(UploadResult, FollowsWhatTheBackendKnows) {
  const ResultCase& param = GetParam();
  std::string rules = param.row_rules;
  if (!rules.empty()) rules += ", ";
  rules += R"({"path": "/v2/hollwick/tasks", "body_contains": "\"STATUS_ID\" : 4", )" +
           param.finished_reply + "}";
  server_.SetRules(test::BackendRules(rules));
  EXPECT_EQ(Upload(NamedRows(12)), param.result) << param.name;
  EXPECT_EQ(RowRequests(server_.Requests()), 12) << param.name;
  EXPECT_EQ(Bodies().back(), Finished(12, param.errors)) << param.name;
  for (const auto& entry : Log()) {
    EXPECT_THAT(entry, Not(HasSubstr("Data sending stopped"))) << param.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadResult,
    ::testing::Values(
        ResultCase{"every row refused with 500, finished report taken (as always: no row "
                   "accepted fails the export)",
                   R"({"path": "/v2/hollwick/users", "status": 500})", R"("status": 200)", false,
                   12},
        ResultCase{"every row refused with 500, finished report refused",
                   R"({"path": "/v2/hollwick/users", "status": 500})", R"("status": 500)", false,
                   12},
        ResultCase{"every row answered, finished report refused with a status",
                   R"({"path": "/v2/hollwick/users", "body_contains": "row-04", "status": 500})",
                   R"("status": 503)", true, 1},
        ResultCase{"rows without an answer, finished report taken: the backend knows",
                   ClosedRows({2, 7}), R"("status": 200)", true, 2},
        ResultCase{"rows without an answer, finished report refused with a status",
                   ClosedRows({2, 7}), R"("status": 500)", false, 2},
        ResultCase{"rows without an answer, finished report without an answer", ClosedRows({2, 7}),
                   R"("close": true)", false, 2}),
    [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

}  // namespace
}  // namespace quorlan::exportagent
