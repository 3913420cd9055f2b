// The INI file object: parse once, change in memory, rewrite the whole file atomically.
#include "common/ini_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace quorlan {

namespace {

// Loads an INI file into a list of sections, answers lookups from memory and writes the whole file
// again after a change. The constructor tells the encoding by the byte order mark and gives Parse
// the text, with UTF-16 converted to UTF-8 first; Serialise goes the other way, guided by
// encoding_. Lookups ignore case and take the first match. The write methods and EraseSection
// change the memory and then call UpdateFile, which throws Error when the file cannot be written.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// The first byte shows the length in its top bits, and the following ones carry six bits each:
// 0x20AC becomes E2 82 AC. Surrogates have to be replaced before the call, as Utf16ToUtf8 does.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Surrogates that form no pair become U+FFFD, so AppendUtf8 gets none. An odd byte at the end is
// dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::string out;
  auto unit = [&](size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half brings ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // low half is then skipped; a second unit that is no low half is left for the next round.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Gives no byte order mark; Serialise adds it. A byte that cannot begin a sequence becomes U+FFFD
// and uses up one byte, so the loop still moves on.
std::string Utf8ToUtf16(std::string_view text, bool big_endian) {
  std::string out;
  auto put = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    size_t length;
    if (c < 0x80) {
      cp = c, length = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, length = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, length = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, length = 4;
    } else {
      cp = 0xFFFD, length = 1;
    }
    // A sequence cut off by the end of the text becomes a single U+FFFD; without this test the
    // loop below would read past the end.
    if (i + length > text.size()) {
      cp = 0xFFFD;
      length = text.size() - i;
    } else {
      for (size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    if (cp >= 0x10000) {
      // 0x1F600 leaves 0xF600 here: its upper ten bits give D83D, its lower ten DE00.
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Takes off one matching pair, which lets a quoted value keep the blanks at its ends through
// Parse's trimming. The size test stops a lone quote from matching itself.
std::string StripQuotes(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.front() == value.back()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The line from `start` to `next` (the start of the next line) with its own line end, or with
// CR LF when it ends the text without one.
std::string KeptLine(const std::string& text, size_t start, size_t next, size_t end) {
  // Parse sets next to end + 1 even when no line end was found, so it can lie one past the text;
  // std::min corrects that.
  std::string kept(text, start, std::min(next, text.size()) - start);
  if (end == text.size()) kept += "\r\n";
  return kept;
}

// The file's bytes; a missing file reads as empty.
std::string ReadIniBytes(const std::filesystem::path& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  // A folder that may not be searched hides whether the file is there; reading that as a
  // missing file would show (and later save) defaults over the real settings.
  if (error) {
    throw Error("Unable to open file \"" + platform::PathToUtf8(path) + "\": " + error.message());
  }
  if (!exists) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Unable to open file \"" + platform::PathToUtf8(path) + "\"");
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

// path is copied, not moved, into the first argument: ReadIniBytes uses it in the same call, and
// the order in which arguments are evaluated is not fixed.
IniFile::IniFile(std::filesystem::path path) : IniFile(path, ReadIniBytes(path)) {}

IniFile::IniFile(std::filesystem::path path, std::string_view view) : path_(std::move(path)) {
  if (view.starts_with(kUtf8Bom)) {
    encoding_ = Encoding::kUtf8Bom;
    Parse(std::string(view.substr(kUtf8Bom.size())));
  } else if (view.starts_with(kUtf16LeBom)) {
    encoding_ = Encoding::kUtf16Le;
    Parse(Utf16ToUtf8(view.substr(2), false));
  } else if (view.starts_with(kUtf16BeBom)) {
    encoding_ = Encoding::kUtf16Be;
    Parse(Utf16ToUtf8(view.substr(2), true));
  } else {
    Parse(std::string(view));
  }
}

void IniFile::Parse(const std::string& text) {
  Section* current = nullptr;
  size_t pos = 0;
  // With "<=" one more round runs at the very end. After a final line end it sees an empty line,
  // which is not kept, and pos then becomes size + 1 and ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view raw = std::string_view(text).substr(pos, end - pos);
    const std::string_view line = Trim(raw);
    const size_t line_start = pos;
    pos = end + 1;
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;

    if (line.empty()) {
      // Kept before the first section as well: dropped, they could bring a kept line's first
      // bytes to the start of the file, where they would read as a byte order mark.
      if (!current && (end < text.size() || !raw.empty())) {
        leading_.push_back(KeptLine(text, line_start, pos, end));
      }
      // Blank lines inside a section are not stored; Serialise puts one between sections instead.
      continue;
    }
    if (line.front() == ';') {
      if (current) {
        // A comment's text is held in key, so code that compares or lists keys has to test
        // is_comment first.
        current->lines.push_back({true, std::string(line), {}});
      } else {
        leading_.push_back(std::string(line) + "\r\n");
      }
      continue;
    }
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      sections_.push_back({std::string(line.substr(1, line.size() - 2)), {}});
      // Taken anew after push_back, which can move the sections in memory. A repeated header
      // starts a second section, which FindSection does not reach.
      current = &sections_.back();
      continue;
    }
    if (!current) {
      // Not read, but kept exactly as written (with its own line end): a mistyped first
      // section header must not make the next rewrite delete the keys below it.
      leading_.push_back(KeptLine(text, line_start, pos, end));
      continue;
    }
    // Splits at the first "=", so "a = b=c" gives the key "a" and the value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      current->lines.push_back({false, std::string(), std::string(line)});
    } else {
      current->lines.push_back({false, std::string(Trim(line.substr(0, equals))),
                                std::string(Trim(line.substr(equals + 1)))});
    }
  }
}

// Entries of leading_ bring their own line ends, while section lines get CR LF whatever the file
// had before.
std::string IniFile::Serialise() const {
  std::string text;
  for (const auto& line : leading_) text += line;
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += "[" + sections_[i].name + "]\r\n";
    for (const auto& line : sections_[i].lines) {
      text += line.is_comment ? line.key : line.key + "=" + line.value;
      text += "\r\n";
    }
  }
  switch (encoding_) {
    case Encoding::kAnsi:
      return text;
    case Encoding::kUtf8Bom:
      return std::string(kUtf8Bom) + text;
    case Encoding::kUtf16Le:
      return std::string(kUtf16LeBom) + Utf8ToUtf16(text, false);
    case Encoding::kUtf16Be:
      return std::string(kUtf16BeBom) + Utf8ToUtf16(text, true);
  }
  return text;
}

const IniFile::Section* IniFile::FindSection(const std::string& name) const {
  for (const auto& section : sections_) {
    if (EqualsIgnoreCase(section.name, name)) return &section;
  }
  return nullptr;
}

IniFile::Section* IniFile::FindSection(const std::string& name) {
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

// With a repeated key the first line wins, the same one that WriteString changes.
const IniFile::Line* IniFile::FindKey(const std::string& section, const std::string& key) const {
  const Section* found = FindSection(section);
  if (!found) return nullptr;
  for (const auto& line : found->lines) {
    if (!line.is_comment && EqualsIgnoreCase(line.key, key)) return &line;
  }
  return nullptr;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& default_value) const {
  const Line* line = FindKey(section, key);
  return line ? StripQuotes(line->value) : default_value;
}

std::int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                                  std::int32_t default_value) const {
  // A missing key is passed on as an empty string, and the default applies whenever ParseInt32
  // gives no value.
  return ParseInt32(ReadString(section, key, std::string())).value_or(default_value);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key,
                       bool default_value) const {
  const std::string value = ReadString(section, key, std::string());
  if (value.empty()) return default_value;
  // The first character decides: "1" and "10" are true, "0" and "true" are false.
  return value.front() == '1';
}

// Rewrites the file on every call, even when the value is unchanged. No quotes are added, so a
// value that must keep blanks at its ends has to be passed in quoted.
void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  Section* found = FindSection(section);
  if (!found) {
    sections_.push_back({section, {}});
    found = &sections_.back();
  }
  for (auto& line : found->lines) {
    if (!line.is_comment && EqualsIgnoreCase(line.key, key)) {
      line.value = value;
      UpdateFile();
      return;
    }
  }
  found->lines.push_back({false, key, value});
  UpdateFile();
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionHasEntries(const std::string& section) const {
  const Section* found = FindSection(section);
  if (!found) return false;
  for (const auto& line : found->lines) {
    if (!line.is_comment) return true;
  }
  return false;
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindKey(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* found = FindSection(section)) {
    for (const auto& line : found->lines) {
      if (!line.is_comment) keys.push_back(line.key);
    }
  }
  return keys;
}

// Removes the first section of that name and returns at once, as erase invalidates the iterator.
// Without a match the file is not written.
void IniFile::EraseSection(const std::string& section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (EqualsIgnoreCase(it->name, section)) {
      sections_.erase(it);
      UpdateFile();
      return;
    }
  }
}

// Writes the complete state held in memory, so changes made to the file by others since it was
// loaded are replaced. A path without a folder part skips the directory step.
void IniFile::UpdateFile() {
  const auto folder = path_.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
      throw Error("Could not create directory \"" + platform::PathToUtf8(folder) + "\"");
    }
  }
  try {
    platform::WriteFileAtomically(path_, Serialise(), readers_);
  } catch (const Error& e) {
    // Throws the same type again with the path added, so callers catch one type and the message
    // names the file.
    throw Error("Unable to write file \"" + platform::PathToUtf8(path_) + "\": " + e.what());
  }
}

}  // namespace quorlan
