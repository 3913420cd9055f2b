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

#include "platform/app_data.h"
#include "platform/path_text.h"

namespace {

std::string g_file_name;

std::optional<std::string> Setting(const char* setting) {
  const std::string own = quorlan::test::TinySettingFor(setting, g_file_name);
  if (const char* value = std::getenv(own.c_str())) return std::string(value);
  if (const char* value = std::getenv(setting)) return std::string(value);
  return std::nullopt;
}

void AppendRecord(const std::string& file, int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += '\t';
    line += argv[i];
  }
  line += '\n';
  // Mode "a" appends atomically; the line goes out in one write when the file is closed.
  std::FILE* out = std::fopen(file.c_str(), "a");
  if (out == nullptr) {
    std::perror(file.c_str());
    return;
  }
  std::fwrite(line.data(), 1, line.size(), out);
  std::fclose(out);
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

int main(int argc, char** argv) {
  try {
    g_file_name = quorlan::platform::OwnExecutablePath().filename().string();
  } catch (const std::exception&) {
    g_file_name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
  }

  if (auto file = Setting(quorlan::test::kTinyRecordEnv)) AppendRecord(*file, argc, argv);

  if (auto text = Setting(quorlan::test::kTinyStdoutEnv)) {
    std::printf("%s\n", text->c_str());
  } else {
    std::string line = "tiny program";
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  if (auto text = Setting(quorlan::test::kTinyStderrEnv)) {
    std::fprintf(stderr, "%s\n", text->c_str());
  }
  if (auto bytes = Setting(quorlan::test::kTinyFloodEnv)) Flood(std::atoll(bytes->c_str()));

  if (auto file = Setting(quorlan::test::kTinyWaitForEnv)) {
    std::error_code ignored;
    while (!std::filesystem::exists(*file, ignored)) {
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
    std::printf("%s\n", quorlan::platform::PathToUtf8(quorlan::platform::OwnExecutablePath()).c_str());
  }

  int code = 0;
  if (auto exit_code = Setting(quorlan::test::kTinyExitEnv)) code = std::atoi(exit_code->c_str());
  std::fflush(stdout);
  return code;
}
