// The checks of a downloaded package: hash, signature, and the key that switches them on.
#include "updater/package_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/updater/signing_fixture.h"

namespace quorlan {
namespace {

namespace signing = test::signing;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Tests the digest, the signature verification and the package check that combines them, all on
// one fixture package. DigestOf feeds its input to the hash in pieces, so a test can vary how the
// same bytes are split; `piece` must be above 0, or the loop would not advance. The rows of
// CheckCase drive a single test that writes the key file, fills in a reply and compares verdict
// and log lines. A separate test covers a key that cannot be used, since the end of its log line
// is not fixed.
platform::Sha256Digest DigestOf(std::string_view bytes, std::size_t piece = 7) {
  platform::Sha256 hash;
  for (std::size_t at = 0; at < bytes.size(); at += piece) hash.Update(bytes.substr(at, piece));
  return hash.Finish();
}

// Dereferences without a test, so the fixture text must be valid Base64.
std::string Package() { return *Base64Decode(signing::kPackageBase64); }

TEST(Sha256Test, KnownDigestsWhateverThePieces) {
  // An empty input makes no Update call at all, so this checks Finish on a fresh hash.
  EXPECT_EQ(HexDigest(DigestOf("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // One-byte pieces: three Update calls for "abc" must give the digest of the whole text.
  EXPECT_EQ(HexDigest(DigestOf("abc", 1)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string package = Package();
  EXPECT_EQ(HexDigest(DigestOf(package, 1)), signing::kPackageSha256);
  EXPECT_EQ(HexDigest(DigestOf(package, 1000)), signing::kPackageSha256);
}

TEST(VerifyEcdsaTest, OnlyTheSignatureByTheKeyOverTheseBytesIsValid) {
  const platform::Sha256Digest digest = DigestOf(Package());
  const std::string valid = *Base64Decode(signing::kSignature);
  EXPECT_TRUE(platform::VerifyEcdsaP256(signing::kPublicKey, digest, valid));
  // From here on one thing at a time departs from the valid call: first the key, then the signer,
  // then the bytes that were signed.
  EXPECT_FALSE(platform::VerifyEcdsaP256(signing::kOtherPublicKey, digest, valid));
  EXPECT_FALSE(platform::VerifyEcdsaP256(signing::kPublicKey, digest,
                                         *Base64Decode(signing::kSignatureByOtherKey)));
  EXPECT_FALSE(platform::VerifyEcdsaP256(signing::kPublicKey, digest,
                                         *Base64Decode(signing::kSignatureOverOtherBytes)));
  // Not DER at all, cut short, one bit changed.
  EXPECT_FALSE(platform::VerifyEcdsaP256(signing::kPublicKey, digest, "not a signature"));
  EXPECT_FALSE(platform::VerifyEcdsaP256(signing::kPublicKey, digest, valid.substr(0, 20)));
  std::string flipped = valid;
  // XOR with 0x01 turns over the lowest bit of the eleventh byte and leaves the length as it was,
  // unlike the shortened signature above.
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
  EXPECT_FALSE(platform::VerifyEcdsaP256(signing::kPublicKey, digest, flipped));
}

// A bad signature returns false, but a bad key throws. TPackageCheck::Check relies on that
// difference to log an unusable key with a line of its own.
TEST(VerifyEcdsaTest, KeyThatIsNoP256KeyIsAnError) {
  const platform::Sha256Digest digest = DigestOf(Package());
  const std::string valid = *Base64Decode(signing::kSignature);
  for (const char* key : {signing::kRsaPublicKey, "no key at all", ""}) {
    EXPECT_THROW(platform::VerifyEcdsaP256(key, digest, valid), Error) << key;
  }
}

// The reply as the server sends it, the key as the installation holds it, and what the
// check makes of the fixture package.
struct CheckCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique and hold only characters GoogleTest permits there.
  const char* name;
  const char* key;  // nullptr: no key file
  // nullopt stands for a reply that lacks the member.
  std::optional<std::string> sha256, signature;
  bool accepted;
  // The complete log in order; "<key>" marks where the path of the key file belongs.
  std::vector<std::string> lines;
};

class PackageCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PackageCheckTest, AcceptsOrRefusesWithItsLogLines) {
  const CheckCase& c = GetParam();
  test::TempDir root;
  const std::filesystem::path key_file = root.path() / kSigningKeyFileName;
  // Without this file the check has to skip the signature, whatever the reply holds.
  if (c.key != nullptr) test::WriteFileBytes(key_file, c.key);
  UpdateReply reply;
  reply.SHA256 = c.sha256;
  reply.SIGNATURE = c.signature;
  const TPackageCheck::Result result = TPackageCheck(key_file).Check(reply, DigestOf(Package()));
  EXPECT_EQ(result.accepted, c.accepted);
  std::vector<std::string> lines = c.lines;
  // The temporary directory is known only at run time, so the path is put in here. One replacement
  // per line is enough for the rows below, and 5 is the length of "<key>".
  for (std::string& line : lines) {
    const std::size_t at = line.find("<key>");
    if (at != std::string::npos) line.replace(at, 5, key_file.string());
  }
  EXPECT_EQ(result.log_lines, lines);
}

const std::string kHash = signing::kPackageSha256;
// Has the 64 digits of a real hash, so the comparison fails on the value and not on the length.
const std::string kWrongHash(64, '0');

// The rows without a key show that the signature is then ignored, even when it is "garbage". For
// the hash in capitals and blanks the expected line holds the lower-case form, because a match
// logs the computed digest and not the reply's text. ValidSignature expects the hash line before
// the signature line. In the last row a valid signature does not make up for a wrong hash, and the
// single line shows that the check stopped there.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageCheckTest,
    ::testing::Values(
        CheckCase{"NothingPublishedNoKey", nullptr, std::nullopt, std::nullopt, true, {}},
        CheckCase{"MatchingHash",
                  nullptr,
                  kHash,
                  std::nullopt,
                  true,
                  {"Prüfsumme des Pakets stimmt überein: " + kHash}},
        CheckCase{"HashInCapitalsAndBlanks",
                  nullptr,
                  " 5468706D845C3944F0FBFFC65BB291AB12884467C4ABCE32A4799381C62243CF ",
                  std::nullopt,
                  true,
                  {"Prüfsumme des Pakets stimmt überein: " + kHash}},
        CheckCase{"WrongHash",
                  nullptr,
                  kWrongHash,
                  std::nullopt,
                  false,
                  {"Prüfsumme des Pakets stimmt nicht überein: erwartet " + kWrongHash +
                   ", erhalten " + kHash}},
        CheckCase{"UnsignedWithoutKey", nullptr, std::nullopt, std::string("garbage"), true, {}},
        CheckCase{
            "ValidSignature",
            signing::kPublicKey,
            kHash,
            std::string(signing::kSignature),
            true,
            {"Prüfsumme des Pakets stimmt überein: " + kHash, "Signatur des Pakets ist gültig"}},
        CheckCase{"MissingSignature",
                  signing::kPublicKey,
                  std::nullopt,
                  std::nullopt,
                  false,
                  {"Paket ohne Signatur abgelehnt, ein Signaturschlüssel ist installiert: <key>"}},
        CheckCase{"SignatureByAnotherKey",
                  signing::kPublicKey,
                  std::nullopt,
                  std::string(signing::kSignatureByOtherKey),
                  false,
                  {"Signatur des Pakets ist ungültig, Paket abgelehnt"}},
        CheckCase{"SignatureOverOtherBytes",
                  signing::kPublicKey,
                  std::nullopt,
                  std::string(signing::kSignatureOverOtherBytes),
                  false,
                  {"Signatur des Pakets ist ungültig, Paket abgelehnt"}},
        CheckCase{"SignatureNotBase64",
                  signing::kPublicKey,
                  std::nullopt,
                  std::string("not base64!"),
                  false,
                  {"Signatur des Pakets ist ungültig, Paket abgelehnt"}},
        CheckCase{"WrongHashIsRefusedBeforeTheSignatureIsLookedAt",
                  signing::kPublicKey,
                  kWrongHash,
                  std::string(signing::kSignature),
                  false,
                  {"Prüfsumme des Pakets stimmt nicht überein: erwartet " + kWrongHash +
                   ", erhalten " + kHash}}),
    [](const ::testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

// A key file that is no usable key does not let packages through.
TEST(PackageCheckKeyTest, UnusableKeyRefusesEveryPackage) {
  test::TempDir root;
  const std::filesystem::path key_file = root.path() / kSigningKeyFileName;
  // The file exists and can be read, so the check gets as far as the verification, which throws
  // for this key.
  test::WriteFileBytes(key_file, signing::kRsaPublicKey);
  UpdateReply reply;
  // The signature is the valid one, which leaves the key as the reason for the refusal.
  reply.SIGNATURE = signing::kSignature;
  const TPackageCheck::Result result = TPackageCheck(key_file).Check(reply, DigestOf(Package()));
  EXPECT_FALSE(result.accepted);
  // ASSERT ends the test here if the count differs, since the next statement reads element 0.
  ASSERT_EQ(result.log_lines.size(), 1u);
  // Only the start is compared, as the rest is the text of the exception that the verification
  // threw.
  EXPECT_THAT(result.log_lines[0],
              StartsWith("Signaturschlüssel ist unbrauchbar: " + key_file.string() + ": "));
}

}  // namespace
}  // namespace quorlan
