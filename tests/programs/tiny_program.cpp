// quorlan_tiny_program: a small real program whose behaviour the environment sets (see
// tiny_program.h).
#include "tests/programs/tiny_program.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#endif

#include "platform/app_data.h"
#include "platform/path_text.h"

namespace {

using quorlan::platform::PathFromUtf8;
using quorlan::platform::PathToUtf8;

std::string g_file_name;

// A variable of the environment as UTF-8 (Windows: read as UTF-16, not in the ANSI code page).
std::optional<std::string> EnvironmentValue(const std::string& name) {
#ifdef _WIN32
  const wchar_t* value = ::_wgetenv(PathFromUtf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  return PathToUtf8(std::filesystem::path(value));
#else
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

std::optional<std::string> Setting(const char* setting) {
  if (auto value = EnvironmentValue(quorlan::test::TinySettingFor(setting, g_file_name))) {
    return value;
  }
  return EnvironmentValue(setting);
}

// Appends the line in one write that no other copy of the program can split.
void AppendLine(const std::string& file, const std::string& line) {
#ifdef _WIN32
  // The C runtime's append mode seeks to the end before each write, which two processes can
  // interleave; writers take turns instead, with the file open for one writer at a time.
  int fd = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (::_wsopen_s(&fd, PathFromUtf8(file).c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY,
                    _SH_DENYWR, _S_IREAD | _S_IWRITE) == 0) {
      break;
    }
    fd = -1;
    if (errno != EACCES) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fd < 0) {
    std::perror(file.c_str());
    return;
  }
  ::_write(fd, line.data(), static_cast<unsigned int>(line.size()));
  ::_close(fd);
#else
  // Mode "a" appends atomically; the line goes out in one write when the file is closed.
  std::FILE* out = std::fopen(file.c_str(), "a");
  if (out == nullptr) {
    std::perror(file.c_str());
    return;
  }
  std::fwrite(line.data(), 1, line.size(), out);
  std::fclose(out);
#endif
}

void AppendRecord(const std::string& file, const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += '\t';
    line += args[i];
  }
  line += '\n';
  AppendLine(file, line);
}

void Flood(long long bytes) {
  const std::string chunk(16 * 1024, 'x');
  long long out_left = bytes;
  long long err_left = bytes;
  while (out_left > 0 || err_left > 0) {
    if (out_left > 0) {
      const auto size = static_cast<std::size_t>(std::min<long long>(out_left, chunk.size()));
      std::fwrite(chunk.data(), 1, size, stdout);
      std::fflush(stdout);
      out_left -= static_cast<long long>(size);
    }
    if (err_left > 0) {
      const auto size = static_cast<std::size_t>(std::min<long long>(err_left, chunk.size()));
      std::fwrite(chunk.data(), 1, size, stderr);
      std::fflush(stderr);
      err_left -= static_cast<long long>(size);
    }
  }
}

}  // namespace

// The program's work, on its arguments as UTF-8 (argv[0] first).
int Run(const std::vector<std::string>& args) {
  try {
    g_file_name = PathToUtf8(quorlan::platform::OwnExecutablePath().filename());
  } catch (const std::exception&) {
    g_file_name = args.empty() ? "" : PathToUtf8(PathFromUtf8(args[0]).filename());
  }
#ifdef _WIN32
  // Bytes go out as written: no "\r" added before "\n", as on Linux.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
#endif

  if (auto file = Setting(quorlan::test::kTinyRecordEnv)) AppendRecord(*file, args);

  if (auto text = Setting(quorlan::test::kTinyStdoutEnv)) {
    std::printf("%s\n", text->c_str());
  } else {
    std::string line = "tiny program";
    for (std::size_t i = 1; i < args.size(); ++i) line += " " + args[i];
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  if (auto text = Setting(quorlan::test::kTinyStderrEnv)) {
    std::fprintf(stderr, "%s\n", text->c_str());
  }
  if (auto bytes = Setting(quorlan::test::kTinyFloodEnv)) Flood(std::atoll(bytes->c_str()));

  if (auto file = Setting(quorlan::test::kTinyWaitForEnv)) {
    std::error_code ignored;
    while (!std::filesystem::exists(PathFromUtf8(*file), ignored)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (auto sleep = Setting(quorlan::test::kTinySleepEnv)) {
    if (*sleep == quorlan::test::kTinySleepForever) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(sleep->c_str())));
  }

  if (Setting(quorlan::test::kTinyShowPathEnv)) {
    std::printf("%s\n", PathToUtf8(quorlan::platform::OwnExecutablePath()).c_str());
  }

  int code = 0;
  if (auto exit_code = Setting(quorlan::test::kTinyExitEnv)) code = std::atoi(exit_code->c_str());
  std::fflush(stdout);
  return code;
}

#ifdef _WIN32
// The arguments as the system passed them, in UTF-16: any character survives.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(PathToUtf8(std::filesystem::path(argv[i])));
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
#endif
