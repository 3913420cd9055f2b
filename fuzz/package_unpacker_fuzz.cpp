// The package unpacker on any archive bytes, as the updater runs it: the bytes are written to
// a package file, opened with the ZIP reader and unpacked into a modules folder that already
// holds one module file. After each input nothing may exist outside the modules folder but
// the package, and an unpacking refused with an error must leave the modules folder as it was.
#include <fstream>
#include <set>
#include <string>

#include "base/error.h"
#include "fuzz/fuzz_support.h"
#include "updater/package_unpacker.h"
#include "updater/zip_reader.h"

namespace fs = std::filesystem;

namespace {

constexpr char kOldContent[] = "old module program";

// Every path below `folder` (folders included), relative, with its file content when a file.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = fs::relative(it->path(), folder).generic_string();
    if (it->is_symlink()) {
      name += " -> link";
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      name += " = " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    names.insert(name);
  }
  return names;
}

std::string Show(const std::set<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += "\n  " + name;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quorlan::fuzz::ScratchFolder scratch("unpack");
  // run/ holds the package and, two levels down, the modules folder: an entry that climbs
  // out by one or two levels still lands where the check below sees it.
  const fs::path run = scratch.path() / "run";
  const fs::path package = run / "pkg.zip";
  const fs::path modules = run / "root" / "inst" / "modules";
  fs::remove_all(run);
  fs::create_directories(modules / "M");
  {
    std::ofstream(package, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::ofstream(modules / "M" / "M.exe", std::ios::binary) << kOldContent;
  }
  const std::set<std::string> modules_before = Listing(modules);
  const std::set<std::string> outside_expected = {
      "pkg.zip = " + std::string(quorlan::fuzz::AsText(data, size)), "root", "root/inst",
      "root/inst/modules"};

  bool refused = false;
  try {
    const std::unique_ptr<quorlan::ZipReader> reader = quorlan::ZipReader::Open(package);
    quorlan::UnpackArchive(*reader, modules);
  } catch (const quorlan::Error&) {
    refused = true;
  }

  std::set<std::string> outside;
  for (const auto& name : Listing(run)) {
    if (!name.starts_with("root/inst/modules/")) outside.insert(name);
  }
  if (outside != outside_expected) {
    quorlan::fuzz::Fail("something appeared outside the modules folder:" + Show(outside));
  }
  if (refused) {
    const std::set<std::string> modules_after = Listing(modules);
    if (modules_after != modules_before) {
      quorlan::fuzz::Fail("a refused package changed the modules folder:" + Show(modules_after));
    }
  }
  fs::remove_all(run);
  return 0;
}
