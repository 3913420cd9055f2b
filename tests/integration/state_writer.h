// The documents of the state writer program (state_writer.cpp) and the check that one of
// them is whole: document n holds n in its "n" and in every one of its rows.
#pragma once

#include <nlohmann/json.hpp>

namespace quorlan::test {

// Large enough that writing one takes a while, so that kills land in the middle of writes.
inline constexpr int kStateWriterRows = 40000;

inline nlohmann::json StateWriterDocument(long n) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < kStateWriterRows; ++i) rows.push_back(n);
  return {{"schema", 1}, {"program", "StateWriter"}, {"n", n}, {"rows", std::move(rows)}};
}

inline bool IsWholeStateWriterDocument(const nlohmann::json& document) {
  const auto n = document.find("n");
  const auto rows = document.find("rows");
  if (n == document.end() || !n->is_number_integer() || rows == document.end() ||
      !rows->is_array() || rows->size() != static_cast<std::size_t>(kStateWriterRows)) {
    return false;
  }
  for (const nlohmann::json& row : *rows) {
    if (row != *n) return false;
  }
  return true;
}

}  // namespace quorlan::test
