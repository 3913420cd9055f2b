#!/usr/bin/env bash
# Signs a copy of a Windows installation root and its installer the way a release does, with
# a throwaway certificate made here, and checks the signatures with osslsigncode:
#   packaging/windows/test_signing.sh <Windows installation root>
# Every program of the root, every program inside the installer and the installer itself
# verify; a program with one byte changed does not; a wrong password signs nothing.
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
