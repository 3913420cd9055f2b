// Windows: the shared data folder (from the shell) and the path of the running executable.
#include <windows.h>
// Included after <windows.h>, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/error.h"
#include "platform/app_data.h"
#include "platform/win32/wide_text.h"

namespace quorlan::platform {

std::optional<std::filesystem::path> CommonAppDataDir() {
  // The current path of the all-users application data folder, without creating it.
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') {
    path = std::filesystem::path(folder);
  }
  // The shell hands out its buffer even on some failures; freeing null does nothing.
  CoTaskMemFree(folder);
  return path;
}

std::filesystem::path OwnExecutablePath() {
  // The path may be longer than MAX_PATH; a buffer that was too small comes back full.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) {
      throw Error("Cannot determine the path of the running program: " + win32::LastErrorText());
    }
    if (length < size) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) {
      throw Error("Cannot determine the path of the running program: " +
                  win32::SystemErrorText(ERROR_INSUFFICIENT_BUFFER));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quorlan::platform
