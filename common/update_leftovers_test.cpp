// Leftovers of package installations: what a clean-up removes, puts back or leaves alone.
#include "common/update_leftovers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/path_text.h"
#include "tests/support/temp_dir.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Every file below `root`, relative with "/", and its content.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string name = platform::PathToUtf8(fs::relative(entry.path(), root));
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    files[name] = ReadFileBytes(entry.path());
  }
  return files;
}

TEST(UpdateLeftoversTest, NamesLieBesideTheTargetAndAreNeverPrograms) {
  const fs::path target = fs::path("modules") / "M" / "M.exe";
  const fs::path old_content = UpdateLeftoverBeside(target, UpdateLeftover::kOldContent);
  const fs::path new_content = UpdateLeftoverBeside(target, UpdateLeftover::kNewContent);
  EXPECT_EQ(old_content.parent_path(), target.parent_path());
  EXPECT_NE(old_content, new_content);
  EXPECT_NE(old_content, UpdateLeftoverBeside(target, UpdateLeftover::kOldContent));
  for (const fs::path& name : {old_content, new_content}) {
    EXPECT_NE(name.extension(), ".exe") << name;
    EXPECT_EQ(platform::PathToUtf8(name.filename()).rfind(".M.exe.", 0), 0u) << name;
  }
}

struct CleanUpCase {
  const char* what;
  bool new_content_too;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
};

class UpdateLeftoversCleanUpTest : public ::testing::TestWithParam<CleanUpCase> {};

TEST_P(UpdateLeftoversCleanUpTest, LeavesWhatIsExpected) {
  const CleanUpCase& c = GetParam();
  test::TempDir root;
  for (const auto& [name, content] : c.before) WriteFileBytes(root.path() / name, content);
  CleanUpUpdateLeftovers(root.path(), c.new_content_too);
  EXPECT_EQ(Files(root.path()), c.after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateLeftoversCleanUpTest,
    ::testing::Values(
        CleanUpCase{"old content beside its target goes",
                    false,
                    {{"M/M.exe", "new"}, {"M/.M.exe.12-0.old", "old"}},
                    {{"M/M.exe", "new"}}},
        CleanUpCase{"old content whose target is missing is put back (a run killed between "
                    "moving aside and renaming in)",
                    false,
                    {{"M/.M.exe.12-3.old", "old"}, {"M/lib.dll", "new"}},
                    {{"M/M.exe", "old"}, {"M/lib.dll", "new"}}},
        CleanUpCase{"new content stays unless asked for (an updater may be writing it)",
                    false,
                    {{"M/M.exe", "old"}, {"M/.M.exe.12-1.part", "half"}},
                    {{"M/M.exe", "old"}, {"M/.M.exe.12-1.part", "half"}}},
        CleanUpCase{
            "new content of a run that never finished goes when asked for",
            true,
            {{"M/M.exe", "old"}, {"M/sub/.a.txt.7-1.part", "half"}, {"M/.M.exe.12-0.old", "old"}},
            {{"M/M.exe", "old"}}},
        CleanUpCase{"files of other names are never touched",
                    true,
                    {{"M/M.exe", "x"},
                     {"M/.hidden", "h"},
                     {"M/M.exe.old", "o"},
                     {"M/.M.exe.old", "o"},
                     {"M/.M.exe.12-0.old.exe", "e"}},
                    {{"M/M.exe", "x"},
                     {"M/.hidden", "h"},
                     {"M/M.exe.old", "o"},
                     {"M/.M.exe.old", "o"},
                     {"M/.M.exe.12-0.old.exe", "e"}}}));

}  // namespace
}  // namespace quorlan
