"""Checks the Debian package and installs it into a throwaway copy of this machine.

    python3 packaging/linux/test_deb.py <quorlan-hollwick_*.deb>

Needs root: every installation runs in a mount namespace of its own, in an overlay of the
machine's root file system whose changes land in a temporary folder. The machine's own
packages, services and files are never touched. A stand-in systemctl records what the
maintainer scripts ask of systemd; systemd "runs" only in the tests that make
/run/systemd/system inside the overlay.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

DEB = ""
ROOT = "/opt/quorlan/hollwick"
DATA_ROOT = "/var/lib/Quorlan/Hollwick"
UNIT = "/lib/systemd/system/QuorlanHollwick.service"
AUTOSTART = "/etc/xdg/autostart/QuorlanTray.desktop"
PROGRAMS = [
    f"{ROOT}/QuorlanHollwick.exe",
    f"{ROOT}/QuorlanHollwickUpdater.exe",
    f"{ROOT}/modules/QuorlanCorvel/QuorlanCorvel.exe",
    f"{ROOT}/modules/QuorlanTray/QuorlanTray.exe",
]
PACKAGE_FILES = PROGRAMS + [
    f"{ROOT}/modules/QuorlanCorvel/scripts/users.ps1",
    f"{ROOT}/modules/QuorlanCorvel/scripts/computers.ps1",
    f"{ROOT}/modules/QuorlanTray/QuorlanTray.png",
    f"{ROOT}/modules/QuorlanTray/QuorlanTray.desktop",
    UNIT,
    AUTOSTART,
    "/usr/share/doc/quorlan-hollwick/copyright",
    "/usr/share/doc/quorlan-hollwick/changelog.gz",
]

# Records every call for the running systemd and answers the questions deb-systemd-invoke
# asks (enabled, not active). Calls on the files alone (--root=, which deb-systemd-helper
# makes when systemctl is installed) go to the real one.
STANDIN_SYSTEMCTL = """#!/bin/sh
case " $* " in *" --root="*) exec /usr/bin/systemctl "$@" ;; esac
echo "$*" >> /var/log/systemctl-calls
case " $* " in
  *" stop "*) [ -e /opt/quorlan/hollwick/QuorlanHollwick.exe ] && echo "program there at stop" >> /var/log/systemctl-calls ;;
  *" is-enabled "*) echo enabled ;;
  *" is-active "*) exit 3 ;;
esac
exit 0
"""


def suite_version():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(Quorlan VERSION ([0-9.]+)", f.read()).group(1)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


class ThrowawayRoot:
    """An overlay of / whose changes stay in a temporary folder; each call mounts it afresh."""

    def __init__(self):
        # Memory, not disk, for the changes: tmpfs can hold an overlay's upper layer on any
        # machine, also where / is itself an overlay (a container).
        shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        self.base = tempfile.mkdtemp(prefix="quorlan-deb-", dir=shm)
        for name in ("upper", "work", "merged", "shared"):
            os.mkdir(os.path.join(self.base, name))
        shutil.copy(DEB, os.path.join(self.base, "shared", "package.deb"))

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def run(self, script, systemd_runs=False):
        """Runs `script` with /bin/sh -e as root of the overlay; returns the finished process."""
        b = self.base
        outer = f"""set -e
mount -t overlay overlay -o lowerdir=/,upperdir={b}/upper,workdir={b}/work {b}/merged
mount -t proc proc {b}/merged/proc
mount --rbind /dev {b}/merged/dev
mount -t tmpfs tmpfs {b}/merged/run
mkdir -p {b}/merged/work
mount --bind {b}/shared {b}/merged/work
if [ "$2" = yes ]; then mkdir -p {b}/merged/run/systemd/system; fi
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
exec chroot {b}/merged /bin/sh -ec "$1"
"""
        return run(["unshare", "--mount", "--propagation", "private", "bash", "-c", outer,
                    "bash", script, "yes" if systemd_runs else "no"])

    def check(self, script, systemd_runs=False):
        result = self.run(script, systemd_runs)
        if result.returncode != 0:
            raise AssertionError(f"failed ({result.returncode}): {script}\n"
                                 f"{result.stdout}\n{result.stderr}")
        return result.stdout

    def exists(self, path):
        return self.run(f"test -e '{path}'").returncode == 0

    def systemctl_calls(self):
        return self.check("cat /var/log/systemctl-calls 2>/dev/null || true").splitlines()


class PackageContents(unittest.TestCase):
    def test_control_fields_and_files(self):
        fields = run(["dpkg-deb", "-f", DEB]).stdout
        self.assertIn("Package: quorlan-hollwick\n", fields)
        self.assertIn(f"Version: {suite_version()}\n", fields)
        depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
        # Computed from the programs' libraries, so the ones they link are all there.
        for package in ("libc6", "libcurl4", "libzip4", "libssl3", "libqt6widgets6", "passwd",
                        "libsasl2-modules-gssapi-mit"):
            self.assertRegex(depends, rf"(^|, ){package}( |,|$)")

        listing = run(["dpkg-deb", "-c", DEB]).stdout
        entries = {}
        for line in listing.splitlines():
            mode, _, _, _, _, name = line.split(None, 5)
            entries[name[1:].rstrip("/")] = mode
        for path in PACKAGE_FILES:
            self.assertIn(path, entries)
        for path in PROGRAMS:
            self.assertEqual("-rwxr-xr-x", entries[path], path)

        control = tempfile.mkdtemp()
        try:
            subprocess.run(["dpkg-deb", "-e", DEB, control], check=True)
            with open(os.path.join(control, "conffiles"), encoding="utf-8") as f:
                self.assertEqual([AUTOSTART], f.read().split())
            for script in ("postinst", "prerm", "postrm"):
                self.assertTrue(os.access(os.path.join(control, script), os.X_OK), script)
        finally:
            shutil.rmtree(control)

    def test_unit_and_autostart_entry_name_the_installed_programs(self):
        files = tempfile.mkdtemp()
        try:
            subprocess.run(["dpkg-deb", "-x", DEB, files], check=True)
            with open(files + UNIT, encoding="utf-8") as f:
                unit = f.read()
            self.assertIn(f"\nExecStart={ROOT}/QuorlanHollwick.exe --run\n", unit)
            self.assertIn("\nKillMode=process\n", unit)
            self.assertIn("\nType=notify\n", unit)
            self.assertIn("\nWantedBy=multi-user.target\n", unit)
            with open(files + AUTOSTART, encoding="utf-8") as f:
                entry = f.read()
            self.assertIn(f'\nExec="{ROOT}/modules/QuorlanTray/QuorlanTray.exe"\n', entry)
        finally:
            shutil.rmtree(files)

    def test_lintian_reports_no_error(self):
        result = run(["lintian", "--fail-on", "error", DEB])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)


class PackageInstallation(unittest.TestCase):
    def setUp(self):
        self.root = ThrowawayRoot()
        self.addCleanup(self.root.close)
        self.root.check("cat > /usr/local/sbin/systemctl <<'EOF'\n" + STANDIN_SYSTEMCTL +
                        "EOF\nchmod 755 /usr/local/sbin/systemctl")

    def install(self, systemd_runs=False):
        self.root.check("dpkg -i /work/package.deb", systemd_runs)

    def test_without_systemd_install_enables_for_the_next_boot_and_purge_removes_the_data(self):
        self.install()
        for path in PACKAGE_FILES:
            self.assertTrue(self.root.exists(path), path)
        # Enabled for the next boot, systemd itself never asked.
        link = self.root.check(
            "readlink /etc/systemd/system/multi-user.target.wants/QuorlanHollwick.service")
        self.assertEqual(UNIT, link.strip())
        self.assertEqual([], self.root.systemctl_calls())

        # The data root: config is writable for the group quorlan, new files keep the group.
        folders = self.root.check(
            f"cd {DATA_ROOT} && stat -c '%n %a %U %G' config logs data")
        self.assertEqual(["config 2775 root quorlan", "logs 750 root root",
                          "data 750 root root"], folders.splitlines())

        # What the service and the tray wrote stays over a remove.
        self.root.check(f"echo '[Main]' > {DATA_ROOT}/config/Corvel.ini && "
                        f"echo '[Modules]' > {ROOT}/QuorlanHollwick.ini && "
                        f"mkdir -p {ROOT}/tmp")
        self.root.check("dpkg -r quorlan-hollwick")
        for path in PROGRAMS + [UNIT]:
            self.assertFalse(self.root.exists(path), path)
        self.assertTrue(self.root.exists(f"{DATA_ROOT}/config/Corvel.ini"))
        self.assertTrue(self.root.exists(AUTOSTART), "a conffile stays until purge")

        self.root.check("dpkg -P quorlan-hollwick")
        for path in (DATA_ROOT, "/var/lib/Quorlan", "/opt/quorlan", AUTOSTART,
                     "/etc/systemd/system/multi-user.target.wants/QuorlanHollwick.service"):
            self.assertFalse(self.root.exists(path), path)
        self.assertEqual([], self.root.systemctl_calls())

    def test_with_systemd_install_starts_upgrade_restarts_and_remove_stops_first(self):
        # A container's policy may forbid starting services; a normal machine's does not.
        self.root.check("rm -f /usr/sbin/policy-rc.d")
        self.install(systemd_runs=True)
        calls = self.root.systemctl_calls()
        self.assertIn("--system daemon-reload", calls)
        self.assertEqual("--quiet --system start QuorlanHollwick.service", calls[-1])
        self.assertLess(calls.index("--system daemon-reload"), len(calls) - 1)

        # The same version again is an upgrade: a restart, not a start.
        self.install(systemd_runs=True)
        self.assertEqual("--quiet --system restart QuorlanHollwick.service",
                         self.root.systemctl_calls()[-1])

        before = len(self.root.systemctl_calls())
        self.root.check("dpkg -r quorlan-hollwick", systemd_runs=True)
        calls = self.root.systemctl_calls()[before:]
        stop = calls.index("stop QuorlanHollwick.service")
        self.assertEqual("program there at stop", calls[stop + 1])
        self.assertIn("--system daemon-reload", calls[stop:])

    def test_what_the_agent_writes_is_root_s_alone(self):
        # An older version's data root, readable for everyone; the installation closes it.
        self.root.check(f"mkdir -p {DATA_ROOT}/logs {DATA_ROOT}/data/Corvel/users && "
                        f"echo old > {DATA_ROOT}/data/Corvel/users/old.csv && "
                        f"chmod -R a+rwX {DATA_ROOT}/logs {DATA_ROOT}/data")
        self.install()
        self.assertEqual(
            ["data 750", "data/Corvel 750", "data/Corvel/users 750",
             "data/Corvel/users/old.csv 640"],
            self.root.check(f"cd {DATA_ROOT} && find data | sort | "
                            "xargs stat -c '%n %a'").splitlines())

        # One export cycle of the agent as the service starts it (root, the service's umask
        # 022): a stand-in powershell.exe writes the users' CSV as the script would (a new
        # folder, too), the backend does not answer, so the file stays (the agent clears the
        # older old.csv).
        self.root.check(f"""
printf '[Auth]\\nUsername=agent\\nx-tenant-id=1\\napi-url=https://127.0.0.1:9/v2\\n[Param]\\nClientName=Test\\nTaskInterval=60\\nUsersTransferEnabled=1\\n' > {DATA_ROOT}/config/Corvel.ini
cat > /usr/local/bin/powershell.exe <<'END'
#!/bin/sh
mkdir -p {DATA_ROOT}/data/Corvel/users/new
printf 'Name,Mail\\r\\nAnna,anna@example.test\\r\\n' > {DATA_ROOT}/data/Corvel/users/new/x.csv
printf 'Name,Mail\\r\\nAnna,anna@example.test\\r\\n' > {DATA_ROOT}/data/Corvel/users/users_1.csv
END
chmod 755 /usr/local/bin/powershell.exe
rm -rf {DATA_ROOT}/logs
umask 022
{ROOT}/modules/QuorlanCorvel/QuorlanCorvel.exe >/dev/null 2>&1 &
agent=$!
for i in $(seq 300); do
  grep -q 'data sending stopped' {DATA_ROOT}/logs/Corvel.log 2>/dev/null && break
  sleep 0.1
done
kill $agent
grep -q 'data sending stopped' {DATA_ROOT}/logs/Corvel.log
""")
        written = self.root.check(
            f"cd {DATA_ROOT} && find logs data/Corvel/users | sort | "
            "xargs stat -c '%n %a %U %G'").splitlines()
        self.assertEqual(["data/Corvel/users 750 root root",
                          "data/Corvel/users/new 750 root root",
                          "data/Corvel/users/new/x.csv 640 root root",
                          "data/Corvel/users/users_1.csv 640 root root",
                          "logs 750 root root",
                          "logs/Corvel.log 640 root root"], written)

        # A real second user, outside the group quorlan, reads neither the export nor the log;
        # root does.
        self.root.check("useradd --no-create-home --shell /bin/sh outsider")
        for path in (f"{DATA_ROOT}/data/Corvel/users/users_1.csv", f"{DATA_ROOT}/logs/Corvel.log"):
            result = self.root.run(f"runuser -u outsider -- cat {path}")
            self.assertNotEqual(0, result.returncode, path)
            self.assertIn("Permission denied", result.stderr, path)
        self.assertIn("anna@example.test",
                      self.root.check(f"cat {DATA_ROOT}/data/Corvel/users/users_1.csv"))

    def test_packaged_unit_is_the_one_the_program_installs(self):
        self.install()
        # The program's own registration writes /etc/systemd/system/QuorlanHollwick.service.
        self.root.check(f"{ROOT}/QuorlanHollwick.exe --install")
        written = self.root.check("cat /etc/systemd/system/QuorlanHollwick.service")
        packaged = self.root.check(f"cat {UNIT}")
        self.assertEqual(packaged, written)
        self.assertIn("enable QuorlanHollwick.service", self.root.systemctl_calls())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    DEB = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
