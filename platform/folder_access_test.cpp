// Tests of making the data root's folders, on both systems (who gets access: the
// folder_access_posix/_win tests).
#include "platform/folder_access.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.h"
#include "tests/support/temp_dir.h"

namespace quorlan::platform {
namespace {

TEST(FolderAccessTest, AFileInThePlaceOrAMissingParentIsAnError) {
  test::TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_THROW(CreateFolderWithAccess(temp.path() / "file", FolderAccess::kPrivate), Error);
  EXPECT_THROW(CreateFolderWithAccess(temp.path() / "no" / "logs", FolderAccess::kPrivate), Error);
}

}  // namespace
}  // namespace quorlan::platform
