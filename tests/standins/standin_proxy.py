#!/usr/bin/env python3
"""Runs a real HTTP proxy (squid) on 127.0.0.1 for tests, with a configuration of its own.

Command line:
  --folder DIR        squid's configuration, password file, logs and pid go here; the folder is
                      handed to the user squid drops to ("proxy")
  --port-file FILE    the chosen port is written here (decimal, one line) once squid accepts
                      connections; "error: <text>" when it cannot start
  --user NAME --password TEXT
                      the proxy wants this Basic login (basic_ncsa_auth); without them it wants none
  --parent-pid PID    end when that process has ended (so a crashed test leaves nothing behind)
  --control FILE      commands from the test (default: "control" beside the port file), one
                      line "<number> <command>"; once carried out, "<number>" is written to
                      FILE.done ("<number> error: <text>" when it failed). Commands:
                        hang     squid stops (SIGSTOP): its port still accepts connections, but
                                 nothing answers them, nor the tunnels already open
                        resume   a hung squid goes on (SIGCONT)
                        kill     squid ends at once (SIGKILL): its port refuses connections and
                                 open tunnels break
                        restart  squid starts again on the same port after "kill"

squid never asks an outside name server (dns_nameservers 127.0.0.1; names like localhost come
from /etc/hosts) and caches nothing. Its access log is DIR/access.log. On SIGTERM, or when the
parent has gone, squid is ended by its process id and this script ends.
"""

import argparse
import os
import pwd
import signal
import socket
import subprocess
import sys
import time

START_TIMEOUT = 30.0
STOP_TIMEOUT = 5.0
SQUID = "/usr/sbin/squid"
AUTH_HELPER = "/usr/lib/squid/basic_ncsa_auth"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def write_atomically(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, path)


def configuration(folder, port, with_login):
    lines = [
        "http_port 127.0.0.1:%d" % port,
        "pid_filename %s" % os.path.join(folder, "squid.pid"),
        "cache_log %s" % os.path.join(folder, "cache.log"),
        "access_log stdio:%s" % os.path.join(folder, "access.log"),
        "cache_store_log none",
        "netdb_filename none",
        "cache deny all",
        "cache_mem 8 MB",
        # Never the machine's name server: tests reach only 127.0.0.1 and localhost.
        "dns_nameservers 127.0.0.1",
        "shutdown_lifetime 1 seconds",
        "coredump_dir %s" % folder,
        "logfile_rotate 0",
    ]
    if with_login:
        lines += [
            "auth_param basic program %s %s" % (AUTH_HELPER, os.path.join(folder, "passwd")),
            "auth_param basic children 2 startup=1",
            "auth_param basic realm quorlan-test-proxy",
            "acl authed proxy_auth REQUIRED",
            "http_access allow localhost authed",
        ]
    else:
        lines.append("http_access allow localhost")
    lines.append("http_access deny all")
    return "\n".join(lines) + "\n"


def start_squid(folder, conf, port):
    with open(os.path.join(folder, "squid.out"), "ab") as out:
        squid = subprocess.Popen([SQUID, "-f", conf, "-N"], stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT, close_fds=True)
    deadline = time.monotonic() + START_TIMEOUT
    while not accepts(port):
        if squid.poll() is not None:
            raise RuntimeError("squid ended at start with exit code %d; see %s"
                               % (squid.returncode, os.path.join(folder, "cache.log")))
        if time.monotonic() > deadline:
            squid.kill()
            squid.wait()
            raise RuntimeError("squid did not accept connections in time")
        time.sleep(0.05)
    return squid


def read_command(control, done_number):
    """The test's newest command as (number, word), or None when there is no new one."""
    try:
        with open(control) as f:
            number, _, word = f.read().strip().partition(" ")
        number = int(number)
    except (OSError, ValueError):
        return None
    return (number, word) if number > done_number else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folder", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--parent-pid", type=int, default=0)
    parser.add_argument("--control", default="")
    args = parser.parse_args()
    control = args.control or os.path.join(os.path.dirname(os.path.abspath(args.port_file)),
                                           "control")

    folder = os.path.abspath(args.folder)
    os.makedirs(folder, exist_ok=True)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    squid = None
    try:
        if args.user:
            # The password goes to htpasswd on its standard input, never on a command line.
            made = subprocess.run(["htpasswd", "-ic", os.path.join(folder, "passwd"), args.user],
                                  input=args.password + "\n", text=True, capture_output=True)
            if made.returncode != 0:
                raise RuntimeError("htpasswd failed: " + made.stderr.strip())
        port = free_port()
        conf = os.path.join(folder, "squid.conf")
        with open(conf, "w") as f:
            f.write(configuration(folder, port, bool(args.user)))
        # squid drops to this user and must write its logs and pid here.
        user = pwd.getpwnam("proxy")
        for name in [folder] + [os.path.join(folder, n) for n in os.listdir(folder)]:
            os.chown(name, user.pw_uid, user.pw_gid)
        squid = start_squid(folder, conf, port)
        write_atomically(args.port_file, "%d\n" % port)
    except Exception as e:  # the test waits for the port file: tell it why there is none
        write_atomically(args.port_file, "error: %s\n" % e)
        if squid is not None and squid.poll() is None:
            squid.kill()
            squid.wait()
        return 1
    try:
        done_number = 0
        killed = False
        while not stopping and (killed or squid.poll() is None):
            if args.parent_pid and not os.path.exists("/proc/%d" % args.parent_pid):
                break
            command = read_command(control, done_number)
            if command is None:
                time.sleep(0.05)
                continue
            done_number, word = command
            result = "%d" % done_number
            try:
                if word == "hang":
                    os.kill(squid.pid, signal.SIGSTOP)
                elif word == "resume":
                    os.kill(squid.pid, signal.SIGCONT)
                elif word == "kill":
                    squid.kill()
                    squid.wait()
                    killed = True
                    # A stale pid file would name a process that may be another's by now.
                    try:
                        os.remove(os.path.join(folder, "squid.pid"))
                    except OSError:
                        pass
                elif word == "restart" and killed:
                    squid = start_squid(folder, conf, port)
                    killed = False
                else:
                    raise RuntimeError("unknown command %r" % word)
            except Exception as e:
                result += " error: %s" % e
            write_atomically(control + ".done", result + "\n")
    finally:
        if squid is not None and squid.poll() is None:
            # A hung squid would take no notice of the end.
            os.kill(squid.pid, signal.SIGCONT)
            squid.terminate()
            try:
                squid.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                squid.kill()
                squid.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
