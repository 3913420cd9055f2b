"""Installs the Windows installer silently into a Wine prefix of its own and checks what it did.

    python3 packaging/windows/test_msi.py <Windows build folder> [-v] [Test.test_name]

The installer is made by packaging/windows/build-msi.sh from the build's installation root,
as scripts/build-windows.sh makes it. The service it registers really runs, under Wine's
service control manager.

The uninstall and the upgrade run while the service and the agent it started are running:
the package must end them itself, since Wine's msiexec does not even wait for the stop it asks
for (Windows Installer waits up to 30 s, less than a pass of the service may take).
"""

import filecmp
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e"))
import wine_suite as ws  # noqa: E402

BUILD = None
SERVICE = "QuorlanHollwick"
SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\" + SERVICE
EVENT_SOURCE_KEY = ("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" +
                    SERVICE)
RUN_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
INSTALL_DIR = "C:\\Program Files\\Quorlan\\Hollwick"
OLDER = "0.9.0.0"


def suite_version():
    text = (HERE.parent.parent / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(Quorlan VERSION ([0-9.]+)", text).group(1)


def files_below(folder):
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*") if p.is_file())


class MsiTest(unittest.TestCase):
    def setUp(self):
        self.suite = ws.WineSuite(BUILD)
        self.addCleanup(self.suite.close)
        self.suite.boot()
        self.drive_c = self.suite.prefix / "drive_c"
        self.installed = self.drive_c / "Program Files" / "Quorlan" / "Hollwick"
        self.data_root = self.drive_c / "ProgramData" / "Quorlan" / "Hollwick"

    # --- helpers ---------------------------------------------------------------------------

    def stage_settings(self):
        """The settings an admin deploys before the package: the service's module list with the
        export agent, and the agent's configuration (no export enabled, so it only waits)."""
        config = self.data_root / "config"
        config.mkdir(parents=True)
        (config / "QuorlanHollwick.ini").write_bytes(
            b"[Modules]\r\nQuorlanCorvel=1\r\nQuorlanHollwickUpdater=1\r\n")
        (config / "Corvel.ini").write_bytes(
            b"[Auth]\r\nUsername=agent\r\napi-url=https://backend.example/v2\r\n\r\n"
            b"[Param]\r\nClientName=Edited by the admin\r\nUsersTransferEnabled=0\r\n"
            b"ComputersTransferEnabled=0\r\n")

    def build_msi(self, root, name, version=None):
        msi = self.suite.work / name
        command = [str(HERE / "build-msi.sh"), str(root), str(msi)]
        if version:
            command.append(version)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        return msi

    def run_wine(self, *args):
        """(exit code, output) of a Wine command."""
        out = self.suite.work / "command.out"
        with open(out, "wb") as f:
            code = subprocess.run(["wine"] + [str(a) for a in args], env=self.suite.env,
                                  stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                  timeout=300).returncode
        return code, out.read_bytes().decode("utf-8", "replace")

    def install(self, msi, log_name):
        code, output = self.run_wine("msiexec", "/i", ws.windows_path(msi), "/qn", "/l*v",
                                     ws.windows_path(self.suite.work / log_name))
        self.assertEqual(0, code, output + self.msi_log(log_name)[-3000:])

    def msi_log(self, log_name):
        log = self.suite.work / log_name
        if not log.exists():
            return ""
        raw = log.read_bytes()
        return raw.decode("utf-16") if raw[:2] == b"\xff\xfe" else raw.decode("latin-1")

    def registry(self, key):
        """The values of `key` as {name: text}, read from a "reg export" file (UTF-16, so a
        non-ASCII value reads back exactly); None when the key does not exist."""
        exported = self.suite.work / "export.reg"
        exported.unlink(missing_ok=True)
        code, _ = self.run_wine("reg", "export", key, ws.windows_path(exported), "/y")
        if code != 0 or not exported.exists():
            return None
        values = {}
        for line in exported.read_bytes().decode("utf-16").splitlines():
            match = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
            if match:
                value = match.group(2)
                if value.startswith('"'):
                    value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
                values[match.group(1)] = value
        return values

    def service_state(self):
        code, output = self.run_wine(ws.windows_path(self.suite.helper), "state", SERVICE)
        return output.split()[0] if code == 0 and output.strip() else "NOT_INSTALLED"

    def wait_for_state(self, wanted, seconds):
        deadline = time.monotonic() + seconds
        state = self.service_state()
        while state != wanted and time.monotonic() < deadline:
            time.sleep(1)
            state = self.service_state()
        self.assertEqual(wanted, state)

    def running_programs(self):
        """Image paths of the running Windows processes of the installed suite."""
        listing = self.suite.helper_run("processes")
        return sorted(line.split(None, 1)[1] for line in listing.splitlines()
                      if INSTALL_DIR.lower() in line.lower())

    def wait_for_agent(self):
        """Waits until the service's first pass has started the export agent."""
        agent = INSTALL_DIR + "\\modules\\QuorlanCorvel\\QuorlanCorvel.exe"
        deadline = time.monotonic() + 180
        while agent not in self.running_programs() and time.monotonic() < deadline:
            time.sleep(1)
        self.assertIn(agent, self.running_programs())

    def products(self):
        """(display name, version) of every registered product called Quorlan Hollwick."""
        found = []
        code, output = self.run_wine("reg", "query", UNINSTALL_KEY, "/s")
        name = None
        for line in output.splitlines():
            if line.startswith("HKEY_"):
                name = None
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == "DisplayName":
                name = parts[2].strip()
            if len(parts) == 3 and parts[0] == "DisplayVersion" and name == "Quorlan Hollwick":
                found.append((name, parts[2].strip()))
        return found

    # --- tests -----------------------------------------------------------------------------

    def test_silent_install_registers_and_starts_the_service_and_uninstall_removes_it(self):
        msi = self.build_msi(self.suite.root, "current.msi")
        self.stage_settings()
        self.install(msi, "install.log")

        # Every file of the installation root, unchanged (the running service may already
        # have added files of its own).
        for name in files_below(self.suite.root):
            self.assertTrue((self.installed / name).is_file(), name)
            self.assertTrue(filecmp.cmp(self.suite.root / name, self.installed / name,
                                        shallow=False), name)

        service = self.registry(SERVICE_KEY)
        self.assertIsNotNone(service)
        program = INSTALL_DIR + "\\QuorlanHollwick.exe"
        # Windows Installer quotes the program's path; Wine's msiexec leaves the quotes out.
        self.assertIn(service["ImagePath"], ('"%s" --run' % program, program + " --run"))
        self.assertEqual({"DisplayName": "QuorlanHollwick",
                          "Description": "Überwachung von Quorlan-Client-Modulen.",
                          "ObjectName": "LocalSystem", "Start": "dword:00000002",
                          "Type": "dword:00000010", "ErrorControl": "dword:00000001"},
                         {k: service.get(k) for k in ("DisplayName", "Description", "ObjectName",
                                                      "Start", "Type", "ErrorControl")})
        self.wait_for_state("RUNNING", 60)
        self.assertEqual({"CategoryCount": "dword:00000004", "TypesSupported": "dword:00000007",
                          "CategoryMessageFile": program, "EventMessageFile": program},
                         self.registry(EVENT_SOURCE_KEY))
        tray = '"%s\\modules\\QuorlanTray\\QuorlanTray.exe"' % INSTALL_DIR
        self.assertEqual(tray, self.registry(RUN_KEY).get("QuorlanTray"))
        self.assertEqual([("Quorlan Hollwick", suite_version())], self.products())

        # The data root's owner and access lists, set by the service program, which the
        # package runs as SYSTEM once its file is in place. Wine keeps no security descriptor
        # of a file: it keeps the Unix mode it derives from the access list a folder is made
        # with, and reads back a list made from that mode; a list given to an existing folder
        # even leaves "others may read" in its mode. So what is checked here: the action ran,
        # and data\, which the action made with its list, gives nobody but the system and the
        # administrators any access, in the read-back list and in the mode. (logs\ is made by
        # the same run's log writer first and then set anew, which Wine cannot show.) The
        # exact lists are checked on the descriptors the code builds (FolderAccessWinTest).
        actions = subprocess.run(["msiinfo", "export", str(msi), "CustomAction"], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn("ProtectDataRoot\t3090\tQuorlanHollwick.exe\t--protect-data-root", actions)
        self.assertIn("ProtectDataRoot. Return value 1.", self.msi_log("install.log"))
        service_log = ws.find_ignoring_case(self.data_root, "logs", SERVICE + ".log")
        self.assertIn("Zugriffsrechte des Datenverzeichnisses gesetzt: "
                      "C:\\ProgramData\\Quorlan\\Hollwick\\",
                      service_log.read_bytes().decode("utf-8", "replace"))
        for name in ("data",):
            folder = self.data_root / name
            self.assertEqual(0, folder.stat().st_mode & 0o007, name)
            listing = self.suite.helper_run(
                "security", "C:\\ProgramData\\Quorlan\\Hollwick\\" + name).strip()
            self.assertRegex(listing, r"\(A;[^;]*;[^;]*;;;SY\)", name)
            for others in ("WD", "BU", "S-1-1-0", "S-1-5-32-545"):
                self.assertNotRegex(listing, r";;;%s\)" % others, name + ": " + listing)
        self.assertTrue((self.data_root / "config").is_dir())

        # Uninstalled while the service and the agent run.
        self.wait_for_agent()
        code, output = self.run_wine("msiexec", "/x", ws.windows_path(msi), "/qn")
        self.assertEqual(0, code, output)
        self.assertEqual([], self.running_programs())
        self.assertIsNone(self.registry(SERVICE_KEY))
        self.assertEqual("NOT_INSTALLED", self.service_state())
        # The package's files go; what the service wrote there (its copy of the configuration,
        # the updater's log) is not the package's and stays, as the data root does.
        for name in files_below(self.suite.root):
            self.assertFalse((self.installed / name).exists(), name)
        self.assertNotIn("QuorlanTray", self.registry(RUN_KEY) or {})
        self.assertIsNone(self.registry(EVENT_SOURCE_KEY))
        self.assertEqual([], self.products())
        # What the service wrote into the data root stays.
        self.assertTrue(ws.find_ignoring_case(self.data_root, "logs", SERVICE + ".log"))

    def test_proxy_properties_land_in_the_root_ini_with_the_password_protected(self):
        msi = self.build_msi(self.suite.root, "current.msi")
        password = "Msi-Proxy-Pa55"
        log_name = "install-proxy.log"
        code, output = self.run_wine(
            "msiexec", "/i", ws.windows_path(msi), "/qn", "/l*v",
            ws.windows_path(self.suite.work / log_name), "PROXY=http://proxy.corp.example:3128",
            "PROXYBYPASS=*.corp.example;<local>", "PROXYUSER=CORP\\svc-quorlan",
            "PROXYPASSWORD=" + password)
        self.assertEqual(0, code, output)
        text = (self.installed / "QuorlanHollwick.ini").read_bytes().decode("latin-1")
        network = dict(line.split("=", 1) for line in
                       text.split("[Network]\r\n", 1)[1].split("\r\n\r\n")[0].split("\r\n")
                       if "=" in line)
        self.assertEqual("http://proxy.corp.example:3128", network.get("Proxy"), text)
        self.assertEqual("*.corp.example;<local>", network.get("ProxyBypass"), text)
        self.assertEqual("CORP\\svc-quorlan", network.get("ProxyUser"), text)
        stored = network.get("ProxyPassword", "")
        self.assertRegex(stored, r"^[A-Za-z0-9+/]{16,}={0,2}$")
        self.assertNotIn(password, text)
        self.assertNotIn(password, self.msi_log(log_name))

    def test_newer_package_upgrades_in_place_and_keeps_the_settings(self):
        # The older package: the same programs, stamped with an older version.
        older_root = self.suite.work / "older-root"
        shutil.copytree(self.suite.root, older_root)
        for exe in older_root.rglob("*.exe"):
            stamped = exe.with_suffix(".stamped")
            self.suite.helper_run("version", ws.windows_path(exe), ws.windows_path(stamped),
                                  OLDER)
            stamped.replace(exe)
        older = self.build_msi(older_root, "older.msi", OLDER)
        current = self.build_msi(self.suite.root, "current.msi")

        self.stage_settings()
        self.install(older, "older.log")
        self.wait_for_state("RUNNING", 60)
        self.assertEqual([("Quorlan Hollwick", OLDER)], self.products())
        self.wait_for_agent()
        # A setting in the service's own copy in the installation root, added after the first
        # pass has written its module list there (the next write is an hour away).
        root_ini = self.installed / "QuorlanHollwick.ini"
        updater_url = b"\r\n[Updater]\r\nUrl=https://updates.example/check\r\n"
        root_ini.write_bytes(root_ini.read_bytes() + updater_url)

        # Upgraded while the older service and agent run.
        self.install(current, "upgrade.log")
        self.assertEqual([("Quorlan Hollwick", suite_version())], self.products())
        for exe in ("QuorlanHollwick.exe", "QuorlanHollwickUpdater.exe",
                    "modules/QuorlanCorvel/QuorlanCorvel.exe",
                    "modules/QuorlanTray/QuorlanTray.exe"):
            self.assertEqual(self.suite.file_version(self.suite.root / exe),
                             self.suite.file_version(self.installed / exe), exe)
        self.assertEqual(suite_version(),
                         self.suite.file_version(self.installed / "QuorlanHollwick.exe"))
        corvel = (self.data_root / "config" / "Corvel.ini").read_bytes()
        self.assertIn(b"\r\nClientName=Edited by the admin\r\n", corvel)
        self.assertIn(b"\r\napi-url=https://backend.example/v2\r\n", corvel)
        self.assertIn(updater_url, root_ini.read_bytes())
        self.wait_for_state("RUNNING", 60)
        self.wait_for_agent()

        # The older package does not go over the newer one.
        code, _ = self.run_wine("msiexec", "/i", ws.windows_path(older), "/qn")
        self.assertNotEqual(0, code)
        self.assertEqual([("Quorlan Hollwick", suite_version())], self.products())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = sys.argv.pop(1)
    unittest.main()
