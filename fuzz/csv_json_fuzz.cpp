// The export agent's CSV reader and JSON writer on any bytes: the rows are read in pieces of
// varying size, each data row becomes the JSON object the agent sends (header names upper
// case, the byte order mark taken off the first, "TASK_UUID" added), and every object must
// be valid JSON with one member per column plus the task identifier.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "exportagent/csv_reader.h"
#include "exportagent/json_writer.h"
#include "exportagent/row_json.h"
#include "fuzz/fuzz_support.h"

namespace ea = quorlan::exportagent;

namespace {

// Whether nlohmann's reader takes the text as a string (it refuses invalid UTF-8, which the
// writer passes through as it came).
bool IsValidUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the reader is handed (buffer boundaries fall
  // anywhere in a row).
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view text = quorlan::fuzz::AsText(data + 1, size - 1);
  std::size_t position = 0;
  ea::CsvReader reader([&](char* buffer, std::size_t capacity) {
    const std::size_t n = std::min({capacity, piece, text.size() - position});
    std::copy_n(text.data() + position, n, buffer);
    position += n;
    return n;
  });

  const std::string task_uuid = "0b4f6a52-3c1e-4d7e-9a57-1f2e3d4c5b6a";
  try {
    ea::CsvRow header;
    if (!reader.Next(header)) return 0;
    header = ea::MemberNames(std::move(header));
    // The reader pads short rows to the header's width.
    ea::CsvRow row;
    while (reader.Next(row)) {
      if (row.size() < header.size()) quorlan::fuzz::Fail("a row is shorter than the header");
      if (row.size() > header.size()) continue;  // not sent
      std::string written;
      try {
        written = ea::RowJson(header, row, task_uuid);
      } catch (const quorlan::Error&) {
        continue;  // a repeated column name: the export stops there
      }
      bool valid_input = true;
      for (std::size_t c = 0; c < header.size(); ++c) {
        valid_input = valid_input && IsValidUtf8(header[c]) && IsValidUtf8(row[c]);
      }
      if (!valid_input) continue;
      nlohmann::json parsed;
      try {
        parsed = nlohmann::json::parse(written);
      } catch (const nlohmann::json::exception& e) {
        quorlan::fuzz::Fail("invalid JSON: " + std::string(e.what()) + "\n" + written);
      }
      if (!parsed.is_object() || parsed.size() != header.size() + 1) {
        quorlan::fuzz::Fail("the object does not have one member per column: " + written);
      }
      for (std::size_t c = 0; c < header.size(); ++c) {
        const std::string name = header[c].substr(0, ea::JsonObject::kMaxNameBytes);
        if (name.size() == header[c].size() && (!parsed.contains(name) || parsed[name] != row[c])) {
          quorlan::fuzz::Fail("member \"" + name + "\" does not hold its field: " + written);
        }
      }
    }
  } catch (const ea::CsvDamagedError&) {
    // Text that ends inside a quoted field: the agent sends nothing of it.
  }
  return 0;
}
