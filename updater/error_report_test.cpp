// The error report that ends a failed updater run.
#include "updater/error_report.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/text.h"

namespace quorlan {
namespace {

const void* const kAddress = reinterpret_cast<const void*>(0x1234);

TEST(ErrorReportTest, NamesAddressKindAndMessageWithFullStop) {
  const std::string prefix = StringPrintf("Exception at %p: ", kAddress);
  EXPECT_EQ(FormatErrorReport(kAddress, "quorlan::Error", "List index (3) out of bounds"),
            prefix + "quorlan::Error:\nList index (3) out of bounds.");
  // A message that already ends with a full stop gets no second one.
  EXPECT_EQ(FormatErrorReport(kAddress, "K", "Done."), prefix + "K:\nDone.");
}

TEST(ErrorReportTest, KindIsTheReadableTypeOfTheException) {
  const std::string report = FormatErrorReport(kAddress, Error("boom"));
  EXPECT_EQ(report, StringPrintf("Exception at %p: ", kAddress) + "quorlan::Error:\nboom.");
}

TEST(ErrorReportTest, CutTo255Characters) {
  const std::string long_message(400, 'm');
  const std::string report = FormatErrorReport(kAddress, "K", long_message);
  ASSERT_EQ(report.size(), 255u);
  EXPECT_EQ(report.substr(0, 13), "Exception at ");
  EXPECT_EQ(report.back(), 'm');  // the full stop fell beyond the cut
  const std::string short_report = FormatErrorReport(kAddress, "K", std::string(10, 'm'));
  EXPECT_LT(short_report.size(), 255u);
  EXPECT_EQ(short_report.back(), '.');
}

}  // namespace
}  // namespace quorlan
