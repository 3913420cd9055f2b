// The real QuorlanHollwickUpdater.exe against the stand-in update server over HTTPS, with
// replies that publish the package's hash and signature, and installations with and without
// the publisher's key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text.h"
#include "platform/process.h"
#include "tests/support/updater/signing_fixture.h"
#include "tests/support/updater/updater_server_fixture.h"
#include "updater/package_check.h"

namespace quorlan {
namespace {

namespace fs = std::filesystem;
namespace signing = test::signing;
using test::ReadFileBytes;
using test::WriteFileBytes;
using ::testing::Contains;
using ::testing::Not;

// Runs the updater as a separate process and judges it by the files and log it leaves behind. A
// test sets the reply with Offer, may install a key, calls RunUpdate and then ExpectInstalled or
// ExpectRefused. Key and modules lie under Root(), next to the copied program. Both the log and an
// installed module outlast a run, so tests with several runs clear what would blur the next
// result.
constexpr char kModule[] = "QuorlanSigned";

class PackageSigningTest : public test::UpdaterServerFixture {
 protected:
  // The base fixture goes first, because Root() and packages_ come from it. The program is copied
  // since main hands its own path to the updater.
  void SetUp() override {
    UpdaterServerFixture::SetUp();
    fs::copy_file(QUORLAN_UPDATER_EXE, Root() / "QuorlanHollwickUpdater.exe");
    WriteFileBytes(packages_.path() / (std::string(kModule) + ".zip"), PackageBytes());
  }

  static std::string PackageBytes() { return *Base64Decode(signing::kPackageBase64); }

  // The server offers a newer version of the module with these extra reply members.
  void Offer(const nlohmann::json& members) {
    nlohmann::json reply = {{"DOWNLOAD_URL", "{base}/packages/" + std::string(kModule) + ".zip"},
                            {"VERSION", "1.0.0.2"}};
    // Offer({}) arrives as a null value, on which update would throw. Otherwise update adds the
    // members to the reply and replaces those of the same name.
    if (!members.is_null()) reply.update(members);
    Serve({}, nlohmann::json::array({{{"method", "GET"},
                                      {"path", test::kCheckPath},
                                      {"query", "module=" + std::string(kModule)},
                                      {"body", reply.dump()}}}));
  }

  void InstallKey(const char* pem) { WriteFileBytes(Root() / kSigningKeyFileName, pem); }

  // Holds for installed and refused packages alike: the exit code is 0 and standard output stays
  // empty, so the outcome has to be read from files and log.
  void RunUpdate() {
    const platform::ProcessOutput result =
        platform::RunAndCapture(Root() / "QuorlanHollwickUpdater.exe", {"-u", kModule});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.std_out, "");
  }

  // The downloaded package must be gone after a success as well, not only after a refusal.
  void ExpectInstalled() {
    EXPECT_EQ(ReadFileBytes(ModuleExe(kModule)), "signed module program\n");
    EXPECT_THAT(Messages(), Contains("Entpackt!"));
    EXPECT_FALSE(fs::exists(Package(kModule)));
  }

  // Refused with `line`: nothing unpacked, the package deleted, and no download failure
  // claimed.
  void ExpectRefused(const std::string& line) {
    EXPECT_FALSE(fs::exists(Root() / "modules" / kModule));
    EXPECT_FALSE(fs::exists(Package(kModule)));
    const std::vector<std::string> messages = Messages();
    // The reason must be logged before the line that the package is discarded.
    EXPECT_TRUE(test::InOrder(
        messages, {line, "Paket verworfen: " + RootText("tmp/" + std::string(kModule) + ".zip")}))
        << testing::PrintToString(messages);
    EXPECT_THAT(messages, Not(Contains("Konnte Datei nicht herunterladen")));
    // This line would show that unpacking had begun, even if no module directory remained.
    EXPECT_THAT(messages, Not(Contains("Entpacke...")));
  }
};

TEST_F(PackageSigningTest, ReplyWithoutHashOrSignatureInstallsAsBefore) {
  Offer({});
  RunUpdate();
  ExpectInstalled();
}

TEST_F(PackageSigningTest, MatchingHashInstallsAndWrongHashDeletesThePackage) {
  Offer({{"SHA256", signing::kPackageSha256}});
  RunUpdate();
  ExpectInstalled();
  EXPECT_THAT(Messages(), Contains(std::string("Prüfsumme des Pakets stimmt überein: ") +
                                   signing::kPackageSha256));

  // The first run installed the module and logged its unpacking. Both must go, because
  // ExpectRefused wants no module directory and no "Entpacke..." in the log.
  fs::remove_all(Root() / "modules");
  fs::remove(Log());
  const std::string wrong(64, 'a');
  Offer({{"SHA256", wrong}});
  RunUpdate();
  ExpectRefused("Prüfsumme des Pakets stimmt nicht überein: erwartet " + wrong + ", erhalten " +
                signing::kPackageSha256);
}

TEST_F(PackageSigningTest, WithTheKeyInstalledOnlyAValidSignatureInstalls) {
  // The key stays in place for all runs of this test; only the reply changes.
  InstallKey(signing::kPublicKey);
  const struct {
    nlohmann::json members;
    std::string line;
  } refused[] = {
      {nlohmann::json::object(),
       "Paket ohne Signatur abgelehnt, ein Signaturschlüssel ist installiert: " +
           platform::PathToUtf8(Root() / kSigningKeyFileName)},
      {{{"SIGNATURE", signing::kSignatureOverOtherBytes}},
       "Signatur des Pakets ist ungültig, Paket abgelehnt"},
      {{{"SIGNATURE", signing::kSignatureByOtherKey}},
       "Signatur des Pakets ist ungültig, Paket abgelehnt"},
  };
  // The refusals come before the successful run, as ExpectRefused would fail once the module
  // directory exists.
  for (const auto& c : refused) {
    fs::remove(Log());
    Offer(c.members);
    RunUpdate();
    ExpectRefused(c.line);
  }

  fs::remove(Log());
  Offer({{"SHA256", signing::kPackageSha256}, {"SIGNATURE", signing::kSignature}});
  RunUpdate();
  ExpectInstalled();
  // The installation alone would not prove that the signature was looked at, since a package also
  // installs without a key; this line does.
  EXPECT_THAT(Messages(), Contains("Signatur des Pakets ist gültig"));
}

#ifndef _WIN32
// The publisher's script and the updater agree: a key pair made as the README says, a reply
// completed with the script's output, and the package installs.
TEST_F(PackageSigningTest, SignPackageScriptOutputIsAccepted) {
  const fs::path keys = Root() / "publisher";
  fs::create_directories(keys);
  // The && chain makes a failure of any step the result of the whole command, which the ASSERT
  // below catches. The single quotes keep a path with blanks in one piece. prime256v1 is OpenSSL's
  // name for the curve P-256, which the updater's verification expects.
  const std::string make_keys =
      "cd '" + keys.string() +
      "' && openssl ecparam -name prime256v1 -genkey -noout -out private.pem 2>/dev/null"
      " && openssl ec -in private.pem -pubout -out public.pem 2>/dev/null";
  ASSERT_EQ(std::system(make_keys.c_str()), 0);
  // Only the public half goes where the updater looks for its key; the private one is given to the
  // script alone.
  fs::copy_file(keys / "public.pem", Root() / kSigningKeyFileName);
  const platform::ProcessOutput signed_members = platform::RunAndCapture(
      QUORLAN_SIGN_PACKAGE_SCRIPT, {(packages_.path() / (std::string(kModule) + ".zip")).string(),
                                    (keys / "private.pem").string()});
  ASSERT_EQ(signed_members.exit_code, 0);
  // The script prints the reply members without enclosing braces, so they are added here to make a
  // JSON object that Offer can merge.
  Offer(nlohmann::json::parse("{" + signed_members.std_out + "}"));
  RunUpdate();
  ExpectInstalled();
  EXPECT_THAT(Messages(), Contains("Signatur des Pakets ist gültig"));
}
#endif

}  // namespace
}  // namespace quorlan
