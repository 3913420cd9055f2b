// The INI file object that every program of the suite reads and writes its settings with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_settings.h"
#include "platform/files.h"

namespace quorlan {

// Holds one INI file in memory as it was when opened, and rewrites the whole file on
// every change (to a temporary file renamed over the old one, so a crash or a full disk
// never leaves half a file).
//
// Conventions: names are matched without regard to case and the first occurrence wins;
// ";" lines are comments and keep their place; "#" starts no comment; lines are trimmed;
// other lines before the first section (blank ones too) are not read but written back byte
// for byte; a key line splits at its first "="; quotes around a value are stripped on read
// and never added on write; a byte order mark (UTF-8, UTF-16 LE/BE) selects the encoding and
// is written back, files without one are 8-bit text passed through unchanged; lines end
// with CR LF; sections are separated by one empty line.
class IniFile {
 public:
  // Reads the file; a missing file reads as empty. Throws quorlan::Error when the file
  // exists but cannot be read, or when it cannot be told whether it exists (a folder on
  // the way that may not be searched).
  explicit IniFile(std::filesystem::path path);
  // Holds `content` as the bytes of the file at `path`, which the writes then rewrite.
  IniFile(std::filesystem::path path, std::string_view content);

  const std::filesystem::path& FileName() const { return path_; }

  // Every later write gives the file to the system and the administrators only, whatever it
  // allowed before: for a file that holds a secret (the installation root's copy).
  void KeepForAdministratorsOnly() { readers_ = platform::FileReaders::kAdministratorsOnly; }

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& default_value) const;
  // Signed 32-bit, decimal or with a "$"/"0x"/"x" (hex), "&" (octal), "%" (binary) prefix.
  std::int32_t ReadInteger(const std::string& section, const std::string& key,
                           std::int32_t default_value) const;
  // Empty gives the default; a value starting with "1" is true, any other is false.
  bool ReadBool(const std::string& section, const std::string& key, bool default_value) const;

  // Each write changes the value in memory and rewrites the file at once. Throws
  // quorlan::Error ("Could not create directory "…"" or the write failure).
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

  // The same for a setting named in common/ini_settings.h.
  std::string ReadString(const IniSetting& setting, const std::string& default_value) const {
    return ReadString(setting.section, setting.key, default_value);
  }
  std::int32_t ReadInteger(const IniSetting& setting, std::int32_t default_value) const {
    return ReadInteger(setting.section, setting.key, default_value);
  }
  bool ReadBool(const IniSetting& setting, bool default_value) const {
    return ReadBool(setting.section, setting.key, default_value);
  }
  void WriteString(const IniSetting& setting, const std::string& value) {
    WriteString(setting.section, setting.key, value);
  }
  void WriteInteger(const IniSetting& setting, std::int32_t value) {
    WriteInteger(setting.section, setting.key, value);
  }
  void WriteBool(const IniSetting& setting, bool value) {
    WriteBool(setting.section, setting.key, value);
  }

  // Whether the section exists and holds at least one key (comments do not count).
  bool SectionHasEntries(const std::string& section) const;
  // Whether the key exists in the section, also with an empty value.
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Key names of the section in file order, comments excluded.
  std::vector<std::string> ReadSection(const std::string& section) const;
  // Removes the section with its keys and comments and rewrites the file.
  void EraseSection(const std::string& section);
  // Rewrites the file from memory now.
  void UpdateFile();

 private:
  enum class Encoding { kAnsi, kUtf8Bom, kUtf16Le, kUtf16Be };
  struct Line {
    bool is_comment = false;
    std::string key;  // or the comment text
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  void Parse(const std::string& text);
  std::string Serialise() const;
  const Section* FindSection(const std::string& name) const;
  Section* FindSection(const std::string& name);
  const Line* FindKey(const std::string& section, const std::string& key) const;

  platform::FileReaders readers_ = platform::FileReaders::kAsBefore;
  std::filesystem::path path_;
  Encoding encoding_ = Encoding::kAnsi;
  // Everything before the first section, each line with its line end: comments (trimmed)
  // and lines that are not read but written back unchanged.
  std::vector<std::string> leading_;
  std::vector<Section> sections_;
};

}  // namespace quorlan
