// QuorlanHollwickUpdater: the run, the update-server protocol and the installation.
#include "updater/updater.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "base/error.h"
#include "base/module_name.h"
#include "base/text.h"
#include "common/ini_settings.h"
#include "common/layout.h"
#include "common/version_compare.h"
#include "platform/file_version.h"
#include "platform/path_text.h"
#include "updater/command_line.h"
#include "updater/error_report.h"
#include "updater/package_check.h"
#include "updater/package_unpacker.h"
#include "updater/update_reply.h"
#include "updater/zip_reader.h"

namespace quorlan {

namespace fs = std::filesystem;

namespace {

// Carries out one updater run. RunUpdaterProgram builds the application and calls DoRun, which
// hands a valid module name to UpdateModule. CheckModule asks the server and compares versions;
// InstallPackage then downloads, checks and unpacks the package and ends the old processes or
// replaces the service. Failures met on the way go through RecordFailure into the state that
// state_ points to, which UpdateModule writes at the end. HTTP failures and rejected packages end
// in a false result, while other exceptions travel up to RunUpdaterProgram and become an error
// report.
constexpr char kLogFileName[] = "QuorlanHollwickUpdater.log";
constexpr auto kWaitAfterStop = std::chrono::seconds(10);
constexpr auto kWaitAfterKill = std::chrono::seconds(3);
constexpr auto kWaitAfterCopy = std::chrono::seconds(2);

// The location shown in error reports: stable for one build of the program.
void ErrorReportAnchor() {}

// The GET request of both requests. A URL without a scheme (an empty download URL, an
// empty check URL) goes to the client as it stands, so that it is refused with the
// client's invalid-protocol failure rather than a complaint about the Host line.
HttpRequest GetRequestFor(const std::string& url) {
  if (UrlScheme(url).empty()) {
    HttpRequest request;
    request.url = url;
    request.header_lines = {"Connection: close"};
    return request;
  }
  return MakeGetRequest(url);
}

}  // namespace

TQuorlanHollwickUpdater::TQuorlanHollwickUpdater(const std::string& executable,
                                                 std::vector<std::string> arguments,
                                                 UpdaterDependencies dependencies)
    : arguments_(std::move(arguments)), deps_(std::move(dependencies)) {
  LocalExeName = executable;
  ExePath = IncludeTrailingPathDelimiter(
      platform::PathToUtf8(platform::PathFromUtf8(executable).parent_path()));
  ApplicationRoot = ExePath;
  // Unlike ExePath and ApplicationRoot, TmpDir has no trailing delimiter, so code that appends to
  // it adds kPathDelim first.
  TmpDir = ApplicationRoot + "tmp";
  IniFile =
      std::make_unique<quorlan::IniFile>(platform::PathFromUtf8(ApplicationRoot + kServiceIniName));
  Clock* clock = deps_.clock;
  // The lambda holds the clock pointer itself, so the clock must live as long as EventLog writes
  // lines.
  EventLog.now = [clock] { return clock->Now(); };
}

void TQuorlanHollwickUpdater::SetUpEventLog() {
  EventLog.SetLogType(TLogType::ltFile);
  EventLog.DefaultEventType = TEventType::etDebug;
  EventLog.AppendContent = true;
  EventLog.SetFileName(ExePath + kLogFileName);
}

std::ostream& TQuorlanHollwickUpdater::Out() { return deps_.out ? *deps_.out : std::cout; }

void TQuorlanHollwickUpdater::ReportError(const std::exception& error) {
  Out() << FormatErrorReport(reinterpret_cast<const void*>(&ErrorReportAnchor), error) << '\n';
  Out().flush();
}

void TQuorlanHollwickUpdater::WriteHelp() {
  Out() << "Usage: " << LocalExeName << " -h" << '\n';
  Out().flush();
}

void TQuorlanHollwickUpdater::DoRun() {
  EventLog.RotateIfAtLeast(TEventLog::kSizeLimit);
  EventLog.Debug("Updater gestartet...");

  std::error_code error;
  const fs::path tmp_dir = platform::PathFromUtf8(TmpDir);
  fs::create_directories(tmp_dir, error);
  // The second test catches a path that exists but is not a folder, should the creation itself
  // report no error.
  if (error || !fs::is_directory(tmp_dir, error)) {
    EventLog.Debug("Kann Tmp-Verzeichnis nicht erzeugen: " + TmpDir);
    return;
  }

  const UpdaterCommandLine command_line = ParseUpdaterCommandLine(arguments_);
  if (command_line.error) {
    ReportError(Error(*command_line.error));
    return;
  }
  if (command_line.help) {
    WriteHelp();
    return;
  }
  if (command_line.update && !command_line.update->empty()) {
    const std::string& module = *command_line.update;
    // The name goes unencoded into the check URL and also into file paths and the image name of
    // the processes to end, so it has to pass this test before UpdateModule sees it.
    if (!IsSafeModuleName(module)) {
      EventLog.Debug("Ungültiger Modulname, kein Update: \"" + module + "\"");
    } else {
      EventLog.Debug("Starte Modul-Update für " + module);
      UpdateModule(module);
      // The result is dropped here: whether the module was updated shows in the log and the state
      // file, not in the flow of the run.
      return;
    }
  }
  EventLog.Debug("Updater beendet.");
}

std::string TQuorlanHollwickUpdater::CheckUrl() const {
  return ReadSetting(*IniFile, hollwick_ini::kUpdaterUrl);
}

void TQuorlanHollwickUpdater::SetUpProxy() {
  // Read once per run: both requests go the same way.
  const ProxyChoice choice = ChooseProxy(*IniFile, deps_.system_proxy());
  // Stored in deps_.http, which CheckModule copies for the version request and DownloadFile uses
  // for the package. This must therefore run before either request.
  deps_.http.proxy = choice.settings;
  const std::string line = ProxyLogLineGerman(choice);
  if (!line.empty()) EventLog.Debug(line);
}

std::string TQuorlanHollwickUpdater::LogProxyFailure(const ProxyError& failure) {
  const std::string line =
      failure.kind() == ProxyError::Kind::kLoginRefused
          ? "Proxy-Anmeldung abgelehnt (407) von " + failure.proxy() +
                ": Benutzer und Passwort des Proxys prüfen (QuorlanHollwick.ini, Abschnitt "
                "Network: ProxyUser, ProxyPassword)"
          : "Proxy nicht erreichbar: " + failure.proxy() + " (" + failure.detail() + ")";
  EventLog.Debug(line);
  // The logged line is also returned, so that the caller records the very same text as the reason
  // in the state.
  return line;
}

void TQuorlanHollwickUpdater::RecordFailure(const std::string& reason) {
  // state_ is null when no state file is configured or its path could not be determined; the
  // failure is then only logged or reported.
  if (state_ != nullptr) state_->Failed(reason);
}

std::string TQuorlanHollwickUpdater::ModuleExecutable(const std::string& module) const {
  // These two lie directly in the application root. Any other module has its own folder below the
  // modules folder, with folder and executable both named after the module.
  if (module == kServiceModule || module == kUpdaterModule) {
    return ApplicationRoot + module + kExeSuffix;
  }
  return ApplicationRoot + kModulesFolder + kPathDelim + module + kPathDelim + module + kExeSuffix;
}

std::string TQuorlanHollwickUpdater::GetVersion(const std::string& FileName) {
  const fs::path file = platform::PathFromUtf8(FileName);
  std::error_code error;
  // A module that is not installed yet gets the lowest version, so a first installation takes the
  // same path as an update. A failing existence test ends here too.
  if (!fs::exists(file, error)) return "0.0.0.0";
  return platform::FileVersionString(file);
}

bool TQuorlanHollwickUpdater::UpdateModule(const std::string& ModuleName) {
  std::ostream& err = deps_.err ? *deps_.err : std::cerr;
  std::optional<UpdateState> state;
  if (deps_.state_file) {
    try {
      state.emplace(deps_.state_file(ModuleName), ModuleName, *deps_.clock, err);
    } catch (const std::exception& failure) {
      // No place for the state: the update runs all the same.
      err << failure.what() << std::endl;
    }
  }
  // Points into the local optional above, so it is cleared on both ways out before that object
  // goes away.
  state_ = state ? &*state : nullptr;
  try {
    const bool updated = CheckModule(ModuleName);
    state_ = nullptr;
    if (state) state->Write();
    return updated;
  } catch (const std::exception& failure) {
    // The reason the error report gives; a line logged before it names the cause first.
    RecordFailure(failure.what());
    state_ = nullptr;
    // Write catches a failed file write itself, so that does not replace the exception being
    // handled, and the rethrow below passes on the original one.
    if (state) state->Write();
    throw;
  }
}

bool TQuorlanHollwickUpdater::CheckModule(const std::string& ModuleName) {
  const std::string url = CheckUrl() + "?module=" + ModuleName;
  // The request uses the URL as configured; the log never shows its user name and password.
  EventLog.Debug("Check-URL: " + HideUrlUserInfo(url));
  const std::string executable = ModuleExecutable(ModuleName);
  EventLog.Debug("Ermittle Version von Datei: " + executable);
  const std::string local_version = GetVersion(executable);
  if (state_ != nullptr) state_->Installed(local_version);
  EventLog.Debug("Aktuelle Modulversion: " + local_version);
  SetUpProxy();
  EventLog.Debug("Prüfe URL: " + HideUrlUserInfo(url));

  UpdateReply reply;
  try {
    // A small reply: a server that keeps it coming slowly must not hold the run (and the
    // service waiting for it).
    HttpOptions options = deps_.http;
    // Set on a copy, so the limit holds for the version request alone; the package download may
    // take longer.
    options.total_timeout = deps_.version_request_timeout;
    const HttpResponse response = SendHttpRequest(GetRequestFor(url), options);
    // Logged before parsing, so that a reply that cannot be read is still found in the log.
    EventLog.Debug(ReplyForLog(response.body));
    reply = ReadUpdateReply(response.body);
    // An empty version is not an offer, so offered_version stays null in the state.
    if (state_ != nullptr && !reply.VERSION.empty()) state_->Offered(reply.VERSION);
  } catch (const HttpLevelError& failure) {
    EventLog.Debug(HideUrlUserInfo(failure.what()));
    // Not rethrown: the run goes on to the comparison below with an empty VERSION. After a 404,
    // for example, the recorded reason makes the state "failed" although no exception leaves this
    // method.
    RecordFailure(HideUrlUserInfo(failure.what()));
  } catch (const ProxyError& failure) {
    RecordFailure(LogProxyFailure(failure));
    EventLog.Debug("Raise");
    throw;
  } catch (const std::exception&) {
    EventLog.Debug("Raise");
    throw;
  }

  if (!IsNewerVersion(local_version, reply.VERSION, EventLog)) {
    EventLog.Debug("Keine neue Version zum Download vorhanden");
    return false;
  }
  if (!InstallPackage(ModuleName, reply)) return false;
  // Reached even when copying or starting the service failed, since InstallPackage returns true
  // then. The reason recorded there still makes the result "failed".
  if (state_ != nullptr) state_->Updated(local_version, reply.VERSION);
  return true;
}

bool TQuorlanHollwickUpdater::InstallPackage(const std::string& module, const UpdateReply& reply) {
  const std::string package = TmpDir + kPathDelim + module + ".zip";
  platform::Sha256 hash;
  // The hash is built from the bytes as they arrive, so the package need not be read again for the
  // check. DownloadFile has already recorded the reason when it returns false.
  if (!DownloadFile(reply.DOWNLOAD_URL, package, &hash)) {
    EventLog.Debug("Konnte Datei nicht herunterladen");
    return false;
  }
  // Has to come before UnzipFile, so that nothing from a rejected package reaches the modules
  // folder.
  const TPackageCheck::Result check =
      TPackageCheck(platform::PathFromUtf8(ApplicationRoot + kSigningKeyFileName))
          .Check(reply, hash.Finish());
  for (const std::string& line : check.log_lines) EventLog.Debug(line);
  if (!check.accepted) {
    // Never left where a later run or an admin could take it for the real package.
    std::error_code error;
    fs::remove(platform::PathFromUtf8(package), error);
    EventLog.Debug("Paket verworfen: " + package);
    // The last line of the check serves as the reason; the fallback covers a rejection that came
    // without any lines.
    RecordFailure(check.log_lines.empty() ? "Paket verworfen: " + package : check.log_lines.back());
    return false;
  }
  // Steps out of tmp again, so the target is the modules folder beside it.
  if (!UnzipFile(package, TmpDir + kPathDelim + ".." + kPathDelim + kModulesFolder + kPathDelim)) {
    EventLog.Debug("Konnte Datei nicht entpacken");
    return false;
  }

  if (module == kServiceModule) {
    UpdateService();
    return true;
  }
  // The updater's own package is only unpacked: the service installs it from the modules
  // folder. Ending processes by this image name would end this very run.
  if (module == kUpdaterModule) return true;
  // The returned text is only logged. By now the new files are unpacked, so the outcome of the
  // kill does not change the result.
  EventLog.Debug(deps_.commands->KillByImageName(module + kExeSuffix));
  return true;
}

void TQuorlanHollwickUpdater::UpdateService() {
  const std::string service = kServiceModule;
  const std::string image_name = service + kExeSuffix;
  const std::string new_executable =
      ApplicationRoot + kModulesFolder + kPathDelim + service + kPathDelim + image_name;
  const std::string installed_executable = ApplicationRoot + image_name;
  Clock& clock = *deps_.clock;

  // Once the stop is asked for, the start is always attempted, whatever fails in between:
  // otherwise the machine is left without its service.
  std::exception_ptr failure;
  try {
    EventLog.Debug("Stoppe Dienst");
    // A failed stop is logged but not recorded as a reason, because the kill below is the second
    // attempt at ending the process.
    LogServiceCommand(deps_.commands->StopService(service));
    // The waits go through the injected clock, so a test with a fake clock does not spend these
    // seconds.
    clock.Sleep(kWaitAfterStop);

    EventLog.Debug("Prozess notfalls killen");
    // Windows does not let the executable of a running process be overwritten, so a process that
    // outlived the stop would block the copy.
    deps_.commands->KillByImageName(image_name);
    clock.Sleep(kWaitAfterKill);

    EventLog.Debug("Dienst-Datei in Stammverzeichnis kopieren");
    const std::string copy_failure = deps_.commands->CopyFile(new_executable, installed_executable);
    EventLog.Debug("xcopy /K /H /Y \"" + new_executable + "\" \"" + installed_executable + "\"");
    if (!copy_failure.empty()) {
      EventLog.Debug(copy_failure);
      // Recorded rather than thrown: the sequence goes on to the start below, and UpdateService
      // returns normally.
      RecordFailure(copy_failure);
    }
    clock.Sleep(kWaitAfterCopy);
  } catch (...) {
    // Holds any exception until the start has been attempted; it is rethrown at the end of the
    // method.
    failure = std::current_exception();
  }

  EventLog.Debug("Dienst wieder starten");
  EventLog.Debug("net start " + service);
  const ServiceCommandResult started = deps_.commands->StartService(service);
  LogServiceCommand(started);
  // The state keeps the first reason, so after a failed copy a failed start does not replace it.
  if (!started.failure.empty()) RecordFailure(started.failure);
  EventLog.Debug("Dienst wieder gestartet");
  if (failure) std::rethrow_exception(failure);
}

void TQuorlanHollwickUpdater::LogServiceCommand(const ServiceCommandResult& result) {
  EventLog.Debug(result.output);
  if (!result.failure.empty()) EventLog.Debug(result.failure);
}

bool TQuorlanHollwickUpdater::DownloadFile(const std::string& url, const std::string& DstFile,
                                           platform::Sha256* hash) {
  // Created before the request, so a failed download leaves an empty file behind.
  FileBodySink file(platform::PathFromUtf8(DstFile));
  try {
    HttpRequest request = GetRequestFor(url);
    // File and hash get the same pieces in the same order, so the digest describes what was
    // written. The sink refers to locals of this method, which outlive the request.
    request.body_sink = [&](std::string_view bytes) {
      file(bytes);
      if (hash != nullptr) hash->Update(bytes);
    };
    SendHttpRequest(request, deps_.http);
    // Closed inside the try, so that an error while finishing the file would reach the handlers
    // below, and before the package is opened for unpacking.
    file.Close();
  } catch (const HttpLevelError& failure) {
    EventLog.Debug(HideUrlUserInfo(failure.what()));
    RecordFailure(HideUrlUserInfo(failure.what()));
    return false;
  } catch (const ProxyError& failure) {
    RecordFailure(LogProxyFailure(failure));
    EventLog.Debug("Während Download trat unbehandelter Fehler auf");
    throw;
  } catch (const std::exception&) {
    EventLog.Debug("Während Download trat unbehandelter Fehler auf");
    throw;
  }
  return true;
}

bool TQuorlanHollwickUpdater::UnzipFile(const std::string& ZipFile, const std::string& DstDir) {
  const fs::path archive = platform::PathFromUtf8(ZipFile);
  std::error_code error;
  if (!fs::exists(archive, error)) {
    EventLog.Debug("Zip-Datei existiert nicht!");
    RecordFailure("Zip-Datei existiert nicht!");
    return false;
  }
  EventLog.Debug("Entpacke...");
  try {
    // The reader lives only inside this block, so it is gone before the archive is deleted;
    // Windows often refuses to delete a file that is still open.
    const std::unique_ptr<ZipReader> reader = ZipReader::Open(archive);
    UnpackArchive(*reader, platform::PathFromUtf8(DstDir));
  } catch (const std::exception&) {
    EventLog.Debug("Während des Entpackens trat ein unbehandelter Fehler auf");
    throw;
  }
  EventLog.Debug("Entpackt!");
  // remove returns false without an error when the file was already gone. Either case is only
  // logged, because the package has been unpacked by then.
  if (!fs::remove(archive, error) || error) {
    EventLog.Debug("Konnte Zip-Datei nicht löschen: " + ZipFile);
  }
  return true;
}

int RunUpdaterProgram(const std::string& executable, const std::vector<std::string>& arguments,
                      UpdaterDependencies dependencies) {
  // Taken before dependencies is moved into the application, since the outer handler still needs
  // the stream.
  std::ostream* out = dependencies.out ? dependencies.out : &std::cout;
  try {
    TQuorlanHollwickUpdater application(executable, arguments, std::move(dependencies));
    // Two levels: the inner one reports through the living application, the outer one covers a
    // constructor that throws, when there is no object to report with.
    try {
      application.SetUpEventLog();
      application.DoRun();
    } catch (const std::exception& error) {
      application.ReportError(error);
    }
  } catch (const std::exception& error) {
    *out << FormatErrorReport(reinterpret_cast<const void*>(&ErrorReportAnchor), error) << '\n';
    out->flush();
  }
  // A reported failure also ends with 0, so a caller learns the outcome from the output, the log
  // or the state file.
  return 0;
}

}  // namespace quorlan
