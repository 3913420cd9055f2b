// Temporary folders and whole-file helpers for tests.
#include "tests/support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quorlan::test {

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("quorlan-test-" + std::to_string(random()));
    // create_directory returns false when the folder already exists, so true means that this
    // object made it and may delete it later; a taken name leads to another random number.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  // The error code overloads keep the destructor from throwing; what cannot be removed is left
  // behind.
  std::error_code ignored;
  // Make read-only folders writable again so that everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The rights are added before the iterator moves on, so a folder that was locked can be
    // entered in the next step.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Sub(std::string_view relative) const {
  return (path_ / std::filesystem::path(relative)).string();
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A missing file leaves the result empty, so callers cannot tell it from an empty one.
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> ReadFileLines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  // A last line without a line break counts too: "a\nb" and "a\nb\n" both give two lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has no parent, and create_directories is not to be called with an empty path.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so it is reported here as well.
  if (!out) throw std::runtime_error("could not write " + path.string());
}

}  // namespace quorlan::test
