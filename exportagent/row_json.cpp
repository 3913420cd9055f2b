#include "exportagent/row_json.h"

#include "exportagent/json_writer.h"

namespace quorlan::exportagent {

CsvRow MemberNames(CsvRow header) {
  if (!header.empty()) {
    std::string& first = header[0];
    const auto bom = first.find("\xEF\xBB\xBF");
    if (bom != std::string::npos) first.erase(bom, 3);
  }
  for (std::string& name : header) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return header;
}

std::string RowJson(const CsvRow& names, const CsvRow& row, const std::string& task_uuid) {
  JsonObject json;
  for (std::size_t c = 0; c < names.size() && c < row.size(); ++c) json.Add(names[c], row[c]);
  json.Add("TASK_UUID", task_uuid);
  return json.ToString();
}

}  // namespace quorlan::exportagent
