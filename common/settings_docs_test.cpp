// The administration guide's table of every INI key against the settings table, so that the
// page cannot drift from what the programs read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "common/ini_settings.h"

namespace quorlan {
namespace {

// file, section, key -> program's default, window's default, protected ("yes"/"no").
using KeyTable = std::map<std::tuple<std::string, std::string, std::string>,
                          std::tuple<std::string, std::string, std::string>>;

// A default as the page writes it: in backticks, or "—" for none.
std::string AsOnThePage(const char* value) {
  return *value == '\0' ? "—" : std::string("`") + value + "`";
}

KeyTable FromTheSettingsTable() {
  KeyTable table;
  const auto add = [&table](const char* file, std::span<const IniSetting* const> rows) {
    for (const IniSetting* row : rows) {
      table[{std::string("`") + file + "`", std::string("`") + row->section + "`",
             std::string("`") + row->key + "`"}] = {AsOnThePage(row->program_default),
                                                    AsOnThePage(row->form_default),
                                                    row->stored_protected ? "yes" : "no"};
    }
  };
  add("QuorlanHollwick.ini", hollwick_ini::kAll);
  add("Corvel.ini", corvel_ini::kAll);
  return table;
}

// The rows between the page's "<!-- keys:begin -->" and "<!-- keys:end -->"; a key in angle
// brackets (one per module) is no row of the settings table and is left out.
KeyTable FromThePage(const std::string& page) {
  std::ifstream in(page);
  EXPECT_TRUE(in) << page;
  KeyTable table;
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("<!-- keys:begin -->")) inside = true;
    if (line.starts_with("<!-- keys:end -->")) break;
    if (!inside || !line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.emplace_back(Trim(cell));
    if (cells.size() < 7) {
      ADD_FAILURE() << "a row with fewer than 7 columns: " << line;
      continue;
    }
    if (cells[2].starts_with("`<")) continue;
    const auto [where, added] =
        table.insert({{cells[0], cells[1], cells[2]}, {cells[3], cells[4], cells[5]}});
    EXPECT_TRUE(added) << "twice on the page: " << line;
  }
  EXPECT_TRUE(inside) << "no <!-- keys:begin --> in " << page;
  return table;
}

TEST(SettingsDocsTest, TheGuidesKeyTableIsTheSettingsTable) {
  const KeyTable page = FromThePage(QUORLAN_ADMINISTRATION_GUIDE);
  const KeyTable code = FromTheSettingsTable();
  for (const auto& [key, values] : code) {
    const auto& [file, section, name] = key;
    SCOPED_TRACE(file + " " + section + " " + name);
    const auto found = page.find(key);
    if (found == page.end()) {
      ADD_FAILURE() << "missing on the page";
      continue;
    }
    EXPECT_EQ(found->second, values) << "program's default, window's default, protected";
  }
  for (const auto& [key, values] : page) {
    const auto& [file, section, name] = key;
    EXPECT_TRUE(code.count(key)) << file << " " << section << " " << name
                                 << " is on the page but no program reads it";
  }
}

}  // namespace
}  // namespace quorlan
