// The INI object on any bytes (all byte-order marks): every section and key found is read,
// one value is changed and the file rewritten; the rewritten file must read back the same.
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "common/ini_file.h"
#include "fuzz/fuzz_support.h"

using quorlan::IniFile;

namespace {

// Candidate section names: every "[...]" line of the bytes, also read as the low or high
// bytes of UTF-16 text (the object is asked; a name it does not know reads as empty).
std::set<std::string> CandidateSections(std::string_view bytes) {
  std::set<std::string> names;
  auto scan = [&](const std::string& text) {
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t end = text.find_first_of("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      const std::string_view line = quorlan::Trim(std::string_view(text).substr(pos, end - pos));
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        names.insert(std::string(line.substr(1, line.size() - 2)));
      }
      pos = end + 1;
    }
  };
  scan(std::string(bytes));
  for (size_t offset : {0, 1}) {
    std::string narrow;
    for (size_t i = offset; i < bytes.size(); i += 2) narrow += bytes[i];
    scan(narrow);
  }
  return names;
}

using Snapshot = std::vector<std::string>;

// Everything the object reads for these sections, in order, as one comparable list.
Snapshot Read(const IniFile& ini, const std::set<std::string>& sections) {
  Snapshot values;
  for (const auto& section : sections) {
    values.push_back("[" + section +
                     "] has entries: " + (ini.SectionHasEntries(section) ? "yes" : "no"));
    for (const auto& key : ini.ReadSection(section)) {
      values.push_back(section + "/" + key + "=" + ini.ReadString(section, key, "<missing>"));
      values.push_back(std::to_string(ini.ReadInteger(section, key, -7)) +
                       (ini.ReadBool(section, key, false) ? " true" : " false"));
    }
  }
  return values;
}

// A value the file can hold as written: one line, no blanks at its ends (reading trims),
// and plain ASCII, which every encoding of the file keeps.
std::string WritableText(std::string_view bytes, bool for_key) {
  std::string text;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || (for_key && c == '=')) continue;
    text += c;
  }
  text = std::string(quorlan::Trim(text));
  if (for_key) {
    while (!text.empty() && (text.front() == ';' || text.front() == '[')) {
      text = std::string(quorlan::Trim(std::string_view(text).substr(1)));
    }
    if (text.empty()) text = "FuzzKey";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quorlan::fuzz::ScratchFolder scratch("ini");
  const std::filesystem::path path = scratch.path() / "fuzz.ini";
  const std::string_view bytes = quorlan::fuzz::AsText(data, size);

  IniFile ini(path, bytes);
  std::set<std::string> sections = CandidateSections(bytes);

  // The write: the last 16 bytes (at most) give key and value; the section is the first one
  // found whose name every encoding keeps, or a new one.
  const std::string_view tail = bytes.substr(size > 16 ? size - 16 : 0);
  const std::string key = WritableText(tail.substr(0, tail.size() / 2), true);
  const std::string value = WritableText(tail.substr(tail.size() / 2), false);
  std::string section = "FuzzSection";
  for (const auto& name : sections) {
    if (WritableText(name, false) == name) {
      section = name;
      break;
    }
  }
  sections.insert(section);
  try {
    ini.WriteString(section, key, value);
  } catch (const quorlan::Error& e) {
    quorlan::fuzz::Fail(std::string("the rewrite failed: ") + e.what());
  }
  // Quotes around a value are taken away on reading, so compare what the object reads.
  if (ini.ReadString(section, key, "<missing>") == "<missing>") {
    quorlan::fuzz::Fail("the written key reads as missing");
  }

  const Snapshot before = Read(ini, sections);
  const IniFile reread(path);
  const Snapshot after = Read(reread, sections);
  if (before != after) {
    std::string what = "the rewritten file reads differently:";
    for (size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
      const std::string b = i < before.size() ? before[i] : "<none>";
      const std::string a = i < after.size() ? after[i] : "<none>";
      if (a != b) {
        what += "\n  before: " + b + "\n  after:  " + a;
        break;
      }
    }
    quorlan::fuzz::Fail(what);
  }
  return 0;
}
