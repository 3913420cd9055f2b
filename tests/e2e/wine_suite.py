"""One installed Windows suite in a Wine prefix of its own, for the end-to-end test under Wine.

Like suite.Suite, but the installation root holds the Windows programs of the build, the
service runs under Wine's service control manager and the stand-in servers are reached as
"localhost" over TLS 1.2 (Schannel under Wine checks no IP address and offers nothing newer).
The prefix has its own wineserver, ended with "wineserver -k" in close(); every Linux process
this suite starts, and every Wine process that runs a program of its root, is ended by pid.
"""

import os
import shutil
import signal
import subprocess
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import suite as s  # noqa: E402

SERVICE_MANAGER_NAME = s.SERVICE


def windows_path(path):
    """A Linux path as Wine shows it through its Z: drive."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def find_ignoring_case(folder, *names):
    """folder/names..., each part matched without regard to case (Windows programs name the
    folders; Linux sees the case they chose). None when a part is missing."""
    current = Path(folder)
    for name in names:
        try:
            matches = [entry for entry in current.iterdir() if entry.name.lower() == name.lower()]
        except OSError:
            return None
        if not matches:
            return None
        current = matches[0]
    return current


# Commands of quorlan_e2e_windows_helper that change nothing.
READ_ONLY_HELPER_COMMANDS = {"file-version", "state", "processes", "security", "unprotect"}

class WineStandinServer(s.StandinServer):
    """The stand-in server as Windows clients under Wine reach it: localhost, TLS 1.2."""

    def __init__(self, suite, name, rules):
        super().__init__(suite, name, rules, host="localhost",
                         extra_args=["--tls-max-version", "1.2", "--base-host", "localhost"])

    def _start(self, suite, command, print_lines):
        # The Linux side's own environment, not the one made for the Windows programs.
        with open(self.folder / "server.log", "ab") as log:
            return suite.spawn_linux(command, stdout=log, stderr=log)


class WineSuite(s.Suite):
    def __init__(self, build_dir):
        super().__init__(build_dir)
        self.helper = self.build / "tests" / "programs" / "quorlan_e2e_windows_helper.exe"
        self.prefix = self.work / "wineprefix"
        self.data_root = self.prefix / "drive_c" / "ProgramData" / "Quorlan" / "Hollwick"
        self.linux_env = dict(os.environ)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            # No desktop: Wine must not try to install Mono or Gecko.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            # For the Windows programs started from here. The service does not see these:
            # _set_system_environment gives it the same values through the registry.
            "SSL_CERT_FILE": windows_path(self.ca / "ca.pem"),
            # Wine puts WINEPATH before the system folders of PATH.
            "WINEPATH": windows_path(self.bin),
        })
        self.env = env
        self.wineserver_started = False
        self.root_win = windows_path(self.root)

    # --- Wine ------------------------------------------------------------------------------

    def spawn_linux(self, command, **kwargs):
        kwargs.setdefault("env", self.linux_env)
        return self.spawn(command, **kwargs)

    def boot(self):
        """Makes the prefix and leaves one persistent wineserver whose service manager hands
        starts to services registered from now on."""
        self.prefix.mkdir(parents=True, exist_ok=True)
        self._start_watchdog()
        self.wineserver_started = True
        self._run(["wineserver", "-p"], 30)
        self._run(["wineboot", "--init"], 180)
        self._set_system_environment()
        # The service manager that wineboot started while it made the prefix never hands a
        # start to a service registered afterwards: begin again with a fresh server. The
        # fresh service manager also reads the system environment set above.
        self._run(["wineserver", "-k"], 30, check=False)
        self._run(["wineserver", "-w"], 60, check=False)
        self._run(["wineserver", "-p"], 30)
        self._run(["wine", "cmd", "/c", "exit"], 120)

    def _start_watchdog(self):
        """A test ended from outside (a CTest time-out) never reaches close(): then this
        watchdog, in a session of its own, ends the prefix's wineserver with every Wine process
        and removes the work folder. close() ends the watchdog by its id."""
        remove = "" if os.environ.get("QUORLAN_KEEP_WORK") else 'rm -rf "$2"'
        script = ('while kill -0 "$1" 2>/dev/null; do sleep 1; done; '
                  'wineserver -k >/dev/null 2>&1; ' + remove)
        self.spawn(["sh", "-c", script, "watchdog", str(os.getpid()), str(self.work)],
                   env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, start_new_session=True)

    def _set_system_environment(self):
        """The service's environment: Wine's service manager gives a service the system
        environment of the registry, not the environment of the process that started it.
        SSL_CERT_FILE trusts the test CA; our powershell.exe comes first on PATH."""
        key = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
        listing = self._run(["wine", "reg", "query", key, "/v", "PATH"], 60)
        system_path = ""
        for line in listing.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0].upper() == "PATH":
                system_path = parts[2].strip()
        if not system_path:
            raise RuntimeError("no system PATH in the registry: %s" % listing)
        values = {"SSL_CERT_FILE": ("REG_SZ", self.env["SSL_CERT_FILE"]),
                  "PATH": ("REG_EXPAND_SZ", self.env["WINEPATH"] + ";" + system_path)}
        for name, (kind, value) in values.items():
            self._run(["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"], 60)

    def _run(self, command, timeout, check=True, silent_failure_retries=0):
        """Runs a command with the Wine environment; its output goes to a file, not a pipe,
        because Wine's background programs can inherit a pipe and keep it open.

        Now and then Wine fails to start a program at all (exit code 1, no output): a command
        that only reads may be given `silent_failure_retries` more runs for that case."""
        for _ in range(silent_failure_retries):
            returncode, text = self._run_once(command, timeout)
            if returncode == 0 or text.strip():
                break
        else:
            returncode, text = self._run_once(command, timeout)
        if check and returncode != 0:
            raise RuntimeError("%s ended with %d: %s" % (" ".join(command), returncode, text))
        return text

    def _run_once(self, command, timeout):
        out_file = self.work / "wine-command.out"
        with open(out_file, "wb") as out:
            process = self.spawn(command, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, env=self.env)
            try:
                process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise TimeoutError("%s did not end within %d s" % (" ".join(command), timeout))
        text = s.read_text(out_file)
        with open(self.work / "wine-commands.txt", "a", encoding="utf-8") as log:
            log.write("$ %s\n-> %d\n%s\n" % (" ".join(command), process.returncode, text))
        return process.returncode, text

    def wine(self, *args, timeout=120, check=True, silent_failure_retries=0):
        return self._run(["wine"] + [str(a) for a in args], timeout, check,
                         silent_failure_retries)

    def helper_run(self, *args, timeout=120, check=True):
        # The helper's commands that only read are polled many times a test; each gets one
        # more run when Wine did not start it. Its own failures always say why.
        retries = 1 if args and args[0] in READ_ONLY_HELPER_COMMANDS else 0
        return self.wine(windows_path(self.helper), *args, timeout=timeout, check=check,
                         silent_failure_retries=retries)

    def install_service(self):
        self.wine(self.root_win + "\\" + s.SERVICE + ".exe", "--install")

    def start_service(self):
        return self.wine("net", "start", SERVICE_MANAGER_NAME, check=False)

    def stop_service(self):
        return self.wine("net", "stop", SERVICE_MANAGER_NAME, check=False)

    def control(self, command):
        return self.helper_run("control", SERVICE_MANAGER_NAME, command).strip()

    def service_state(self):
        """(state name, process id) as the service manager reports them."""
        state, pid = self.helper_run("state", SERVICE_MANAGER_NAME).split()
        return state, int(pid)

    def file_version(self, path):
        return self.helper_run("file-version", windows_path(path)).strip()

    def installed_processes(self):
        """(pid, Windows image path) of every Wine process running a program of this root."""
        found = []
        root = self.root_win.lower() + "\\"
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                command = (entry / "cmdline").read_bytes().split(b"\0")[0]
            except OSError:
                continue
            # Wine writes the Windows command line over the process's arguments, padded with
            # blanks: the image is the text up to its ".exe".
            text = command.decode("utf-8", "replace").strip().lstrip('"')
            end = text.lower().find(".exe")
            image = text[:end + 4] if end >= 0 else text
            if image.lower().startswith(root) and not s._is_zombie(int(entry.name)):
                found.append((int(entry.name), image))
        return found

    def service_pid(self):
        return None

    def close(self):
        if self.wineserver_started:
            try:
                self._run(["wineserver", "-k"], 30, check=False)
                self._run(["wineserver", "-w"], 30, check=False)
            except (OSError, TimeoutError):
                pass
        for pid, _ in self.installed_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        super().close()

    # --- servers, packages, what the suite wrote -------------------------------------------

    def _update_rules(self, versions):
        return {"versions": {"path": s.VERSION_CHECK_PATH, "download_prefix": "/packages/",
                             "modules": versions},
                "static": [{"prefix": "/packages/", "dir": str(self.packages)}]}

    def start_update_server(self, versions):
        self.update_server = WineStandinServer(self, "update-server",
                                               self._update_rules(versions))
        return self.update_server

    def offer_versions(self, versions):
        """From the next request on, the update server offers these versions."""
        self.update_server.set_rules(self._update_rules(versions))

    def use_scaled_clock_service(self):
        """Puts the service program built with a 100 times faster clock in place of the
        installed one (call before install_service): the hourly update pass then comes about
        every 36 s. Only the test build has it; the shipped program keeps the real clock."""
        scaled = self.build / "tests" / "integration" / "scaled_clock" / (s.SERVICE + ".exe")
        shutil.copy2(scaled, self.root / (s.SERVICE + ".exe"))

    def start_backend(self):
        self.backend = WineStandinServer(self, "backend", {"default": {"status": 200,
                                                                       "body": "{}"}})
        return self.backend

    def make_package(self, module, version, executable):
        """A module package: its executable, with a version resource saying `version`."""
        staging = self.work / "package-staging" / module / (module + ".exe")
        staging.parent.mkdir(parents=True, exist_ok=True)
        self.helper_run("version", windows_path(executable), windows_path(staging), version)
        archive = self.packages / (module + ".zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as package:
            package.write(staging, "%s/%s.exe" % (module, module))
        return archive

    def plan_exports(self, users_csv, computers_csv=None):
        super().plan_exports(windows_path(users_csv),
                             windows_path(computers_csv) if computers_csv else None)

    def service_log(self):
        found = find_ignoring_case(self.data_root, "logs", s.SERVICE + ".log")
        return s.read_text(found) if found else ""

    def agent_log(self):
        found = find_ignoring_case(self.data_root, "logs", "Corvel.log")
        return s.read_text(found) if found else ""
