// The --protect-setting command of the service program.
#include "supervisor/protect_setting.h"

#include <istream>
#include <iterator>
#include <ostream>
#include <span>
#include <system_error>

#include "base/text.h"
#include "common/ini_file.h"
#include "common/ini_settings.h"
#include "common/layout.h"
#include "platform/data_protection.h"
#include "platform/path_text.h"

namespace quorlan {

namespace {

// The protected row of the suite's file named like `file` with `section` and `key` (as the
// files compare them: letters without case); nullptr when there is none.
const IniSetting* FindProtectedRow(const std::filesystem::path& file, const std::string& section,
                                   const std::string& key) {
  const std::string name = platform::PathToUtf8(file.filename());
  std::span<const IniSetting* const> rows;
  if (EqualsIgnoreCase(name, kServiceIniName)) {
    rows = hollwick_ini::kAll;
  } else if (EqualsIgnoreCase(name, corvel_ini::kFileName)) {
    rows = corvel_ini::kAll;
  } else {
    return nullptr;
  }
  for (const IniSetting* row : rows) {
    if (row->stored_protected && EqualsIgnoreCase(row->section, section) &&
        EqualsIgnoreCase(row->key, key)) {
      return row;
    }
  }
  return nullptr;
}

// The keys `--protect-setting` takes, for the message that refuses another.
std::string ProtectedKeys() {
  std::string keys;
  const auto add = [&keys](const char* file, std::span<const IniSetting* const> rows) {
    for (const IniSetting* row : rows) {
      if (!row->stored_protected) continue;
      keys += std::string(keys.empty() ? "" : ", ") + file + " [" + row->section + "] " + row->key;
    }
  };
  add(kServiceIniName, hollwick_ini::kAll);
  add(corvel_ini::kFileName, corvel_ini::kAll);
  return keys;
}

// Whether `a` and `b` name one file; by their full paths when one of them does not exist yet.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  if (!error) return same;
  const std::filesystem::path full_a = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const std::filesystem::path full_b = std::filesystem::weakly_canonical(b, error);
  return !error && full_a == full_b;
}

}  // namespace

int ProtectSetting(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                   std::ostream& err, const std::filesystem::path& installation_root_ini) {
  if (arguments.size() != 3) {
    err << kProtectSettingSwitch
        << " needs the file, the section and the key; the value comes on standard input\n";
    return 1;
  }
  const std::filesystem::path file = platform::PathFromUtf8(arguments[0]);
  const IniSetting* row = FindProtectedRow(file, arguments[1], arguments[2]);
  if (row == nullptr) {
    err << kProtectSettingSwitch
        << " stores only what the programs read protected: " << ProtectedKeys() << "\n";
    return 1;
  }
  std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (value.ends_with('\n')) value.pop_back();
  if (value.ends_with('\r')) value.pop_back();
  if (value.empty()) {
    err << "No value on standard input: nothing stored\n";
    return 1;
  }
  if (value.find_first_of("\r\n") != std::string::npos) {
    err << "The value on standard input has more than one line: nothing stored\n";
    return 1;
  }
  const std::string where =
      std::string("[") + row->section + "] " + row->key + " in " + platform::PathToUtf8(file);
  try {
    IniFile ini(file);
    if (SameFile(file, installation_root_ini)) ini.KeepForAdministratorsOnly();
    ini.WriteString(*row, platform::Protect(value));
  } catch (const std::exception& error) {
    err << "Cannot store " << where << ": " << error.what() << "\n";
    return 1;
  }
  out << "Stored " << where << " in protected form\n";
  return 0;
}

}  // namespace quorlan
