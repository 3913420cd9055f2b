// A temporary folder that a test owns and that is removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative, as text.
  std::string Sub(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// Whole file as bytes; empty when missing.
std::string ReadFileBytes(const std::filesystem::path& path);
// The file's lines without their "\n" ("\r" stays); none when missing.
std::vector<std::string> ReadFileLines(const std::filesystem::path& path);
// Writes bytes, creating parent folders.
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quorlan::test
