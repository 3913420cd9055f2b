#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config binutils
  # The layout check (scripts/check-format.sh): Debian 12's clang-format, version 14.
  clang-format
  libssl-dev openssl ca-certificates libcurl4-openssl-dev libzip-dev zip unzip nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev xvfb xauth trayer x11-apps imagemagick
  python3 python3-jsonschema util-linux procps xdotool x11-utils e2fsprogs file
  # The Windows build: the mingw-w64 cross compiler, Wine to run its tests, and dpkg-dev for
  # unpacking the Debian source packages of libcurl and libzip (scripts/build-windows-deps.sh).
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 dpkg-dev
  # The fuzz targets (fuzz/, scripts/fuzz.sh): clang with its libFuzzer.
  clang libfuzzer-14-dev
  # The installers: wixl makes the MSI (msiinfo reads it back), lintian checks the .deb.
  wixl msitools lintian
  # Least privilege: Authenticode signing of the Windows build, systemd-analyze for the unit's
  # exposure, a second user in the package's install test (useradd).
  osslsigncode systemd passwd
  # The directory export: OpenLDAP's client library, and a real domain controller (Samba AD
  # DC) with ldapsearch for its tests.
  libldap-dev ldap-utils samba-ad-dc samba-ad-provision
  # Its login as this computer (SASL GSSAPI with MIT Kerberos), and a DNS server of the tests'
  # own for the domain's SRV records.
  libsasl2-dev libkrb5-dev libsasl2-modules-gssapi-mit dnsmasq-base
  # A real HTTP proxy for the proxy tests and the benchmark: squid, with htpasswd for its logins.
  squid apache2-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
