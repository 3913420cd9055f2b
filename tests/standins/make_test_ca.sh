#!/bin/sh
# Makes the certificates the stand-in servers and the HTTPS tests use, in the folder given.
#
#   ca.pem                      the test CA the clients trust (through SSL_CERT_FILE)
#   server.pem, server.key      signed by the test CA, for 127.0.0.1, localhost, alias.localhost
#   wrong_host.pem, .key        signed by the test CA, but for another host name only
#   other_ca.pem                a second CA that nobody trusts
#   other_ca_server.pem, .key   signed by that second CA, for the same names as server.pem
#   self_signed.pem, .key       self-signed, for the same names as server.pem
#
# alias.localhost is a second name of the loopback address (the HTTP library resolves every
# *.localhost name there by itself), for tests that need two host names of one server where
# an IP address cannot serve as one (Windows TLS checks no IP address against a certificate).
#
# Existing files are replaced. Needs the openssl command line program.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 <folder>" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
cd "$out"

days=3650
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# Runs openssl quietly; shows its messages only when it fails.
ossl() {
  if ! openssl "$@" 2>"$errors"; then
    cat "$errors" >&2
    exit 1
  fi
}

# RSA keys: Wine's certificate chain check intermittently refuses valid ECDSA signatures
# (CERT_TRUST_IS_NOT_SIGNATURE_VALID), which made Windows tests fail at random.
key="-newkey rsa:2048"
san_ok="subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:alias.localhost"
server_ext="basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth"

make_ca() { # name, common name
  ossl req -x509 $key -nodes -days $days -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$1.key" -out "$1.pem"
}

make_server() { # name, issuer name, subjectAltName line
  ossl req -new $key -nodes -subj "/CN=Quorlan test server" \
    -keyout "$1.key" -out "$1.csr"
  printf '%s\n%s\n' "$server_ext" "$3" > "$1.ext"
  ossl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days $days -extfile "$1.ext" -out "$1.pem"
  rm -f "$1.csr" "$1.ext"
}

make_ca ca "Quorlan Test CA"
make_ca other_ca "Quorlan Other Test CA"
make_server server ca "$san_ok"
make_server wrong_host ca "subjectAltName=DNS:wrong-host.example"
make_server other_ca_server other_ca "$san_ok"

ossl req -x509 $key -nodes -days $days -subj "/CN=Quorlan self-signed" \
  -addext "$san_ok" -addext "basicConstraints=critical,CA:FALSE" \
  -keyout self_signed.key -out self_signed.pem

chmod 600 ./*.key
