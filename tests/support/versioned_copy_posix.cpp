// Linux: restamps copies of an executable through objcopy, as the build stamps the originals.
#include <fstream>
#include <vector>

#include "base/error.h"
#include "platform/process.h"
#include "tests/support/versioned_copy.h"

namespace quorlan::test {

namespace {

// Makes copies of an executable by running objcopy from source to target, with or without a
// version stamp. The stamp is a text of Key=value lines that goes into a temporary file beside the
// target, and objcopy embeds that file as the section .qversion. Both public functions create the
// target's directory before the tool runs. A tool that is not found or exits with a nonzero code
// becomes an Error.
std::filesystem::path Objcopy() {
  const std::optional<std::filesystem::path> found = platform::FindProgram("objcopy");
  if (!found) throw Error("objcopy (binutils) is needed to make versioned copies");
  return *found;
}

void RunObjcopy(const std::vector<std::string>& arguments) {
  const platform::ProcessOutput output = platform::RunAndCapture(Objcopy(), arguments);
  if (output.exit_code != 0) {
    std::string command = "objcopy";
    for (const std::string& argument : arguments) command += " " + argument;
    throw Error(command + " failed with exit code " + std::to_string(output.exit_code));
  }
}

// "a.b.c.d" from the leading numbers of each part of a version text.
std::string FixedFrom(const std::string& version) {
  std::string result;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    unsigned long value = 0;
    if (start <= version.size()) {
      std::size_t end = version.find('.', start);
      if (end == std::string::npos) end = version.size();
      for (std::size_t i = start; i < end && version[i] >= '0' && version[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned long>(version[i] - '0');
        // Capping after each digit also keeps a long run of digits from overflowing: "70000"
        // becomes 65535.
        if (value > 65535) value = 65535;
      }
      start = end + 1;
    }
    if (part > 0) result += '.';
    result += std::to_string(value);
  }
  return result;
}

void PrepareTarget(const std::filesystem::path& target) {
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
}

}  // namespace

void MakeVersionedCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::string& version, const std::string& fixed_version) {
  PrepareTarget(target);
  std::string record =
      "FixedFileVersion=" + (fixed_version.empty() ? FixedFrom(version) : fixed_version) + "\n";
  if (!version.empty()) record += "FileVersion=" + version + "\n";
  record += "ProductName=" + target.stem().string() + "\n";
  record += "InternalName=" + target.stem().string() + "\n";

  const std::filesystem::path record_file = target.string() + ".qversion-record";
  {
    // The inner block closes the stream before objcopy opens the file.
    std::ofstream out(record_file, std::ios::binary | std::ios::trunc);
    out << record;
    if (!out.flush()) throw Error("Cannot write " + record_file.string());
  }
  try {
    // Removing and adding in one run leaves a source that is already stamped with the new section
    // alone.
    RunObjcopy({"--remove-section=.qversion", "--add-section=.qversion=" + record_file.string(),
                "--set-section-flags=.qversion=noload,readonly", source.string(), target.string()});
  } catch (...) {
    std::filesystem::remove(record_file);
    throw;
  }
  std::filesystem::remove(record_file);
}

void MakeUnversionedCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
  PrepareTarget(target);
  RunObjcopy({"--remove-section=.qversion", source.string(), target.string()});
}

}  // namespace quorlan::test
