// Tests of making the data root's folders, on both systems (who gets access: the
// folder_access_posix/_win tests).
#include "platform/folder_access.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

TEST(FolderAccessTest, AFileInThePlaceOfAFolderIsAnError) {
  test::TempDir temp;
  // The unnamed stream is destroyed at the end of this statement, which closes it, so the file
  // exists before the first walk.
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_THROW(SecureOwnFolders(temp.path(), {{"file", FolderAccess::kPrivate}}), Error);
  // Here the file stands at a level the walk must pass through to reach logs, not at the last one.
  EXPECT_THROW(SecureOwnFolders(temp.path(), {{"file", FolderAccess::kPrivate},
                                              {"logs", FolderAccess::kPrivate}}),
               Error);
}

TEST(FolderAccessTest, TheChainIsMadeLevelByLevelAndFoundAgain) {
  test::TempDir temp;
  // No entry sets `existing`, so all three levels use kKeep, and the later walks must accept the
  // folders the first one made.
  const std::vector<OwnFolder> chain = {{"Quorlan", FolderAccess::kDataRoot},
                                        {"Hollwick", FolderAccess::kDataRoot},
                                        {"data", FolderAccess::kPrivate}};
  SecureOwnFolders(temp.path(), chain);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "Quorlan" / "Hollwick" / "data"));
  SecureOwnFolders(temp.path(), chain);  // all there: nothing to do, nothing refused
  // With a file inside, the third walk would show a folder being removed and made anew: kept.csv
  // would be gone.
  std::ofstream(temp.path() / "Quorlan" / "Hollwick" / "data" / "kept.csv") << "a";
  SecureOwnFolders(temp.path(), chain);
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "Quorlan" / "Hollwick" / "data" / "kept.csv"));
}

}  // namespace
}  // namespace quorlan::platform
