// The Win32 view tests' main: waits until windows can be made, then runs the tests.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Under Wine the desktop (explorer) of a fresh display starts with the first program that
// needs it, and for about a second after that no top-level window can be created. A window
// that can be created and destroyed means the desktop is there.
bool WaitForDesktop() {
  WNDCLASSW probe_class{};
  probe_class.lpfnWndProc = DefWindowProcW;
  probe_class.hInstance = GetModuleHandleW(nullptr);
  probe_class.lpszClassName = L"QuorlanTrayDesktopProbe";
  RegisterClassW(&probe_class);
  for (int attempt = 0; attempt < 300; ++attempt) {
    HWND probe = CreateWindowExW(0, probe_class.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                 nullptr, probe_class.hInstance, nullptr);
    if (probe) {
      DestroyWindow(probe);
      return true;
    }
    Sleep(100);
  }
  return false;
}

// Wine's X11 driver waits up to two seconds for a window manager to confirm each hidden
// window, and the test display has none: the test program's windows are left unmanaged
// (a setting of this program's name only, read when the driver loads).
void LeaveWindowsUnmanaged() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Wine\\AppDefaults\\tray_win32_view_tests.exe\\X11 Driver", 0,
                      nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"),
                   2 * sizeof(wchar_t));
    RegCloseKey(key);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  LeaveWindowsUnmanaged();
  if (!WaitForDesktop()) {
    std::fprintf(stderr, "no window can be created: is there an X display (DISPLAY)?\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
