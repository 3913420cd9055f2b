// The CSV reader of the export agent.
#include "exportagent/csv_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "platform/path_text.h"

namespace quorlan::exportagent {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

CsvReader::CsvReader(Source source) : source_(std::move(source)), buffer_(kBufferSize) {}

bool CsvReader::Fill() {
  if (at_end_) return false;
  position_ = 0;
  length_ = source_(buffer_.data(), buffer_.size());
  if (length_ == 0) at_end_ = true;
  return length_ > 0;
}

int CsvReader::Get() {
  if (position_ == length_ && !Fill()) return -1;
  return static_cast<unsigned char>(buffer_[position_++]);
}

int CsvReader::Peek() {
  if (position_ == length_ && !Fill()) return -1;
  return static_cast<unsigned char>(buffer_[position_]);
}

bool CsvReader::Next(CsvRow& row) {
  row.clear();
  std::string field;
  bool row_started = false;  // something of the current row has been read
  bool in_quotes = false;

  for (;;) {
    const int c = Get();
    if (c < 0) break;
    if (in_quotes) {
      if (c == '"') {
        if (Peek() == '"') {
          field.push_back('"');
          Get();
        } else {
          in_quotes = false;
        }
      } else if (c == '\r' || c == '\n') {
        // Whatever the file holds, a line break inside a value is kept as CR LF.
        if (c == '\r' && Peek() == '\n') Get();
        field.append("\r\n");
      } else {
        field.push_back(static_cast<char>(c));
      }
      continue;
    }
    if (c == '"') {
      in_quotes = true;
      row_started = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      row_started = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && Peek() == '\n') Get();
      row_started = true;  // a line end right after another still gives a row
      break;
    } else {
      field.push_back(static_cast<char>(c));
      row_started = true;
    }
  }
  // A quote still open at the end means the text was cut off or damaged: what follows the
  // quote would otherwise become one field that swallows the rest of the file.
  if (in_quotes) throw CsvDamagedError("it ends inside a quoted field");
  // A line end at the very end starts no further row.
  if (!row_started) return false;
  row.push_back(std::move(field));

  // The header defines the columns: shorter rows are padded, longer rows keep their extra
  // fields for the caller to refuse.
  if (rows_read_ == 0) width_ = row.size();
  if (row.size() < width_) row.resize(width_);
  ++rows_read_;
  return true;
}

CsvFile::CsvFile(const std::filesystem::path& path)
    : path_(path),
      in_(path, std::ios::binary),
      reader_([this](char* buffer, std::size_t size) -> std::size_t {
        in_.read(buffer, static_cast<std::streamsize>(size));
        if (in_.bad()) {
          const int error = errno;
          throw Error("Unable to read file \"" + platform::PathToUtf8(path_) +
                      "\": " + std::strerror(error));
        }
        return static_cast<std::size_t>(in_.gcount());
      }) {
  if (!in_) {
    const int error = errno;
    throw Error("Unable to open file \"" + platform::PathToUtf8(path) +
                "\": " + std::strerror(error));
  }
}

bool CsvFile::Next(CsvRow& row) {
  try {
    return reader_.Next(row);
  } catch (const CsvDamagedError& error) {
    throw CsvDamagedError("The CSV file \"" + platform::PathToUtf8(path_) +
                          "\" is damaged and is not sent: " + error.what());
  }
}

CsvTable ParseCsv(std::string_view text) {
  CsvReader reader([&text](char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, text.size());
    std::memcpy(buffer, text.data(), n);
    text.remove_prefix(n);
    return n;
  });
  CsvTable rows;
  CsvRow row;
  while (reader.Next(row)) rows.push_back(row);
  return rows;
}

CsvTable ReadCsvFile(const std::filesystem::path& path) {
  CsvFile file(path);
  CsvTable rows;
  CsvRow row;
  while (file.Next(row)) rows.push_back(row);
  return rows;
}

}  // namespace quorlan::exportagent
