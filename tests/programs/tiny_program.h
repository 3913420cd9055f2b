// The settings of quorlan_tiny_program, a real executable that tests start in place of modules.
//
// Tests copy it under any name (a module "M" is a copy named M.exe below modules/M/), start it
// through the code under test and watch what it did. Its path: link the CMake target
// `quorlan_tiny_program_path` and use the macro QUORLAN_TINY_PROGRAM (a string literal); the
// link also builds the program first. The program is stamped with the project's version;
// tests/support/versioned_copy.h gives copies with other versions.
//
// It reads its behaviour from the environment, which it inherits through every program in
// between. Each setting may be given for one program name only, as <setting>_<Name>, where
// <Name> is the program's file name without extension with every character other than
// A-Z, a-z, 0-9 and "_" turned into "_" (QUORLAN_TINY_EXIT_QuorlanCorvel for QuorlanCorvel.exe);
// that form wins over the plain one. In this order it:
//   1. appends one line to the file QUORLAN_TINY_RECORD when set: its argv (argv[0] first),
//      tab-separated, ending in "\n" (one append per line, so several copies may share a file);
//   2. prints QUORLAN_TINY_STDOUT plus "\n" on standard output; when not set,
//      "tiny program" followed by each argument after a blank;
//   3. prints QUORLAN_TINY_STDERR plus "\n" on standard error when set;
//   4. writes QUORLAN_TINY_FLOOD bytes (a decimal count) to standard output and as many to
//      standard error, in alternating chunks, so a runner that drains only one stream blocks;
//   5. waits until the file QUORLAN_TINY_WAIT_FOR exists, when set (a handshake: the test
//      creates the file when it has done what had to happen while the program runs);
//   6. sleeps QUORLAN_TINY_SLEEP seconds (decimal, fractions allowed), or until it is ended
//      when the value is "forever";
//   7. prints its own executable path (as the platform layer reads it) plus "\n" on standard
//      output when QUORLAN_TINY_SHOW_PATH is set;
//   8. exits with the code QUORLAN_TINY_EXIT (default 0).
// On Windows it takes its arguments and settings in UTF-16 (any character survives) and
// writes them as UTF-8; its output goes out as written, without "\r" before "\n"; copies
// sharing a record file take turns, so each line still lands whole.
#pragma once

#include <string>
#include <string_view>

#ifdef QUORLAN_TINY_PROGRAM
#include <filesystem>

#include "platform/path_text.h"
#endif

namespace quorlan::test {

inline constexpr char kTinyRecordEnv[] = "QUORLAN_TINY_RECORD";
inline constexpr char kTinyStdoutEnv[] = "QUORLAN_TINY_STDOUT";
inline constexpr char kTinyStderrEnv[] = "QUORLAN_TINY_STDERR";
inline constexpr char kTinyFloodEnv[] = "QUORLAN_TINY_FLOOD";
inline constexpr char kTinyWaitForEnv[] = "QUORLAN_TINY_WAIT_FOR";
inline constexpr char kTinySleepEnv[] = "QUORLAN_TINY_SLEEP";
inline constexpr char kTinyShowPathEnv[] = "QUORLAN_TINY_SHOW_PATH";
inline constexpr char kTinyExitEnv[] = "QUORLAN_TINY_EXIT";
inline constexpr char kTinySleepForever[] = "forever";

// The name of a setting for one program only: TinySettingFor(kTinyExitEnv, "QuorlanCorvel.exe")
// is "QUORLAN_TINY_EXIT_QuorlanCorvel".
inline std::string TinySettingFor(std::string_view setting, std::string_view program_file_name) {
  const std::size_t dot = program_file_name.rfind('.');
  std::string_view stem = dot == std::string_view::npos || dot == 0
                              ? program_file_name
                              : program_file_name.substr(0, dot);
  std::string name(setting);
  name += '_';
  for (char c : stem) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    name += safe ? c : '_';
  }
  return name;
}

#ifdef QUORLAN_TINY_PROGRAM
// A copy of the tiny program named `name` (UTF-8) in `folder`, which is made when missing.
inline std::filesystem::path CopyTinyProgram(const std::filesystem::path& folder,
                                             const std::string& name) {
  const std::filesystem::path target = folder / platform::PathFromUtf8(name);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(platform::PathFromUtf8(QUORLAN_TINY_PROGRAM), target);
  return target;
}
#endif

}  // namespace quorlan::test
