// The installer's proxy settings as they reach the service program on its standard input.
#include "supervisor/network_settings_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace quorlan {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Values that a line-based, quoted or separator-based framing would get wrong.
const std::vector<std::string> kAwkwardValues = {
    "http://proxy.corp.example:3128",
    "*.corp;<local> ; \"quoted\"",
    "CORP\\svc quorlan",
    std::string("P\xc3\xa4ss \"w;rd\"\r\nline two\x1a\t") + '\0' + "end\\\\",
};

TEST(NetworkSettingsInputTest, EveryValueComesBackExactly) {
  const std::vector<std::vector<std::string>> cases = {
      kAwkwardValues,
      {"", "", "", ""},
      {"http://p:1", "", "", "\\"},
      {"a", "\n", "\r", std::string(5000, 'x') + "\\"},
  };
  for (const auto& values : cases) {
    const std::string text = EncodeNetworkSettingsInput(values);
    // Nothing that a Windows standard input in text mode would change or stop at.
    EXPECT_EQ(text.find_first_of(std::string("\r\x1a\0", 3)), std::string::npos) << text;
    EXPECT_THAT(DecodeNetworkSettingsInput(text).value_or(std::vector<std::string>{}),
                ElementsAreArray(values))
        << text;
  }
  // Line ends as a text-mode writer makes them.
  EXPECT_THAT(DecodeNetworkSettingsInput("YQ==\r\nYg==\r\n\r\nYw==\r\n")
                  .value_or(std::vector<std::string>{}),
              ElementsAreArray({"a", "b", "", "c"}));
}

TEST(NetworkSettingsInputTest, AnythingButFourBase64LinesIsRefused) {
  const std::string good = EncodeNetworkSettingsInput(kAwkwardValues);
  for (const std::string& text : {
           std::string(),
           std::string("YQ==\nYg==\nYw==\n"),              // three values
           good + "ZA==\n",                                // five values
           good.substr(0, good.size() - 1),                // the last line without its end
           std::string("YQ==\nYg==\nYw==\nZA== \n"),       // a blank after a value
           std::string("YQ==\nYg==\nYw==\nPass-Plain\n"),  // not Base64
           std::string("YQ==\nYg==\nYw==\r\r\nZA==\n"),    // a stray CR
           std::string("http://p:1\n\n\nPassword\n"),      // values as they stand
       }) {
    EXPECT_EQ(DecodeNetworkSettingsInput(text), std::nullopt) << text;
  }
}

TEST(NetworkSettingsInputTest, ValuesOnTheCommandLineOrAWrongInputAreRefusedWithoutRepeatingThem) {
  {
    std::istringstream in(EncodeNetworkSettingsInput(kAwkwardValues));
    std::ostringstream err;
    EXPECT_THAT(ReadNetworkSettingsInput({}, in, err).value_or(std::vector<std::string>{}),
                ElementsAreArray(kAwkwardValues));
    EXPECT_EQ(err.str(), "");
  }
  {
    std::istringstream in(EncodeNetworkSettingsInput(kAwkwardValues));
    std::ostringstream err;
    EXPECT_EQ(ReadNetworkSettingsInput({"http://p:1", "", "user", "Cmd-Line-Secret"}, in, err),
              std::nullopt);
    EXPECT_THAT(err.str(), HasSubstr("--network-settings takes no values on its command line"));
    EXPECT_THAT(err.str(), Not(HasSubstr("Cmd-Line-Secret")));
  }
  {
    std::istringstream in("http://p:1\n\nuser\nPlain-Input-Secret\n");
    std::ostringstream err;
    EXPECT_EQ(ReadNetworkSettingsInput({}, in, err), std::nullopt);
    EXPECT_THAT(err.str(), HasSubstr("reads four lines from standard input"));
    EXPECT_THAT(err.str(), Not(HasSubstr("Plain-Input-Secret")));
  }
}

}  // namespace
}  // namespace quorlan
