#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build into a sysroot and prints its path:
#   libcurl  static, Schannel TLS, HTTP only (Debian's curl source package)
#   libzip   static, against libz-mingw-w64-dev (Debian's libzip source package)
#   GoogleTest and GoogleMock from /usr/src/googletest
# nlohmann-json is its Debian headers, made visible inside the sysroot.
#
# Sources come from Debian with `apt-get source` through a private deb-src list and private
# package lists: nothing under /etc/apt or /var/lib/apt changes. The sysroot is cached by
# the versions of everything it is made of (QUORLAN_WIN_CACHE, default /var/cache/quorlan-win),
# so a second run on the same machine only prints the path. QUORLAN_WIN_DEPS_JOBS: parallel
# compile jobs (default: the number of cores).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
toolchain="$here/../cmake/mingw-w64-x86_64.cmake"
cache_root="${QUORLAN_WIN_CACHE:-/var/cache/quorlan-win}"
jobs="${QUORLAN_WIN_DEPS_JOBS:-$(nproc)}"

version_of() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }
key="$(
  {
    for p in libcurl4-openssl-dev libzip-dev googletest libz-mingw-w64-dev \
             g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev nlohmann-json3-dev; do
      echo "$p $(version_of "$p")"
    done
    cat "$0" "$toolchain"
  } | sha256sum | cut -c1-16
)"
sysroot="$cache_root/sysroot-$key"
if [ -f "$sysroot/.complete" ]; then
  echo "$sysroot"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo mkdir -p "$cache_root"
$sudo chown "$(id -u):$(id -g)" "$cache_root"
work="$(mktemp -d "$cache_root/build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
log="$work/build.log"
exec 3>&1 >"$log" 2>&1
fail() { cat "$log" >&2; echo "build-windows-deps: $*" >&2; exit 1; }
trap 'fail "failed at line $LINENO"' ERR

# --- Debian sources, through a private list ---------------------------------------------
apt_dir="$work/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
  for f in /etc/apt/sources.list.d/*.sources; do
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
fi
if [ -f /etc/apt/sources.list ]; then
  sed -nE 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list.d/main.list"
fi
apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" update
src="$work/src"
mkdir -p "$src"
(cd "$src" && apt-get "${apt_opts[@]}" source --only-source curl libzip)
curl_src="$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -1)"
zip_src="$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'libzip-*' | head -1)"
[ -n "$curl_src" ] && [ -n "$zip_src" ] || fail "apt-get source did not unpack curl and libzip"

# Installed in place (the CMake packages there keep their own path); complete only when marked.
stage="$sysroot"
rm -rf "$stage"
mkdir -p "$stage"
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$stage" -DQUORLAN_WIN_SYSROOT="$stage"
             -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)

# --- libcurl: Schannel, HTTP only -------------------------------------------------------
cmake -S "$curl_src" -B "$work/curl-build" "${cmake_cross[@]}" \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
  -DENABLE_UNICODE=ON -DCURL_ZLIB=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DBUILD_CURL_EXE=OFF -DCURL_STATICLIB=ON \
  -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
cmake --build "$work/curl-build" -j"$jobs"
cmake --install "$work/curl-build"

# --- libzip: deflate only (encrypted packages are refused anyway) -----------------------
cmake -S "$zip_src" -B "$work/zip-build" "${cmake_cross[@]}" \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
cmake --build "$work/zip-build" -j"$jobs"
cmake --install "$work/zip-build"

# --- GoogleTest and GoogleMock ------------------------------------------------------------
cmake -S /usr/src/googletest -B "$work/gtest-build" "${cmake_cross[@]}" -Dgtest_disable_pthreads=OFF
cmake --build "$work/gtest-build" -j"$jobs"
cmake --install "$work/gtest-build"

# --- nlohmann-json: Debian's headers and CMake package, seen from inside the sysroot -------
mkdir -p "$stage/include" "$stage/share/cmake"
ln -sfn /usr/include/nlohmann "$stage/include/nlohmann"
ln -sfn /usr/share/cmake/nlohmann_json "$stage/share/cmake/nlohmann_json"

touch "$stage/.complete"
exec 1>&3
echo "$sysroot"
