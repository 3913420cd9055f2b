#!/usr/bin/env bash
# Prints the members that an update server adds to its version reply for a signed package:
#   "SHA256": the package's SHA-256 in hex, "SIGNATURE": the Base64 DER ECDSA signature over
#   the SHA-256 of the package bytes, made with the publisher's private P-256 key.
# Usage: scripts/sign-package.sh <package.zip> <private-key.pem>
# Making a key pair (keep the private key off the update server):
#   openssl ecparam -name prime256v1 -genkey -noout -out update-signing-private.pem
#   openssl ec -in update-signing-private.pem -pubout -out update-signing-key.pem
# The public key goes into the installation root as update-signing-key.pem.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <package.zip> <private-key.pem>" >&2
  exit 2
fi
package="$1"
key="$2"
[ -f "$package" ] || { echo "no such package: $package" >&2; exit 1; }
[ -f "$key" ] || { echo "no such key: $key" >&2; exit 1; }
sha256="$(openssl dgst -sha256 -r "$package" | cut -c1-64)"
signature="$(openssl dgst -sha256 -sign "$key" "$package" | openssl base64 -A)"
printf '"SHA256": "%s",\n"SIGNATURE": "%s"\n' "$sha256" "$signature"
