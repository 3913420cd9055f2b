#!/bin/sh
# The directory export against a Samba AD DC with 10,000 and then 100,000 users, beside
# ldapsearch doing the same paged search (1,000 a page) into an LDIF file: wall time and peak
# memory (resident set) of each, printed. Linux only; needs the DC's ports 389 and 636, so no
# directory test may run at the same time. Provisioning and loading take long (minutes): this is
# why it is a script of its own and no test.
#   bench/run_directory_benchmark.sh [users...]     (default: 10000 100000)
# QUORLAN_BENCH_BUILD names the build folder (default build-bench-directory, Release, no
# sanitizers).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORLAN_BENCH_BUILD:-$root/build-bench-directory}
sizes=${*:-10000 100000}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLAN_SANITIZE=OFF \
  -DQUORLAN_BUILD_TESTS=OFF -DQUORLAN_BUILD_BENCHMARKS=OFF -DQUORLAN_BUILD_TRAY=OFF >/dev/null
cmake --build "$build" --target QuorlanCorvel -j2 >/dev/null

work=$(mktemp -d /tmp/quorlan-dir-bench.XXXXXX)
# An installation root of its own: the export mode reads the connection from the root's
# QuorlanHollwick.ini, two folders above the program.
mkdir -p "$work/root/modules/QuorlanCorvel"
cp "$build/exportagent/QuorlanCorvel.exe" "$work/root/modules/QuorlanCorvel/"
agent="$work/root/modules/QuorlanCorvel/QuorlanCorvel.exe"
state="$work/dc"
dc="python3 $root/tests/samba/samba_dc.py"
cleanup() {
  $dc stop "$state" || true
  rm -rf "$work"
}
trap cleanup EXIT
first=$(echo "$sizes" | awk '{print $1}')
echo "provisioning a DC with $first users..."
$dc start "$state" --users "$first" >/dev/null

info() { python3 -c "import json,sys; print(json.load(open('$state/fixture.json'))[sys.argv[1]])" "$1"; }
top=$(info top)
admin=$(info admin_dn)
password=$(info admin_password)
export SSL_CERT_FILE="$(info ca_file)" LDAPTLS_CACERT="$(info ca_file)"
export PROGRAMDATA="$work/programdata"
printf '[Directory]\r\nServer=127.0.0.1\r\nEncryption=starttls\r\nBindUser=%s\r\nBindPassword=%s\r\n' \
  "$admin" "$password" >"$work/root/QuorlanHollwick.ini"
# One line: the list goes into a command line below.
attributes=$(echo sAMAccountName userPrincipalName givenName sn displayName name mail \
  userAccountControl lastLogonTimestamp whenCreated whenChanged department title company \
  physicalDeliveryOfficeName telephoneNumber mobile manager pwdLastSet \
  msDS-User-Account-Control-Computed accountExpires objectGUID objectSid distinguishedName)

# Runs a command three times; prints the best wall time (s) and the largest peak RSS (KiB).
measure() {
  best="" peak=0
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r seconds kib <"$work/time"
    best=$(python3 -c "print(min(float('$seconds'), float('${best:-1e9}')))")
    [ "$kib" -gt "$peak" ] && peak=$kib
    rm -rf "$PROGRAMDATA/Quorlan/Hollwick/data"
  done
  echo "$best $peak"
}

have=$first
printf '%-8s %-10s %14s %14s %10s %12s\n' users rows "agent (s)" "ldapsearch (s)" ratio "agent RSS"
for n in $sizes; do
  if [ "$n" -gt "$have" ]; then
    echo "adding users up to $n..."
    $dc grow "$state" "$have" "$n"
    have=$n
  fi
  rows=$("$agent" --export users -SearchScope "$top" | sed -n 's/^Exported \([0-9]*\) .*/\1/p')
  rm -rf "$PROGRAMDATA/Quorlan/Hollwick/data"
  set -- $(measure "$agent" --export users -SearchScope "$top")
  agent_s=$1 agent_kib=$2
  # shellcheck disable=SC2086
  set -- $(measure sh -c "ldapsearch -x -ZZ -LLL -H ldap://127.0.0.1 -D '$admin' -w '$password' \
    -E pr=1000/noprompt -b '$top' '(&(objectCategory=person)(objectClass=user))' $attributes \
    >$work/out.ldif")
  ldap_s=$1 ldap_kib=$2
  ratio=$(python3 -c "print('%.2f' % ($agent_s / $ldap_s))")
  printf '%-8s %-10s %14s %14s %10s %9s MiB   (ldapsearch %s MiB)\n' "$n" "$rows" "$agent_s" \
    "$ldap_s" "$ratio" "$((agent_kib / 1024))" "$((ldap_kib / 1024))"
done
