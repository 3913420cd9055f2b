#!/usr/bin/env python3
"""Runs stand-in servers (standin_server.py) for tests that run as Windows programs under Wine.

A Windows program under Wine cannot start a Linux program and wait for it, so this host, a
Linux program started before the tests, starts and ends the servers for them. They meet in a
spool folder, which the Windows side reads and writes through Wine's Z: drive:

  <spool>/certs/               the test certificates (make_test_ca.sh), made by "start"
  <spool>/host.pid             the host's process id
  <spool>/host.alive           the host's clock (seconds since 1970), renewed every half second
  <spool>/host.log             what the host and the servers it started wrote
  <spool>/requests/<id>.start  a JSON object asking for a server (see below); taken away when read
  <spool>/requests/<id>.stop   asks to end server <id>
  <spool>/servers/<id>/        the server's files: rules.json (written by the test before it
                               asks), record.jsonl, port, pid, server.log, and "stopped" once the
                               host has ended it

A start request: {"tls": true, "cert": path, "key": path, "tls_max_version": "1.2" or "",
"base_host": "localhost"}; paths may be Windows paths of the Wine prefix ("Z:\\a\\b").
A proxy instead (squid, standin_proxy.py; its files in <id>/proxy/):
{"kind": "proxy", "user": name or "", "password": text}.

Command line:
  start --spool DIR   makes the certificates, starts the host in a session of its own (its output
                      goes to host.log, so whoever ran "start" does not wait for it) and returns
                      once the host runs; a host left over from an earlier run is ended first
  stop --spool DIR    ends the host and, by process id, every server it started
  run --spool DIR     the host itself, in the foreground

The Wine prefix is WINEPREFIX (default ~/.wine); its drive links turn Windows paths into Linux
paths. Servers and the host are only ever ended by their process id.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from standin_server import unix_path  # noqa: E402

READY_TIMEOUT = 60.0  # making the certificates and starting Python, on a busy machine
STOP_TIMEOUT = 10.0
POLL_INTERVAL = 0.01
HEARTBEAT_INTERVAL = 0.5
# A run that never reached its cleanup (ctest interrupted) leaves no host behind for long.
LIFETIME = 6 * 3600.0


def log(text):
    sys.stdout.write("%s standin_host: %s\n" % (time.strftime("%H:%M:%S"), text))
    sys.stdout.flush()


class Spool:
    def __init__(self, folder):
        self.dir = os.path.abspath(folder)
        self.certs = os.path.join(self.dir, "certs")
        self.requests = os.path.join(self.dir, "requests")
        self.servers = os.path.join(self.dir, "servers")
        self.pid_file = os.path.join(self.dir, "host.pid")
        self.alive_file = os.path.join(self.dir, "host.alive")
        self.log_file = os.path.join(self.dir, "host.log")

    def server_dir(self, server_id):
        return os.path.join(self.servers, server_id)


def write_atomically(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, path)


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return 0


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [part.decode("utf-8", "replace") for part in f.read().split(b"\0") if part]
    except OSError:
        return []


def is_ours(pid, script, spool_dir):
    """Whether `pid` runs `script` for this spool (so an id reused by another program is left)."""
    words = command_line(pid)
    return any(os.path.basename(w) == script for w in words) and any(
        spool_dir in w for w in words)


def end_process(pid, timeout):
    """Ends a process by id: SIGTERM, then SIGKILL when it has not ended within `timeout`."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not os.path.exists("/proc/%d" % pid) or is_zombie(pid):
            return
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def is_zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


class Host:
    def __init__(self, spool, dosdevices):
        self.spool = spool
        self.dosdevices = dosdevices
        self.servers = {}  # id -> Popen
        self.stopping = False
        self.last_beat = 0.0

    def run(self):
        signal.signal(signal.SIGTERM, self.on_signal)
        signal.signal(signal.SIGINT, self.on_signal)
        write_atomically(self.spool.pid_file, "%d\n" % os.getpid())
        log("running (pid %d) for %s, Wine drives in %s" % (os.getpid(), self.spool.dir,
                                                            self.dosdevices))
        started = time.monotonic()
        try:
            while not self.stopping and time.monotonic() - started < LIFETIME:
                if not os.path.isdir(self.spool.dir):
                    log("spool folder gone")
                    break
                self.beat()
                self.take_requests()
                self.reap()
                time.sleep(POLL_INTERVAL)
        finally:
            for server_id in list(self.servers):
                self.stop_server(server_id)
            for path in (self.spool.alive_file, self.spool.pid_file):
                try:
                    os.remove(path)
                except OSError:
                    pass
            log("ended")

    def on_signal(self, signum, frame):
        self.stopping = True

    def beat(self):
        now = time.monotonic()
        if now - self.last_beat >= HEARTBEAT_INTERVAL:
            write_atomically(self.spool.alive_file, "%.3f\n" % time.time())
            self.last_beat = now

    def take_requests(self):
        try:
            names = sorted(os.listdir(self.spool.requests))
        except OSError:
            return
        for name in names:
            path = os.path.join(self.spool.requests, name)
            server_id, _, kind = name.rpartition(".")
            if kind not in ("start", "stop") or not server_id:
                continue
            try:
                with open(path) as f:
                    text = f.read()
                os.remove(path)
            except OSError:
                continue
            if kind == "start":
                self.start_server(server_id, text)
            else:
                self.stop_server(server_id)

    def start_server(self, server_id, text):
        folder = self.spool.server_dir(server_id)
        port_file = os.path.join(folder, "port")
        try:
            request = json.loads(text)
            os.makedirs(folder, exist_ok=True)
            if request.get("kind") == "proxy":
                command = [sys.executable, os.path.join(HERE, "standin_proxy.py"),
                           "--folder", os.path.join(folder, "proxy"),
                           "--port-file", port_file]
                if request.get("user"):
                    command += ["--user", request["user"], "--password",
                                request.get("password", "")]
                with open(os.path.join(folder, "server.log"), "ab") as server_log:
                    process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                               stdout=server_log, stderr=subprocess.STDOUT,
                                               close_fds=True)
                self.servers[server_id] = process
                write_atomically(os.path.join(folder, "pid"), "%d\n" % process.pid)
                log("proxy %s started (pid %d)" % (server_id, process.pid))
                return
            command = [sys.executable, os.path.join(HERE, "standin_server.py"),
                       "--rules", os.path.join(folder, "rules.json"),
                       "--record", os.path.join(folder, "record.jsonl"),
                       "--port-file", port_file,
                       "--base-host", request.get("base_host") or "127.0.0.1",
                       "--dosdevices", self.dosdevices]
            if request.get("tls", True):
                command += ["--cert", unix_path(request["cert"], self.dosdevices),
                            "--key", unix_path(request["key"], self.dosdevices)]
                if request.get("tls_max_version"):
                    command += ["--tls-max-version", request["tls_max_version"]]
            with open(os.path.join(folder, "server.log"), "ab") as server_log:
                process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=server_log,
                                           stderr=subprocess.STDOUT, close_fds=True)
        except Exception as e:  # the test waits for the port file: tell it why there is none
            log("server %s not started: %s" % (server_id, e))
            try:
                write_atomically(port_file, "error: the stand-in host could not start it: %s\n"
                                 % e)
            except OSError:
                pass
            return
        self.servers[server_id] = process
        write_atomically(os.path.join(folder, "pid"), "%d\n" % process.pid)
        log("server %s started (pid %d)" % (server_id, process.pid))

    def stop_server(self, server_id):
        process = self.servers.pop(server_id, None)
        if process is not None:
            process.terminate()
            try:
                process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            log("server %s ended" % server_id)
        folder = self.spool.server_dir(server_id)
        if os.path.isdir(folder):
            write_atomically(os.path.join(folder, "stopped"), "\n")

    def reap(self):
        for server_id, process in list(self.servers.items()):
            if process.poll() is not None:
                log("server %s ended by itself with exit code %d" % (server_id,
                                                                     process.returncode))
                del self.servers[server_id]


def stop_host(spool):
    """Ends a running host and every server recorded in the spool. Returns what it ended."""
    ended = []
    pid = read_pid(spool.pid_file)
    if pid and is_ours(pid, "standin_host.py", spool.dir):
        end_process(pid, STOP_TIMEOUT)
        ended.append("host %d" % pid)
    # Servers of a host that did not end them (it was killed, or it was too slow).
    if os.path.isdir(spool.servers):
        for server_id in os.listdir(spool.servers):
            server_pid = read_pid(os.path.join(spool.server_dir(server_id), "pid"))
            if server_pid and (is_ours(server_pid, "standin_server.py", spool.dir) or
                               is_ours(server_pid, "standin_proxy.py", spool.dir)):
                end_process(server_pid, STOP_TIMEOUT)
                ended.append("server %d" % server_pid)
    for path in (spool.alive_file, spool.pid_file):
        try:
            os.remove(path)
        except OSError:
            pass
    return ended


def remove_tree(folder):
    for root, dirs, files in os.walk(folder, topdown=False):
        for name in files:
            os.remove(os.path.join(root, name))
        for name in dirs:
            os.rmdir(os.path.join(root, name))
    if os.path.isdir(folder):
        os.rmdir(folder)


def start(args, spool):
    os.makedirs(spool.dir, exist_ok=True)
    for earlier in stop_host(spool):
        print("standin_host: ended %s left from an earlier run" % earlier)
    for folder in (spool.requests, spool.servers, spool.certs):
        remove_tree(folder)
    os.makedirs(spool.requests)
    os.makedirs(spool.servers)
    made = subprocess.run(["sh", os.path.join(HERE, "make_test_ca.sh"), spool.certs],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if made.returncode != 0:
        sys.stderr.write(made.stdout + made.stderr)
        sys.stderr.write("standin_host: make_test_ca.sh failed with exit code %d\n"
                         % made.returncode)
        return 1

    # A session of its own, and no descriptor of ours: ctest waits for every holder of the
    # test's output pipe, and the host must outlive the test that starts it.
    with open(spool.log_file, "ab") as host_log:
        host = subprocess.Popen([sys.executable, os.path.abspath(__file__), "run", "--spool",
                                 spool.dir, "--wine-prefix", args.wine_prefix],
                                stdin=subprocess.DEVNULL, stdout=host_log,
                                stderr=subprocess.STDOUT, close_fds=True,
                                start_new_session=True)
    deadline = time.monotonic() + READY_TIMEOUT
    while time.monotonic() < deadline:
        if os.path.exists(spool.alive_file) and read_pid(spool.pid_file) == host.pid:
            print("standin_host: running (pid %d), log %s" % (host.pid, spool.log_file))
            return 0
        if host.poll() is not None:
            sys.stderr.write("standin_host: the host ended at start; see %s\n" % spool.log_file)
            return 1
        time.sleep(0.05)
    end_process(host.pid, STOP_TIMEOUT)
    sys.stderr.write("standin_host: the host did not start; see %s\n" % spool.log_file)
    return 1


def main():
    parser = argparse.ArgumentParser(description="Runs stand-in servers for Windows tests.")
    parser.add_argument("command", choices=["start", "stop", "run"])
    parser.add_argument("--spool", required=True)
    parser.add_argument("--wine-prefix",
                        default=os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine"))
    args = parser.parse_args()
    spool = Spool(args.spool)
    if args.command == "start":
        return start(args, spool)
    if args.command == "stop":
        ended = stop_host(spool)
        print("standin_host: ended %s" % (", ".join(ended) if ended else "nothing"))
        return 0
    Host(spool, os.path.join(os.path.abspath(args.wine_prefix), "dosdevices")).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
