#!/usr/bin/env python3
"""The stand-in host (standin_host.py) on its own: servers started and ended on request through
the spool, Windows paths read through a Wine prefix's drive links, and whatever is left ended
by the cleanup, by process id."""

import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import standin_host  # noqa: E402

WAIT = 30.0


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("gave up waiting for " + what)


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def running(pid):
    return os.path.exists("/proc/%d" % pid) and not standin_host.is_zombie(pid)


def windows_path(linux_path):
    """The path as a Windows program under Wine names it."""
    return "Z:" + linux_path.replace("/", "\\")


class StandinHostTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="standin-host-test-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.spool = standin_host.Spool(os.path.join(self.work, "spool"))
        # A Wine prefix as far as the host looks at it: its drive links.
        self.prefix = os.path.join(self.work, "prefix")
        os.makedirs(os.path.join(self.prefix, "dosdevices"))
        os.symlink("/", os.path.join(self.prefix, "dosdevices", "z:"))
        os.symlink(self.work, os.path.join(self.prefix, "dosdevices", "c:"))
        self.host("start")
        self.addCleanup(self.host, "stop")

    def host(self, command):
        done = subprocess.run([sys.executable, os.path.join(HERE, "standin_host.py"), command,
                               "--spool", self.spool.dir, "--wine-prefix", self.prefix],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def request(self, server_id, kind, content):
        path = os.path.join(self.spool.requests, "%s.%s" % (server_id, kind))
        standin_host.write_atomically(path, content)

    def start_server(self, server_id, rules, **request):
        folder = self.spool.server_dir(server_id)
        os.makedirs(folder)
        standin_host.write_atomically(os.path.join(folder, "rules.json"), json.dumps(rules))
        self.request(server_id, "start", json.dumps(request))
        port_file = os.path.join(folder, "port")
        text = wait_for(lambda: read_text(port_file), "the port of " + server_id)
        return text.strip()

    def server_pid(self, server_id):
        return standin_host.read_pid(os.path.join(self.spool.server_dir(server_id), "pid"))

    def https_context(self):
        return ssl.create_default_context(cafile=os.path.join(self.spool.certs, "ca.pem"))

    def test_server_runs_on_request_reads_windows_paths_and_ends_on_request(self):
        files = os.path.join(self.work, "files")
        os.makedirs(files)
        with open(os.path.join(files, "package.zip"), "wb") as f:
            f.write(b"PK bytes")
        certs = windows_path(self.spool.certs)
        port = self.start_server(
            "one", {"static": [{"prefix": "/packages/", "dir": "C:\\files"}],
                    "rules": [{"path": "/go", "redirect": "{base}/packages/package.zip"}]},
            tls=True, cert=certs + "\\server.pem", key=certs + "\\server.key",
            base_host="localhost")
        self.assertTrue(port.isdigit(), port)

        url = "https://localhost:%s/go" % port
        with urllib.request.urlopen(url, context=self.https_context(), timeout=WAIT) as reply:
            self.assertEqual(reply.read(), b"PK bytes")
            # The server names itself by the host name it was given.
            self.assertEqual(reply.url, "https://localhost:%s/packages/package.zip" % port)
        with open(os.path.join(self.spool.server_dir("one"), "record.jsonl")) as f:
            targets = [json.loads(line)["target"] for line in f]
        self.assertEqual(targets, ["/go", "/packages/package.zip"])
        self.assertEqual(os.listdir(self.spool.requests), [])

        pid = self.server_pid("one")
        self.assertTrue(running(pid))
        self.request("one", "stop", "\n")
        wait_for(lambda: os.path.exists(os.path.join(self.spool.server_dir("one"), "stopped")),
                 "the stop of one")
        self.assertFalse(running(pid))
        with self.assertRaises(urllib.error.URLError):
            urllib.request.urlopen(url, context=self.https_context(), timeout=WAIT)

    def test_server_that_cannot_start_says_why_in_its_port_file(self):
        missing = windows_path(os.path.join(self.work, "none.pem"))
        text = self.start_server("broken", {}, tls=True, cert=missing, key=missing)
        self.assertTrue(text.startswith("error:"), text)
        # Ending a server that ended by itself is still answered.
        self.request("broken", "stop", "\n")
        wait_for(lambda: os.path.exists(os.path.join(self.spool.server_dir("broken"),
                                                     "stopped")), "the stop of broken")

    def test_cleanup_ends_the_host_and_every_server_left_running(self):
        self.start_server("plain", {}, tls=False)
        self.start_server("left", {}, tls=False)
        servers = [self.server_pid("plain"), self.server_pid("left")]
        host = standin_host.read_pid(self.spool.pid_file)
        self.assertTrue(all(running(pid) for pid in servers + [host]))

        self.host("stop")

        wait_for(lambda: not any(running(pid) for pid in servers + [host]), "the end of all")
        self.assertFalse(os.path.exists(self.spool.alive_file))
        self.assertFalse(os.path.exists(self.spool.pid_file))

    def test_start_ends_a_host_left_from_an_earlier_run(self):
        self.start_server("old", {}, tls=False)
        old_server = self.server_pid("old")
        old_host = standin_host.read_pid(self.spool.pid_file)

        self.host("start")

        new_host = standin_host.read_pid(self.spool.pid_file)
        self.assertNotEqual(new_host, old_host)
        self.assertTrue(running(new_host))
        wait_for(lambda: not running(old_host) and not running(old_server),
                 "the end of the earlier host and its server")
        self.assertFalse(os.path.exists(self.spool.server_dir("old")))


if __name__ == "__main__":
    unittest.main()
