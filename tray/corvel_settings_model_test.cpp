// Tests of the export agent settings window's logic on real files, without a display.
#include "tray/corvel_settings_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray/tray_test_support.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
using test::IniLines;
using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class CorvelSettingsModelTest : public ::testing::Test {
 protected:
  static CorvelSettings Filled() {
    CorvelSettings settings;
    settings.username = "connector";
    settings.password = "Pw=ß 1";
    settings.tenant_id = "42";
    settings.tenant_uuid = "0b7c4a4e-52a5-4bb4-8f44-1a3c2b1d9e10";
    settings.api_url = "https://backend.example/v2";
    settings.client_name = "Beispiel GmbH";
    settings.task_interval = "45";
    settings.ad_search_scope = "OU=Leute,DC=beispiel,DC=local";
    settings.users_transfer_enabled = true;
    settings.computers_transfer_enabled = false;
    return settings;
  }

  std::string Line(const std::string& key) const {
    for (const auto& line : IniLines(ini_)) {
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    ADD_FAILURE() << "no line for " << key;
    return "";
  }

  test::TempDir dir_;
  fs::path ini_ = dir_.path() / "Quorlan" / "Hollwick" / "config" / "Corvel.ini";
  test::RecordingMessages messages_;
  CorvelSettingsModel model_{ini_, messages_};
};

TEST_F(CorvelSettingsModelTest, MissingFileLoadsTheDefaults) {
  const CorvelSettings loaded = model_.LoadFromIni();
  EXPECT_EQ(loaded.username, "");
  EXPECT_EQ(loaded.password, "");
  EXPECT_EQ(loaded.tenant_id, "");
  EXPECT_EQ(loaded.tenant_uuid, "");
  EXPECT_EQ(loaded.api_url, corvel_ini::kApiUrl.form_default);
  EXPECT_THAT(loaded.api_url, StartsWith("https://"));
  EXPECT_TRUE(loaded.api_url.ends_with("/v2"));
  EXPECT_EQ(loaded.client_name, "");
  EXPECT_EQ(loaded.task_interval, "60");
  EXPECT_EQ(loaded.ad_search_scope, corvel_ini::kAdSearchScope.form_default);
  EXPECT_THAT(loaded.ad_search_scope, StartsWith("OU="));
  EXPECT_TRUE(loaded.ad_search_scope.ends_with(",DC=local"));
  EXPECT_FALSE(loaded.users_transfer_enabled);
  EXPECT_FALSE(loaded.computers_transfer_enabled);
}

TEST_F(CorvelSettingsModelTest, FirstSaveWritesAuthThenParamWithTheKeysInOrder) {
  const CorvelSaveResult result = model_.SaveToIni(Filled());

  EXPECT_EQ(result.outcome, SaveOutcome::kSaved);
  EXPECT_THAT(messages_.messages, ElementsAre("Einstellungen erfolgreich gespeichert."));
  const std::string password = Line("Password");
  EXPECT_THAT(
      IniLines(ini_),
      ElementsAre("[Auth]", "Username=connector", "Password=" + password, "x-tenant-id=42",
                  "x-tenant-uuid=0b7c4a4e-52a5-4bb4-8f44-1a3c2b1d9e10",
                  "api-url=https://backend.example/v2", "", "[Param]", "ClientName=Beispiel GmbH",
                  "TaskInterval=45", "ADSearchScope=OU=Leute,DC=beispiel,DC=local",
                  "UsersTransferEnabled=1", "ComputersTransferEnabled=0"));
}

TEST_F(CorvelSettingsModelTest, LoadFillsEachControlFromItsKey) {
  WriteFileBytes(ini_,
                 "[Param]\r\nADSearchScope=OU=X,DC=y,DC=local\r\nTaskInterval=-5\r\n"
                 "UsersTransferEnabled=1\r\nComputersTransferEnabled=0\r\nClientName=Kunde\r\n"
                 "\r\n[Auth]\r\napi-url=https://other.example/v2\r\nx-tenant-uuid=uuid\r\n"
                 "x-tenant-id=abc\r\nPassword=pw\r\nUsername=user\r\n");
  const CorvelSettings loaded = model_.LoadFromIni();
  EXPECT_EQ(loaded.username, "user");
  EXPECT_EQ(loaded.password, "pw");
  EXPECT_EQ(loaded.tenant_id, "abc");  // a text; only the agent reads it as a number
  EXPECT_EQ(loaded.tenant_uuid, "uuid");
  EXPECT_EQ(loaded.api_url, "https://other.example/v2");
  EXPECT_EQ(loaded.client_name, "Kunde");
  EXPECT_EQ(loaded.task_interval, "-5");
  EXPECT_EQ(loaded.ad_search_scope, "OU=X,DC=y,DC=local");
  EXPECT_TRUE(loaded.users_transfer_enabled);
  EXPECT_FALSE(loaded.computers_transfer_enabled);
}

TEST_F(CorvelSettingsModelTest, StoredIntervalThatIsNoNumberShowsSixty) {
  for (const char* stored : {"abc", "", "12abc", "99999999999"}) {
    SCOPED_TRACE(stored);
    WriteFileBytes(ini_, std::string("[Param]\r\nTaskInterval=") + stored + "\r\n");
    EXPECT_EQ(model_.LoadFromIni().task_interval, "60");
  }
}

TEST_F(CorvelSettingsModelTest, CheckBoxesFollowTheFirstCharacterOfTheValue) {
  struct Case {
    const char* stored;
    bool ticked;
  };
  for (const Case c : {Case{"1", true}, Case{"10", true}, Case{"0", false}, Case{"true", false},
                       Case{"yes", false}, Case{"", false}}) {
    SCOPED_TRACE(c.stored);
    WriteFileBytes(ini_, std::string("[Param]\r\nUsersTransferEnabled=") + c.stored +
                             "\r\nComputersTransferEnabled=" + c.stored + "\r\n");
    const CorvelSettings loaded = model_.LoadFromIni();
    EXPECT_EQ(loaded.users_transfer_enabled, c.ticked);
    EXPECT_EQ(loaded.computers_transfer_enabled, c.ticked);
  }
}

TEST_F(CorvelSettingsModelTest, CheckBoxesAreWrittenAsOneOrZero) {
  CorvelSettings settings = Filled();
  settings.users_transfer_enabled = false;
  settings.computers_transfer_enabled = true;
  ASSERT_EQ(model_.SaveToIni(settings).outcome, SaveOutcome::kSaved);
  EXPECT_EQ(Line("UsersTransferEnabled"), "0");
  EXPECT_EQ(Line("ComputersTransferEnabled"), "1");
}

TEST_F(CorvelSettingsModelTest, IntervalIsCheckedTrimmedAndWrittenUntrimmed) {
  struct Case {
    const char* typed;
    bool passes;
    const char* written;  // when it passes
  };
  const Case cases[] = {
      {"45", true, "45"},
      {"45 ", true, "30"},
      {"0", true, "0"},
      {"-5", true, "-5"},
      {"$10", true, "16"},
      {"", false, nullptr},
      {"  ", false, nullptr},
      {"4 5", false, nullptr},
      {"abc", false, nullptr},
      {"2147483648", false, nullptr},
      {"2147483647", true, "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\"");
    messages_.messages.clear();
    CorvelSettings settings = Filled();
    settings.task_interval = c.typed;
    const CorvelSaveResult result = model_.SaveToIni(settings);
    if (c.passes) {
      EXPECT_EQ(result.outcome, SaveOutcome::kSaved);
      EXPECT_EQ(Line("TaskInterval"), c.written);
    } else {
      EXPECT_EQ(result.outcome, SaveOutcome::kInvalid);
      EXPECT_EQ(result.invalid_field, CorvelField::kSyncTime);
      EXPECT_THAT(messages_.messages, ElementsAre("Verarbeitungsintervall ist ungültig."));
    }
  }
}

TEST_F(CorvelSettingsModelTest, EachCheckNamesItsField) {
  struct Case {
    std::string CorvelSettings::*member;
    CorvelField field;
    const char* message;
  };
  const Case cases[] = {
      {&CorvelSettings::username, CorvelField::kApiUsername, "Connectorname darf nicht leer sein."},
      {&CorvelSettings::password, CorvelField::kApiPassword,
       "Connectorkennwort darf nicht leer sein."},
      {&CorvelSettings::tenant_id, CorvelField::kTenantId, "Tenant-ID darf nicht leer sein."},
      {&CorvelSettings::tenant_uuid, CorvelField::kTenantUuid, "Tenant-UUID darf nicht leer sein."},
      {&CorvelSettings::api_url, CorvelField::kApiUrl, "API Pfad darf nicht leer sein."},
      {&CorvelSettings::client_name, CorvelField::kClientName, "Kundenname darf nicht leer sein."},
      {&CorvelSettings::task_interval, CorvelField::kSyncTime,
       "Verarbeitungsintervall ist ungültig."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    messages_.messages.clear();
    CorvelSettings settings = Filled();
    settings.*c.member = "";
    EXPECT_EQ(model_.ValidateFormFields(settings), c.field);
    EXPECT_EQ(std::string(CorvelFieldMessage(c.field)), c.message);
    EXPECT_THAT(messages_.messages, ElementsAre(c.message));
  }
  EXPECT_EQ(model_.ValidateFormFields(Filled()), std::nullopt);
}

TEST_F(CorvelSettingsModelTest, SearchScopeIsNotChecked) {
  CorvelSettings settings = Filled();
  settings.ad_search_scope = "";
  ASSERT_EQ(model_.SaveToIni(settings).outcome, SaveOutcome::kSaved);
  EXPECT_EQ(Line("ADSearchScope"), "");
}

TEST_F(CorvelSettingsModelTest, TaskUuidsAndUnknownKeysSurviveASave) {
  WriteFileBytes(ini_,
                 "[Auth]\r\nUsername=old\r\n\r\n[Param]\r\n"
                 "UserTaskUuid=6F1C2D3E-0A1B-4C5D-8E9F-001122334455\r\n"
                 "ComputerTaskUuid=7A8B9C0D-1E2F-4A3B-9C4D-5E6F70819203\r\nTaskInterval=10\r\n"
                 "\r\n[Extra]\r\nKeep=me\r\n");
  ASSERT_EQ(model_.SaveToIni(Filled()).outcome, SaveOutcome::kSaved);
  const std::string password = Line("Password");
  EXPECT_THAT(IniLines(ini_),
              ElementsAre("[Auth]", "Username=connector", "Password=" + password, "x-tenant-id=42",
                          "x-tenant-uuid=0b7c4a4e-52a5-4bb4-8f44-1a3c2b1d9e10",
                          "api-url=https://backend.example/v2", "", "[Param]",
                          "UserTaskUuid=6F1C2D3E-0A1B-4C5D-8E9F-001122334455",
                          "ComputerTaskUuid=7A8B9C0D-1E2F-4A3B-9C4D-5E6F70819203",
                          "TaskInterval=45", "ClientName=Beispiel GmbH",
                          "ADSearchScope=OU=Leute,DC=beispiel,DC=local", "UsersTransferEnabled=1",
                          "ComputersTransferEnabled=0", "", "[Extra]", "Keep=me"));
}

}  // namespace
}  // namespace quorlan
