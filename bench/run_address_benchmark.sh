#!/bin/sh
# The computers export of 10,000 computers with and without address lookups: a Samba AD DC
# holding the test directory and 10,000 more computers (dNSHostName host<N>.bench.test), and a
# DNS server of its own (dnsmasq) that answers every name under bench.test with an address.
# Prints the best wall time of five runs and the largest peak memory (resident set) of each,
# and their ratio. Everything runs in a network and mount namespace of its own (the DC's ports,
# the DNS server's port 53, /etc/resolv.conf), so it may run beside the tests. Linux, as root;
# loading the computers takes minutes: a script of its own and no test.
#   bench/run_address_benchmark.sh [computers]      (default: 10000)
# QUORLAN_BENCH_BUILD names the build folder (default build-bench-directory, Release, no
# sanitizers).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${QUORLAN_BENCH_NAMESPACE:-}" ]; then
  exec unshare --net --mount --propagation private env QUORLAN_BENCH_NAMESPACE=1 \
    sh "$root/bench/run_address_benchmark.sh" "$@"
fi
ip link set lo up
count=${1:-10000}
build=${QUORLAN_BENCH_BUILD:-$root/build-bench-directory}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLAN_SANITIZE=OFF \
  -DQUORLAN_BUILD_TESTS=OFF -DQUORLAN_BUILD_BENCHMARKS=OFF -DQUORLAN_BUILD_TRAY=OFF >/dev/null
cmake --build "$build" --target QuorlanCorvel -j2 >/dev/null

work=$(mktemp -d /tmp/quorlan-address-bench.XXXXXX)
mkdir -p "$work/root/modules/QuorlanCorvel"
cp "$build/exportagent/QuorlanCorvel.exe" "$work/root/modules/QuorlanCorvel/"
agent="$work/root/modules/QuorlanCorvel/QuorlanCorvel.exe"
state="$work/dc"
dc="python3 $root/tests/samba/samba_dc.py"
dns_pid=""
cleanup() {
  [ -z "$dns_pid" ] || kill "$dns_pid" 2>/dev/null || true
  $dc stop "$state" || true
  rm -rf "$work"
}
trap cleanup EXIT

# The namespace's resolver: the DNS server below, nothing of the machine's.
printf 'nameserver 127.0.0.1\noptions timeout:2\n' >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf
dnsmasq --conf-file=/dev/null --listen-address=127.0.0.1 --bind-interfaces --no-resolv \
  --no-hosts --address=/bench.test/192.0.2.10 --local=/invalid/ --log-facility=/dev/null \
  --pid-file="$work/dnsmasq.pid"
dns_pid=$(cat "$work/dnsmasq.pid")

echo "starting the DC and adding $count computers..."
$dc start "$state" >/dev/null
python3 - "$root/tests/samba" "$state" "$count" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import samba_dc
state, count = sys.argv[2], int(sys.argv[3])
ou = "OU=Bench," + samba_dc.TOP
samba_dc.ldapmodify(state, samba_dc.entry(ou, [("objectClass", "organizationalUnit")]), add=True)
for first in range(0, count, 2000):
    ldif = ""
    for i in range(first, min(first + 2000, count)):
        name = "HOST%05d" % i
        ldif += samba_dc.entry("CN=%s,%s" % (name, ou), [
            ("objectClass", "computer"), ("sAMAccountName", name + "$"),
            ("userAccountControl", "4096"), ("dNSHostName", name.lower() + ".bench.test"),
            ("operatingSystem", "Windows 11 Enterprise"), ("description", "Bench %d" % i)])
    samba_dc.ldapmodify(state, ldif, add=True)
PY
info() { python3 -c "import json,sys; print(json.load(open('$state/fixture.json'))[sys.argv[1]])" "$1"; }
scope="OU=Bench,$(info top)"
export SSL_CERT_FILE="$(info ca_file)"
export PROGRAMDATA="$work/programdata"

settings() {
  printf '[Directory]\r\nServer=127.0.0.1\r\nEncryption=starttls\r\nBindUser=%s\r\nBindPassword=%s\r\nResolveAddresses=%s\r\n' \
    "$(info admin_dn)" "$(info admin_password)" "$1" >"$work/root/QuorlanHollwick.ini"
}
# One export with lookups on (1) or off (0); keeps, for that setting, the best wall time (s)
# with the processor time (user and system, s) of that run, and the largest peak RSS (KiB).
export_once() {
  settings "$1"
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$agent" --export computers \
    -SearchScope "$scope" -OutputFolder "$work/out" >"$work/line"
  read -r seconds kib user system <"$work/time"
  eval "best=\${best_$1:-1e9} peak=\${peak_$1:-0}"
  if python3 -c "import sys; sys.exit(0 if float('$seconds') < float('$best') else 1)"; then
    eval "best_$1=$seconds cpu_$1=$(python3 -c "print('%.2f' % (float('$user') + float('$system')))")"
  fi
  [ "$kib" -gt "$peak" ] && eval "peak_$1=$kib"
  return 0
}
# Other work on the machine would count against whichever setting it falls on: the measurement
# starts once the processors are idle (waiting at most two minutes) and says how long it waited.
python3 - <<'PY'
import time
def sample():
    values = [int(v) for v in open("/proc/stat").readline().split()[1:]]
    return sum(values), values[3] + values[4]  # all, idle and waiting for I/O
start = time.time()
while time.time() - start < 120:
    all0, idle0 = sample()
    time.sleep(2)
    all1, idle1 = sample()
    if (idle1 - idle0) >= 0.9 * max(all1 - all0, 1):
        break
print("waited %.0f s for idle processors" % (time.time() - start))
PY
settings 1
"$agent" --export computers -SearchScope "$scope" -OutputFolder "$work/check" >"$work/line"
cat "$work/line"
file=$(ls "$work/check"/*.csv)
resolved=$(grep -c ',"192.0.2.10",' "$file" || true)
# The DC's speed drifts from one minute to the next (its own work after the load, the other
# guests of a virtual machine): after the check above, which is not counted, the two settings
# take turns, five runs each, and each keeps its best.
for _ in 1 2 3 4 5; do
  export_once 0
  export_once 1
done
off_s=$best_0 off_kib=$peak_0 off_cpu=$cpu_0
on_s=$best_1 on_kib=$peak_1 on_cpu=$cpu_1
printf '%-10s %9s %9s %7s %9s %9s %9s %9s %9s\n' computers "off (s)" "on (s)" ratio \
  "off RSS" "on RSS" "off CPU" "on CPU" resolved
printf '%-10s %9s %9s %7s %5s MiB %5s MiB %7s s %7s s %9s\n' "$count" "$off_s" "$on_s" \
  "$(python3 -c "print('%.2f' % ($on_s / $off_s))")" "$((off_kib / 1024))" "$((on_kib / 1024))" \
  "$off_cpu" "$on_cpu" "$resolved"
