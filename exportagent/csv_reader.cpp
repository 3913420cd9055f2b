// The CSV reader of the export agent.
#include "exportagent/csv_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/error.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

CsvTable ParseCsv(std::string_view text) {
  CsvTable rows;
  CsvRow row;
  std::string field;
  bool row_started = false;  // something of the current row has been read
  bool in_quotes = false;

  auto end_row = [&] {
    row.push_back(std::move(field));
    field.clear();
    rows.push_back(std::move(row));
    row.clear();
    row_started = false;
  };

  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        if (i + 1 < size && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          in_quotes = false;
        }
      } else if (c == '\r' || c == '\n') {
        // Whatever the file holds, a line break inside a value is kept as CR LF.
        if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
        field.append("\r\n");
      } else {
        field.push_back(c);
      }
      continue;
    }
    switch (c) {
      case '"':
        in_quotes = true;
        row_started = true;
        break;
      case ',':
        row.push_back(std::move(field));
        field.clear();
        row_started = true;
        break;
      case '\r':
      case '\n':
        if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
        end_row();
        break;
      default:
        field.push_back(c);
        row_started = true;
        break;
    }
  }
  // A quote still open at the end means the text was cut off or damaged: what follows the
  // quote would otherwise become one field that swallows the rest of the file.
  if (in_quotes) throw CsvDamagedError("it ends inside a quoted field");
  // A file that does not end with a line end still ends its last row.
  if (row_started) end_row();

  // The header defines the columns: shorter rows are padded, longer rows keep their extra
  // fields for the caller to refuse.
  if (!rows.empty()) {
    const std::size_t width = rows[0].size();
    for (auto& r : rows) {
      if (r.size() < width) r.resize(width);
    }
  }
  return rows;
}

CsvTable ReadCsvFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw Error("Unable to open file \"" + platform::PathToUtf8(path) +
                "\": " + std::strerror(error));
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    const int error = errno;
    throw Error("Unable to read file \"" + platform::PathToUtf8(path) +
                "\": " + std::strerror(error));
  }
  try {
    return ParseCsv(content.str());
  } catch (const CsvDamagedError& error) {
    throw CsvDamagedError("The CSV file \"" + platform::PathToUtf8(path) +
                          "\" is damaged and is not sent: " + error.what());
  }
}

}  // namespace quorlan::exportagent
