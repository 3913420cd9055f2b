// QuorlanTray for Windows: the notification-area icon whose menu opens the two settings
// windows. One instance per session and user: a second start ends at once.
#include <windows.h>

#include <iterator>
#include <memory>
#include <string>

#include "tray/corvel_settings_model.h"
#include "tray/hollwick_settings_model.h"
#include "tray/win32/konfigurator_class.h"
#include "tray/win32/message_boxes.h"

namespace {

// "Local\" is the session's namespace; the user's name keeps two users of one session (run
// as another user) apart.
std::wstring InstanceMutexName() {
  wchar_t user[256] = L"";
  DWORD length = static_cast<DWORD>(std::size(user));
  if (!GetUserNameW(user, &length)) user[0] = L'\0';
  std::wstring name = L"QuorlanTray.Konfigurator.";
  name += user;
  // A backslash after the namespace would be taken as a further namespace.
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'_';
  }
  return L"Local\\" + name;
}

// The program's object with its hidden window. Started at logon, the program may come before
// the desktop can take windows (Wine's desktop needs about a second after a display appears):
// it tries again for a while before it gives up.
std::unique_ptr<quorlan::win32::KonfiguratorClass> MakeKonfigurator(
    quorlan::UserMessages& messages, const quorlan::win32::EndProgram& end_program) {
  constexpr int kAttempts = 120;
  constexpr DWORD kPauseMs = 250;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto konfigurator = std::make_unique<quorlan::win32::KonfiguratorClass>(
        messages, quorlan::HollwickSettingsModel::GetIniFilePath(),
        quorlan::CorvelSettingsModel::GetIniFilePath(), end_program);
    if (konfigurator->Handle()) return konfigurator;
    Sleep(kPauseMs);
  }
  return nullptr;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  HANDLE instance = CreateMutexW(nullptr, FALSE, InstanceMutexName().c_str());
  if (instance && GetLastError() == ERROR_ALREADY_EXISTS) {
    OutputDebugStringW(L"QuorlanTray: already running in this session; this start ends.\n");
    CloseHandle(instance);
    return 0;
  }

  int exit_code = 0;
  {
    quorlan::win32::Win32UserMessages messages;
    const auto end_program = [](int code) { PostQuitMessage(code); };
    auto konfigurator = MakeKonfigurator(messages, end_program);
    if (!konfigurator) {
      OutputDebugStringW(L"QuorlanTray: no window can be created on this desktop; ending.\n");
      if (instance) CloseHandle(instance);
      return 1;
    }
    konfigurator->InitializeTray();

    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
      if (got == -1) break;
      if (konfigurator->HandleDialogMessage(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (got != -1) exit_code = static_cast<int>(message.wParam);
  }
  if (instance) CloseHandle(instance);
  return exit_code;
}
