// The updater's command-line check: every row of the option table and its errors.
#include "updater/command_line.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

struct Case {
  std::vector<std::string> arguments;
  std::optional<std::string> error;
  bool help = false;
  std::optional<std::string> update;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "{";
  for (const auto& argument : c.arguments) *os << " \"" << argument << "\"";
  *os << " }";
}

class CommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, ChecksAndFindsOptions) {
  const Case& c = GetParam();
  const UpdaterCommandLine result = ParseUpdaterCommandLine(c.arguments);
  EXPECT_EQ(result.error, c.error);
  if (!c.error) {
    EXPECT_EQ(result.help, c.help);
    EXPECT_EQ(result.update, c.update);
  }
}

const std::string kNeedsU1 = "Option at position 1 needs an argument : u";

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    ::testing::Values(
        Case{{}, std::nullopt, false, std::nullopt}, Case{{"-h"}, std::nullopt, true, std::nullopt},
        Case{{"--help"}, std::nullopt, true, std::nullopt},
        Case{{"-u", "QuorlanCorvel"}, std::nullopt, false, "QuorlanCorvel"},
        Case{{"--update=QuorlanCorvel"}, std::nullopt, false, "QuorlanCorvel"},
        Case{{"-h", "-u", "M"}, std::nullopt, true, "M"},
        Case{{"-u", "M", "--help"}, std::nullopt, true, "M"},
        // u as the last argument, or followed by something that is not a value.
        Case{{"-u"}, kNeedsU1, false, std::nullopt},
        Case{{"-u", "-h"}, kNeedsU1, false, std::nullopt},
        Case{{"-u", "-"}, kNeedsU1, false, std::nullopt},
        Case{{"-u", ""}, kNeedsU1, false, std::nullopt},
        Case{{"word", "-u"}, "Option at position 2 needs an argument : u", false, std::nullopt},
        // u must be the last letter of its argument.
        Case{{"-uh", "M"}, kNeedsU1, false, std::nullopt},
        Case{{"--update"}, "Option at position 1 needs an argument : update", false, std::nullopt},
        Case{{"--update="}, std::nullopt, false, ""},
        Case{{"--update=a=b"}, std::nullopt, false, "a=b"},
        Case{{"--help=x"},
             "Option at position 1 does not allow an argument: help",
             false,
             std::nullopt},
        Case{{"--help="},
             "Option at position 1 does not allow an argument: help",
             false,
             std::nullopt},
        Case{{"-x"}, "Invalid option at position 1: \"x\"", false, std::nullopt},
        Case{{"-U", "M"}, "Invalid option at position 1: \"U\"", false, std::nullopt},
        Case{{"-H"}, "Invalid option at position 1: \"H\"", false, std::nullopt},
        Case{{"-:"}, "Invalid option at position 1: \":\"", false, std::nullopt},
        Case{{"-hx"}, "Invalid option at position 1: \"x\"", false, std::nullopt},
        Case{{"-"}, "Invalid option at position 1: \"-\"", false, std::nullopt},
        Case{{"--"}, "Invalid option at position 1: \"\"", false, std::nullopt},
        Case{{"--Help"}, "Invalid option at position 1: \"Help\"", false, std::nullopt},
        Case{{"--foo=1"}, "Invalid option at position 1: \"foo\"", false, std::nullopt},
        // The value of u is skipped; positions still count every argument.
        Case{{"-u", "M", "-x"}, "Invalid option at position 3: \"x\"", false, std::nullopt},
        // The first error wins.
        Case{{"-x", "-u"}, "Invalid option at position 1: \"x\"", false, std::nullopt},
        Case{{"a", "", "-y", "--bad"}, "Invalid option at position 3: \"y\"", false, std::nullopt},
        // Last short occurrence wins; the long form only counts without a short one.
        Case{{"-u", "A", "-u", "B"}, std::nullopt, false, "B"},
        Case{{"--update=L", "-u", "S"}, std::nullopt, false, "S"},
        Case{{"-u", "S", "--update=L"}, std::nullopt, false, "S"},
        Case{{"--update=A", "--update=B"}, std::nullopt, false, "B"},
        // Combined letters are checked but request nothing.
        Case{{"-hu", "M"}, std::nullopt, false, std::nullopt},
        Case{{"-hh"}, std::nullopt, false, std::nullopt},
        // Arguments that are not options are ignored.
        Case{{"M", "-h"}, std::nullopt, true, std::nullopt},
        Case{{"-u", "M", "extra"}, std::nullopt, false, "M"}));

}  // namespace
}  // namespace quorlan
