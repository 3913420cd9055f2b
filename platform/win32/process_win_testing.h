// A seam of the Windows child-process runner for tests (internal header): a real read error
// on a pipe cannot be provoked from outside, so tests put in a read that fails.
#pragma once

#include <windows.h>

namespace quorlan::platform::win32 {

using PipeReadFunction = BOOL(WINAPI*)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                                       LPOVERLAPPED overlapped);

// Replaces the ReadFile of RunAndCapture's output pipes; nullptr restores ::ReadFile. For
// tests only: set it while no RunAndCapture runs.
void SetPipeReadForTesting(PipeReadFunction read);

}  // namespace quorlan::platform::win32
