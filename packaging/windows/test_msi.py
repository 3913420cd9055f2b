"""Installs the Windows installer silently into a Wine prefix of its own and checks what it did.

    python3 packaging/windows/test_msi.py <Windows build folder> [-v] [Test.test_name]

The installer is made by packaging/windows/build-msi.sh from the build's installation root,
as scripts/build-windows.sh makes it. The service it registers really runs, under Wine's
service control manager.

The uninstall and the upgrade run while the service and the agent it started are running:
the package must end them itself, since Wine's msiexec does not even wait for the stop it asks
for (Windows Installer waits up to 30 s, less than a pass of the service may take).

The proxy settings travel through installations that record the command line of every process
they start (Wine's +process trace; Wine's msiexec leaves custom actions' command lines out of its
log): no command line of a custom action, no log and no file of the prefix holds the password.
"""

import base64
import filecmp
import os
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
SERVICE_PROGRAM = INSTALL_DIR + "\\QuorlanHollwick.exe"
OLDER = "0.9.0.0"
# A process start in Wine's +process trace: the program and its command line, each as Wine
# prints a string (L"..." with escapes; "..." after it when Wine cut the string short).
CREATE_PROCESS = re.compile(r':trace:process:CreateProcessInternalW '
                            r'app (NULL|L"(?:[^"\\]|\\.)*") '
                            r'cmdline (NULL|L"(?:[^"\\]|\\.)*"(?:\.\.\.)?)')
WINE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}


def suite_version():
    text = (HERE.parent.parent / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(Quorlan VERSION ([0-9.]+)", text).group(1)


def files_below(folder):
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*") if p.is_file())


def wine_string(printed):
    """(text, cut short) of a string as Wine's debug output prints it."""
    if printed == "NULL":
        return "", False
    cut = printed.endswith("...")
    body = printed[2:-4] if cut else printed[2:-1]
    text, i = [], 0
    while i < len(body):
        if body[i] != "\\":
            text.append(body[i])
            i += 1
        elif body[i + 1] in WINE_ESCAPES:
            text.append(WINE_ESCAPES[body[i + 1]])
            i += 2
        else:  # \x0123 or \0123: a UTF-16 unit by number
            digits = body[i + 1:i + 6].lstrip("x")[:4]
            text.append(chr(int(digits, 16)))
            i += 1 + (body[i + 1] == "x") + 4
    return "".join(text), cut


def secret_forms(secret):
    """The password as it stands and in the form it travels in (Base64 of its UTF-8 bytes)."""
    return [secret, base64.b64encode(secret.encode("utf-8")).decode("ascii")]


def network_input(values):
    """The service program's standard input for these four values (one Base64 line each)."""
    return "".join(base64.b64encode(v.encode("utf-8")).decode("ascii") + "\n" for v in values)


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

    def run_wine(self, *args, trace=False):
        """(exit code, output) of a Wine command. With `trace`, the output holds Wine's trace
        of every process start, in this command and in every process it starts."""
        out = self.suite.work / "command.out"
        # A UTF-8 locale, so that Wine reads non-ASCII arguments right; Wine's ANSI code page
        # is then 1252.
        env = dict(self.suite.env, LC_ALL="C.UTF-8")
        if trace:
            env["WINEDEBUG"] = "-all,+process"
        with open(out, "wb") as f:
            code = subprocess.run(["wine"] + [str(a) for a in args], env=env,
                                  stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                  timeout=300).returncode
        return code, out.read_bytes().decode("utf-8", "replace")

    def run_msiexec(self, msi, log_name, *properties):
        """(exit code, output with Wine's process trace) of a silent installation with these
        NAME=value properties."""
        return self.run_wine("msiexec", "/i", ws.windows_path(msi), "/qn", "/l*v",
                             ws.windows_path(self.suite.work / log_name), *properties,
                             trace=True)

    def install(self, msi, log_name, *properties):
        """Installs silently; returns the command lines of what the installation started."""
        code, output = self.run_msiexec(msi, log_name, *properties)
        self.assertEqual(0, code, output[-3000:] + self.msi_log(log_name)[-3000:])
        return self.started_command_lines(output, msi)

    def started_command_lines(self, output, msi):
        """The command line of every process the installation started (custom actions, Wine's
        custom-action server), from Wine's trace; not the msiexec command the test gave."""
        lines = []
        for app, command_line in CREATE_PROCESS.findall(output):
            text, cut = wine_string(command_line)
            if ws.windows_path(msi) in text:
                continue
            # A line cut short could hide what follows: the ones the package runs are short.
            self.assertFalse(cut, "a command line cut short in the trace: " + command_line)
            lines.append(text)
        self.assertTrue(lines, "no process start traced")
        return lines

    def package_table(self, msi, table):
        """The rows of one table of a package, as lists of fields."""
        exported = subprocess.run(["msiinfo", "export", str(msi), table], check=True,
                                  capture_output=True, text=True).stdout
        # Three head lines: column names, column types, the table's name and key.
        return [line.split("\t") for line in exported.splitlines()[3:]]

    def with_properties(self, msi, name, properties):
        """A copy of the package whose Property table sets `properties`, as a transform of a
        deployment tool sets them: so a value reaches the package exactly, without the
        quoting of msiexec's command line (Wine's msiexec drops every quote in it)."""
        copy = self.suite.work / name
        shutil.copyfile(msi, copy)
        rows = [row for row in self.package_table(msi, "Property") if row[0] not in properties]
        rows += [[key, value] for key, value in properties.items()]
        table = self.suite.work / "Property.idt"
        with open(table, "w", encoding="utf-8", newline="\r\n") as f:
            f.write("Property\tValue\ns72\tl0\nProperty\tProperty\n")
            f.writelines("%s\t%s\n" % (key, value) for key, value in rows)
        subprocess.run(["msibuild", str(copy), "-i", str(table)], check=True,
                       cwd=self.suite.work)
        return copy

    def hidden_properties(self, msi):
        rows = self.package_table(msi, "Property")
        return set(dict(rows).get("MsiHiddenProperties", "").split(";"))

    def log_without_wines_list_of_hidden_values(self, msi, text, hidden):
        """The installer's log without the lines where Wine's msi lists the properties of
        MsiHiddenProperties with their values (`hidden`: name -> value); Windows Installer
        writes ********** there. Every one of them must be hidden by the package. A deferred
        action's data is listed once more as CustomActionData, which is hidden when the
        action's name is."""
        self.assertLessEqual(set(hidden), self.hidden_properties(msi))
        text = text.replace("\r\n", "\n")
        for name, value in hidden.items():
            listed = "Property(S): %s = %s\n" % (name, value)
            # Found as given: the log was read right, and what is left is checked in earnest.
            self.assertIn(listed, text)
            text = text.replace(listed, "")
            text = text.replace("Property(S): CustomActionData = %s\n" % value, "")
        return text

    def assert_nowhere(self, secret, log, command_lines):
        """No form of `secret` in the log, the command lines or a file of the prefix."""
        for form in secret_forms(secret):
            self.assertNotIn(form, log)
            for line in command_lines:
                self.assertNotIn(form, line)
        self.assertEqual([], self.files_holding(secret))

    def files_holding(self, secret):
        """The files of the prefix (its drive and registry) that hold `secret` as it stands,
        in UTF-8 or UTF-16, or in Base64."""
        forms = [form.encode(encoding) for form in secret_forms(secret)
                 for encoding in ("utf-8", "utf-16-le")]
        found = []
        for folder, _, names in os.walk(self.suite.prefix):
            for name in names:
                path = Path(folder) / name
                if path.is_symlink() or not path.is_file():
                    continue
                data = path.read_bytes()
                if any(form in data for form in forms):
                    found.append(str(path))
        return found

    def network_section(self):
        """Section Network of the installation root's QuorlanHollwick.ini as {key: value}."""
        text = (self.installed / "QuorlanHollwick.ini").read_bytes().decode("utf-8")
        section = text.split("[Network]\r\n", 1)[1].split("\r\n\r\n")[0]
        return dict(line.split("=", 1) for line in section.split("\r\n") if "=" in line)

    def unprotect(self, stored):
        """The text behind a value the suite stored in protected form."""
        printed = self.suite.helper_run("unprotect", stored).strip()
        return base64.b64decode(printed).decode("utf-8")

    def msi_log(self, log_name):
        log = self.suite.work / log_name
        if not log.exists():
            return ""
        raw = log.read_bytes()
        # Wine's msi writes it in the ANSI code page (run_wine chooses a locale with 1252).
        return raw.decode("utf-16") if raw[:2] == b"\xff\xfe" else raw.decode("cp1252", "replace")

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
        # The proxy settings, each with characters that quoting on a command line or a
        # separator would get wrong. The user name (no secret) comes through the package's
        # Property table, as a deployment tool's transform sets it: on msiexec's command line
        # Wine drops every quote, and quotes an argument with a blank in it, doubling a
        # backslash before the closing quote, which msiexec then keeps.
        proxy = "http://proxy.corp.example:3128"
        bypass = "*.corp.example;<local>;*.Ωmega.example"
        user = 'CORP\\svc "q;uoted" user\\'
        password = "Msi-Pä;ss\\wörd\\"
        configured = self.with_properties(msi, "configured.msi", {"PROXYUSER": user})
        started = self.install(configured, "install.log", "PROXY=" + proxy,
                               "PROXYBYPASS=" + bypass, "PROXYPASSWORD=" + password)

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
        actions = {row[0]: row[1:4] for row in self.package_table(msi, "CustomAction")}
        # Who may change config: chosen by CONFIGWRITERS, which has no default (so that an
        # upgrade without it leaves config as it is): here it was not given.
        self.assertEqual(["3090", "QuorlanHollwick.exe", '--protect-data-root "[CONFIGWRITERS]"'],
                         actions["ProtectDataRoot"])
        self.assertNotIn("CONFIGWRITERS", dict(self.package_table(msi, "Property")))
        self.assertIn('"%s" --protect-data-root ""' % SERVICE_PROGRAM, started)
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

        # The proxy settings: in the installation root's INI, each value exactly as given, the
        # password in protected form.
        network = self.network_section()
        self.assertEqual({"Proxy": proxy, "ProxyBypass": bypass, "ProxyUser": user},
                         {k: network.get(k) for k in ("Proxy", "ProxyBypass", "ProxyUser")})
        self.assertRegex(network["ProxyPassword"], r"^[A-Za-z0-9+/]{16,}={0,2}$")
        self.assertEqual(password, self.unprotect(network["ProxyPassword"]))
        # They reached the service program on its standard input: a DLL action, hidden from
        # the log (deferred, no impersonation, msidbCustomActionTypeHideTarget), ran it with
        # nothing on its command line but the switch.
        self.assertEqual(["11265", "NetworkSettingsAction", "WriteNetworkSettings"],
                         actions["WriteNetworkSettings"])
        self.assertEqual(["1", "NetworkSettingsAction", "PrepareNetworkSettings"],
                         actions["PrepareNetworkSettings"])
        self.assertIn('"%s" --network-settings' % SERVICE_PROGRAM, started)
        self.assertIn("WriteNetworkSettings. Return value 1.", self.msi_log("install.log"))
        # The password: in no command line of what the installation started, in no file of the
        # prefix, and in the installer's log only where Wine's msi lists the hidden properties.
        log = self.log_without_wines_list_of_hidden_values(
            configured, self.msi_log("install.log"),
            {"PROXY": proxy, "PROXYPASSWORD": password,
             "WriteNetworkSettings": SERVICE_PROGRAM + "\n" +
                                     network_input([proxy, bypass, user, password])})
        self.assert_nowhere(password, log, started)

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
        # The first installation lets only administrators change the settings.
        started = self.install(older, "older.log", "CONFIGWRITERS=Administrators")
        self.assertIn('"%s" --protect-data-root "Administrators"' % SERVICE_PROGRAM, started)
        self.wait_for_state("RUNNING", 60)
        self.assertEqual([("Quorlan Hollwick", OLDER)], self.products())
        self.wait_for_agent()
        # A setting in the service's own copy in the installation root, added after the first
        # pass has written its module list there (the next write is an hour away).
        root_ini = self.installed / "QuorlanHollwick.ini"
        updater_url = b"\r\n[Updater]\r\nUrl=https://updates.example/check\r\n"
        root_ini.write_bytes(root_ini.read_bytes() + updater_url)
        # The admin restricts config further (icacls on Windows; Wine's icacls is a stub, and
        # Wine keeps a folder's access as its mode, so the mode stands in for it).
        config = self.data_root / "config"
        config.chmod(0o700)

        # A proxy address with a login in it is refused before anything changes, with a
        # message that names what to do, and the login is nowhere.
        login = "Login-Secret-7"
        proxy_with_login = "http://svc:%s@proxy.corp.example:3128" % login
        code, output = self.run_msiexec(current, "refused.log", "PROXY=" + proxy_with_login)
        self.assertNotEqual(0, code, output[-3000:])
        refused_log = self.msi_log("refused.log")
        self.assertIn("PROXY holds a user name or password: give them as PROXYUSER and "
                      "PROXYPASSWORD", refused_log)
        self.assertIn("PrepareNetworkSettings. Return value", refused_log)
        self.assertNotIn("InstallFiles", refused_log)
        self.assertEqual([("Quorlan Hollwick", OLDER)], self.products())
        self.assertEqual(OLDER, self.suite.file_version(self.installed / "QuorlanHollwick.exe"))
        self.assert_nowhere(login, self.log_without_wines_list_of_hidden_values(
            current, refused_log, {"PROXY": proxy_with_login}),
            self.started_command_lines(output, current))

        # So is a CONFIGWRITERS that names neither group (a launch condition).
        code, output = self.run_msiexec(current, "refused-writers.log", "CONFIGWRITERS=Everyone")
        self.assertNotEqual(0, code, output[-3000:])
        refused_log = self.msi_log("refused-writers.log")
        self.assertIn("Action start", refused_log)
        self.assertNotIn("LaunchConditions. Return value 1.", refused_log)
        self.assertNotIn("InstallFiles", refused_log)
        self.assertEqual([("Quorlan Hollwick", OLDER)], self.products())

        # Upgraded while the older service and agent run, with proxy settings (the password
        # on msiexec's command line this time) and without CONFIGWRITERS: config keeps what
        # the admin restricted.
        proxy = "http://proxy.corp.example:8080"
        password = "Upgrade-Pä;ss\\"
        started = self.install(current, "upgrade.log", "PROXY=" + proxy,
                               "PROXYPASSWORD=" + password)
        self.assertIn('"%s" --protect-data-root ""' % SERVICE_PROGRAM, started)
        self.assertEqual(0o700, config.stat().st_mode & 0o777)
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
        network = self.network_section()
        self.assertEqual({"Proxy": proxy, "ProxyBypass": "", "ProxyUser": ""},
                         {k: network.get(k) for k in ("Proxy", "ProxyBypass", "ProxyUser")})
        self.assertEqual(password, self.unprotect(network["ProxyPassword"]))
        self.assertIn('"%s" --network-settings' % SERVICE_PROGRAM, started)
        self.assert_nowhere(password, self.log_without_wines_list_of_hidden_values(
            current, self.msi_log("upgrade.log"), {
                "PROXY": proxy, "PROXYPASSWORD": password,
                "WriteNetworkSettings": SERVICE_PROGRAM + "\n" +
                                        network_input([proxy, "", "", password])}),
            started)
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
