#!/usr/bin/env bash
# Signs a copy of a Windows installation root and its installer the way a release does, with
# a throwaway certificate made here, and checks the signatures with osslsigncode:
#   packaging/windows/test_signing.sh <Windows installation root>
# Every program of the root, every program inside the installer, its custom actions' DLL and
# the installer itself verify; a program with one byte changed does not; a wrong password
# signs nothing; a PKCS#12 file without a password signs with no password given.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <Windows installation root>" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
verify() {
  osslsigncode verify -CAfile "$work/signer.pem" -in "$1" >"$work/verify.txt" 2>&1
}

# A self-signed code-signing certificate, in a PKCS#12 file with a password, as a
# certificate authority would hand one out.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorlan test signing" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/signer.key" -out "$work/signer.pem" 2>/dev/null
export QUORLAN_SIGN_PASSWORD="test-$RANDOM-password"
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" \
  -passout env:QUORLAN_SIGN_PASSWORD -out "$work/signer.p12"

cp -r "$root" "$work/root"
mapfile -t programs < <(cd "$work/root" && find . -type f -iname '*.exe' | sort)
[ ${#programs[@]} -ge 4 ] || fail "expected the suite's programs in $root, found ${#programs[@]}"

# A wrong password: an error, and the program stays as it was.
before="$(sha256sum <"$work/root/QuorlanHollwick.exe")"
if QUORLAN_SIGN_PASSWORD=wrong "$here/../../scripts/sign-windows.sh" \
    "$work/root/QuorlanHollwick.exe" --pkcs12 "$work/signer.p12" >/dev/null 2>&1; then
  fail "signing with a wrong password succeeded"
fi
[ "$before" = "$(sha256sum <"$work/root/QuorlanHollwick.exe")" ] || fail "a failed signing changed the file"
! verify "$work/root/QuorlanHollwick.exe" || fail "an unsigned program verified"

# PKCS#12 files without a password: one with an empty password, one not encrypted at all.
# Neither needs QUORLAN_SIGN_PASSWORD, set empty or unset.
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -passout pass: \
  -out "$work/empty-password.p12"
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -passout pass: \
  -keypbe NONE -certpbe NONE -nomac -out "$work/unencrypted.p12"
for case in "empty-password unset" "unencrypted unset" "unencrypted empty"; do
  read -r file password <<<"$case"
  cp "$work/root/QuorlanHollwick.exe" "$work/$file.exe"
  if [ "$password" = unset ]; then
    run=(env -u QUORLAN_SIGN_PASSWORD)
  else
    run=(env QUORLAN_SIGN_PASSWORD=)
  fi
  "${run[@]}" "$here/../../scripts/sign-windows.sh" "$work/$file.exe" --pkcs12 "$work/$file.p12" \
    >/dev/null || fail "signing with $file.p12 and the password $password failed"
  verify "$work/$file.exe" || fail "signed with $file.p12, the program does not verify"
  echo "verified: signed with $file.p12, password $password"
done

# The release path: the installer script signs the programs, makes the installer of the
# signed root and signs it.
QUORLAN_SIGN_PKCS12="$work/signer.p12" \
  "$here/build-msi.sh" "$work/root" "$work/quorlan-hollwick.msi" 2>/dev/null >/dev/null
for program in "${programs[@]}"; do
  verify "$work/root/$program" || { cat "$work/verify.txt" >&2; fail "$program does not verify"; }
  echo "verified: $program"
done
verify "$work/quorlan-hollwick.msi" || { cat "$work/verify.txt" >&2; fail "the installer does not verify"; }
echo "verified: quorlan-hollwick.msi"
# The custom actions' DLL, which runs as SYSTEM, from the installer's Binary table.
msiinfo extract "$work/quorlan-hollwick.msi" Binary.NetworkSettingsAction >"$work/action.dll"
verify "$work/action.dll" || { cat "$work/verify.txt" >&2; fail "its DLL does not verify"; }
echo "verified: the custom actions' DLL inside the installer"

# The installer holds the signed programs, not the ones from before the signing.
msiextract -C "$work/extracted" "$work/quorlan-hollwick.msi" >/dev/null
mapfile -t packed < <(find "$work/extracted" -type f -iname '*.exe' | sort)
[ ${#packed[@]} -eq ${#programs[@]} ] || fail "the installer holds ${#packed[@]} programs, not ${#programs[@]}"
for program in "${packed[@]}"; do
  verify "$program" || fail "${program#"$work"/extracted/} in the installer does not verify"
done
echo "verified: the ${#packed[@]} programs inside the installer"

# One byte changed in the middle of a signed program breaks its signature.
cp "$work/root/QuorlanHollwick.exe" "$work/changed.exe"
offset="$(python3 -c '
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
offset = len(data) // 2
data[offset] ^= 0x01
open(path, "wb").write(data)
print(offset)' "$work/changed.exe")"
! verify "$work/changed.exe" || fail "a program with a changed byte still verifies"
echo "refused: QuorlanHollwick.exe with byte $offset changed"
