"""One installed suite on this machine, for the end-to-end tests and the demo.

Installs the build into a temporary installation root, points the data root at a temporary
folder, makes a test CA, starts the stand-in update server and backend on 127.0.0.1, puts the
stand-in powershell.exe (and, when asked, a stand-in systemctl) first on PATH and runs the
real QuorlanHollwick.exe --run. Every process it starts is ended by its id in close().
"""

import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
STANDINS = SOURCE_DIR / "tests" / "standins"
VERSION_CHECK_PATH = "/app/hollwick/checkversion.php"
SERVICE = "QuorlanHollwick"
UPDATER = "QuorlanHollwickUpdater"
AGENT = "QuorlanCorvel"


def write_ini(path, sections):
    """Writes an INI file the way the suite does: CR LF, one empty line between sections."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    blocks = []
    for name, entries in sections.items():
        lines = ["[%s]" % name] + ["%s=%s" % (k, v) for k, v in entries.items()]
        blocks.append("\r\n".join(lines) + "\r\n")
    path.write_bytes("\r\n".join(blocks).encode("utf-8"))


def read_text(path):
    try:
        return Path(path).read_bytes().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def stamp(source, target, version):
    """A copy of an executable whose version record says `version`."""
    target = Path(target)
    target.parent.mkdir(parents=True, exist_ok=True)
    record = target.parent / (target.name + ".qversion")
    record.write_text("FixedFileVersion=%s\nFileVersion=%s\n" % (version, version))
    subprocess.run(["objcopy", "--remove-section=.qversion",
                    "--add-section=.qversion=%s" % record,
                    "--set-section-flags=.qversion=noload,readonly",
                    str(source), str(target)], check=True)
    record.unlink()
    shutil.copymode(source, target)


def file_version(path):
    """The FileVersion text of an executable's version record, read with objcopy."""
    with tempfile.TemporaryDirectory() as folder:
        dump = Path(folder) / "record"
        subprocess.run(["objcopy", "--dump-section", ".qversion=%s" % dump, str(path),
                        str(Path(folder) / "scratch")], check=True, capture_output=True)
        for line in dump.read_text().splitlines():
            if line.startswith("FileVersion="):
                return line.split("=", 1)[1]
    return ""


class StandinServer:
    """The stand-in HTTPS server (update server or backend), started by pid and ended by pid."""

    def __init__(self, suite, name, rules, print_lines=False, describe=None, extra_args=(),
                 host="127.0.0.1"):
        self.folder = suite.work / name
        self.folder.mkdir(parents=True, exist_ok=True)
        self.rules_file = self.folder / "rules.json"
        self.record_file = self.folder / "record.jsonl"
        port_file = self.folder / "port"
        self.set_rules(rules)
        command = [sys.executable, str(STANDINS / "standin_server.py"),
                   "--rules", str(self.rules_file), "--record", str(self.record_file),
                   "--port-file", str(port_file), "--cert", str(suite.ca / "server.pem"),
                   "--key", str(suite.ca / "server.key"), "--parent-pid", str(os.getpid())]
        if print_lines:
            command.append("--print")
            if describe:
                command += ["--describe", str(describe)]
        command += list(extra_args)
        self.process = self._start(suite, command, print_lines)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            text = port_file.read_text().strip() if port_file.exists() else ""
            if text.startswith("error"):
                raise RuntimeError("%s stand-in failed: %s" % (name, text))
            if text.isdigit():
                self.port = int(text)
                self.base = "https://%s:%d" % (host, self.port)
                return
            if self.process.poll() is not None:
                raise RuntimeError("%s stand-in ended at start" % name)
            time.sleep(0.05)
        raise RuntimeError("%s stand-in did not start" % name)

    def _start(self, suite, command, print_lines):
        return suite.spawn(command, stdout=None if print_lines else subprocess.DEVNULL)

    def set_rules(self, rules):
        temporary = self.rules_file.with_suffix(".tmp")
        temporary.write_text(json.dumps(rules, indent=1))
        temporary.replace(self.rules_file)

    def records(self):
        result = []
        for line in read_text(self.record_file).splitlines():
            if line.strip():
                result.append(json.loads(line))
        return result


class Suite:
    def __init__(self, build_dir, work_dir=None, systemctl_standin=False):
        self.build = Path(build_dir).resolve()
        self._own_work = work_dir is None
        self.work = Path(work_dir or tempfile.mkdtemp(prefix="quorlan-suite-")).resolve()
        self.root = self.work / "install"
        self.program_data = self.work / "programdata"
        self.data_root = self.program_data / "Quorlan" / "Hollwick"
        self.ca = self.work / "ca"
        self.bin = self.work / "bin"
        self.packages = self.work / "packages"
        self.processes = []
        self.service = None
        for folder in (self.bin, self.packages, self.program_data):
            folder.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cmake", "--install", str(self.build), "--prefix", str(self.root)],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["sh", str(STANDINS / "make_test_ca.sh"), str(self.ca)], check=True)
        powershell = self.build / "exportagent" / "standin-bin" / "powershell.exe"
        shutil.copy2(powershell, self.bin / "powershell.exe")
        if systemctl_standin:
            self._write_systemctl_standin()
        self.env = dict(os.environ)
        self.env.update({
            "PROGRAMDATA": str(self.program_data),
            "SSL_CERT_FILE": str(self.ca / "ca.pem"),
            "PATH": str(self.bin) + os.pathsep + self.env.get("PATH", ""),
        })
        # The sanitizer runtime of a test build must not stop a module for a leak report.
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=0")

    # --- processes -------------------------------------------------------------------------

    def spawn(self, command, **kwargs):
        kwargs.setdefault("env", getattr(self, "env", None))
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def start_service(self):
        """Runs the installed service in the foreground as the service manager would."""
        with open(self.work / "service-console.txt", "ab") as log:
            self.service = self.spawn([str(self.root / (SERVICE + ".exe")), "--run"],
                                      stdout=log, stderr=log, cwd=str(self.root))
        (self.work / "service.pid").write_text(str(self.service.pid))
        return self.service

    def stop_service(self, timeout=150):
        """SIGTERM, as a stop of the service; waits for the end of its current pass."""
        pid = self.service_pid()
        if pid is None:
            return None
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.service is not None and self.service.pid == pid:
                if self.service.poll() is not None:
                    return self.service.returncode
            elif not Path("/proc/%d" % pid).exists() or _is_zombie(pid):
                return 0
            time.sleep(0.2)
        raise TimeoutError("the service did not stop within %d s" % timeout)

    def service_pid(self):
        pid_file = self.work / "service.pid"
        if not pid_file.exists():
            return None
        text = pid_file.read_text().strip()
        return int(text) if text.isdigit() else None

    def installed_processes(self):
        """(pid, image path) of every process running a program of this installation root."""
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                exe = os.readlink(entry / "exe")
            except OSError:
                continue
            exe = exe.removesuffix(" (deleted)")
            if exe.startswith(str(self.root) + os.sep):
                found.append((int(entry.name), exe))
        return found

    def close(self):
        """Ends, by id, every process this suite started, directly or through the service."""
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        for pid, _ in self.installed_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        pid = self.service_pid()
        if pid is not None:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self._own_work and not os.environ.get("QUORLAN_KEEP_WORK"):
            shutil.rmtree(self.work, ignore_errors=True)

    # --- servers, packages, configuration --------------------------------------------------

    def start_update_server(self, versions):
        """The update server: version replies for `versions`, packages from self.packages."""
        self.update_server = StandinServer(self, "update-server", {
            "versions": {"path": VERSION_CHECK_PATH, "download_prefix": "/packages/",
                         "modules": versions},
            "static": [{"prefix": "/packages/", "dir": str(self.packages)}],
        })
        return self.update_server

    def start_backend(self, print_lines=False, describe=None):
        self.backend = StandinServer(self, "backend", {"default": {"status": 200, "body": "{}"}},
                                     print_lines=print_lines, describe=describe)
        return self.backend

    def make_package(self, module, version, executable, extra_files=None):
        """A module package as the update server serves it: entries relative to modules/."""
        staging = self.work / "package-staging" / module
        stamp(executable, staging / (module + ".exe"), version)
        archive = self.packages / (module + ".zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as package:
            info = zipfile.ZipInfo.from_file(staging / (module + ".exe"),
                                             "%s/%s.exe" % (module, module))
            info.compress_type = zipfile.ZIP_DEFLATED
            package.writestr(info, (staging / (module + ".exe")).read_bytes())
            for name, data in (extra_files or {}).items():
                package.writestr("%s/%s" % (module, name), data)
        return archive

    def configure(self, api_user="connector", api_password="s3cret", interval=60,
                  users=True, computers=True, data_modules=None):
        """Writes the installation-root and data-root configuration files."""
        write_ini(self.root / (SERVICE + ".ini"), {
            "Updater": {"Url": self.update_server.base + VERSION_CHECK_PATH}})
        write_ini(self.data_root / "config" / (SERVICE + ".ini"), {
            "Main": {"QuorlanUser": "", "QuorlanUrl": ""},
            "Modules": data_modules if data_modules is not None else {AGENT: 1},
        })
        write_ini(self.data_root / "config" / "Corvel.ini", {
            "Auth": {"Username": api_user, "Password": api_password, "x-tenant-id": 4711,
                     "x-tenant-uuid": "6F1C2A9E-3B7D-4E21-9C55-0A1B2C3D4E5F",
                     "api-url": self.backend.base + "/v2"},
            "Param": {"ClientName": "Musterfirma", "TaskInterval": interval,
                      "ADSearchScope": "OU=Mitarbeiter,DC=musterfirma,DC=local",
                      "UsersTransferEnabled": int(users),
                      "ComputersTransferEnabled": int(computers)},
        })

    def plan_exports(self, users_csv, computers_csv=None):
        """Tells the stand-in powershell.exe which CSV each export script writes."""
        sections = {"users.ps1": {"CsvFile": users_csv, "StdOut": "users exported"}}
        if computers_csv:
            sections["computers.ps1"] = {"CsvFile": computers_csv, "StdOut": "computers exported"}
        write_ini(self.bin / "powershell-standin.ini", sections)

    def _write_systemctl_standin(self):
        """A systemctl that really stops and starts this suite's service process."""
        script = self.bin / "systemctl"
        script.write_text(_SYSTEMCTL_STANDIN % {
            "pid_file": self.work / "service.pid", "exe": self.root / (SERVICE + ".exe"),
            "calls": self.work / "systemctl.calls", "console": self.work / "service-console.txt"})
        script.chmod(0o755)

    # --- what the suite wrote ---------------------------------------------------------------

    def service_log(self):
        return read_text(self.data_root / "logs" / (SERVICE + ".log"))

    def updater_log(self):
        return read_text(self.root / (UPDATER + ".log"))

    def agent_log(self):
        return read_text(self.data_root / "logs" / "Corvel.log")

    def wait_for(self, what, condition, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            result = condition()
            if result:
                return result
            time.sleep(0.25)
        raise TimeoutError("waited %d s for %s" % (timeout, what))


def backend_puts(records):
    """The backend's PUT requests as (path, JSON body) pairs, in arrival order."""
    result = []
    for record in records:
        if record.get("method") != "PUT":
            continue
        body = base64.b64decode(record.get("body_base64", "")).decode("utf-8")
        result.append((record["path"], json.loads(body) if body else None))
    return result


def _is_zombie(pid):
    try:
        return " Z " in Path("/proc/%d/stat" % pid).read_text().split(")", 1)[1][:4]
    except OSError:
        return False


_SYSTEMCTL_STANDIN = r'''#!/bin/sh
# Stand-in systemctl for one service: "stop" ends the service process (SIGTERM, as systemd
# does, then SIGKILL after 30 s), "start" runs it again in the background.
echo "$*" >> "%(calls)s"
pid_file="%(pid_file)s"
for last; do :; done
case "$1" in
  stop)
    pid=$(cat "$pid_file" 2>/dev/null)
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
    case " $* " in *" --no-block "*) exit 0 ;; esac
    i=0
    while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ $i -lt 300 ]; do
      grep -q '^State:.*Z' /proc/$pid/status 2>/dev/null && break
      sleep 0.1; i=$((i+1))
    done
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    exit 0 ;;
  start)
    cd "$(dirname "%(exe)s")"
    setsid "%(exe)s" --run >> "%(console)s" 2>&1 < /dev/null &
    echo $! > "$pid_file"
    exit 0 ;;
  *) exit 0 ;;
esac
'''
