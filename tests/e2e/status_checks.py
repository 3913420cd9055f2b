"""QuorlanHollwick --status in the end-to-end tests: runs it (or the test build's program that
judges the same facts at a shifted time), checks the plugin line and the JSON document against
supervisor/status.schema.json, and compares its figures with what the stand-in backend got."""

import json
import subprocess
from pathlib import Path

import jsonschema

import suite as s

SCHEMA = json.loads((s.SOURCE_DIR / "supervisor" / "status.schema.json").read_text())
LEVELS = {0: "OK", 1: "WARNING", 2: "CRITICAL", 3: "UNKNOWN"}
# Just over and just under the limit of an export with a 60-minute interval:
# 3 x 60 min + 1 h = 4 h since the last success.
OVERDUE_SHIFT = 4 * 3600 + 60
NOT_YET_OVERDUE_SHIFT = 4 * 3600 - 15 * 60


class Status:
    """One run of --status: its exit code and standard output."""

    def __init__(self, code, out):
        self.code = code
        self.out = out.replace("\r\n", "\n")  # a Windows program writes CR LF
        self.first_line = out.split("\n", 1)[0]

    def reasons(self):
        """The findings' fixed names, from the lines for a person ("LEVEL: text [reason]")."""
        found = []
        for line in self.out.splitlines()[1:]:
            if line.split(":", 1)[0] in LEVELS.values() and line.endswith("]"):
                found.append(line[line.rfind("[") + 1:-1])
        return found

    def document(self):
        """The --json output, validated against the schema."""
        document = json.loads(self.out)
        jsonschema.validate(document, SCHEMA)
        return document

    def __repr__(self):
        return "exit %d:\n%s" % (self.code, self.out)


def run_linux(command, env, timeout=60):
    done = subprocess.run([str(c) for c in command], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, stdin=subprocess.DEVNULL)
    return Status(done.returncode, done.stdout.decode("utf-8", "replace"))


def status(suite, *args):
    """The installed QuorlanHollwick.exe --status `args`."""
    return run_linux([suite.root / (s.SERVICE + ".exe"), "--status", *args], suite.env)


def status_shifted(suite, seconds, *args):
    """--status judged `seconds` later than now, by the test build's program."""
    program = suite.build / "tests" / "programs" / "quorlan_status_shifted_clock"
    return run_linux([program, str(seconds), suite.root, *args], suite.env)


def protect_agent_password(suite, password):
    """Stores Corvel.ini's password protected, as an admin would: a clear-text password that
    others may read is a warning of --status."""
    subprocess.run([str(suite.root / (s.SERVICE + ".exe")), "--protect-setting",
                    str(suite.data_root / "config" / "Corvel.ini"), "Auth", "Password"],
                   input=password.encode("utf-8"), env=suite.env, check=True,
                   stdout=subprocess.DEVNULL, timeout=60)


def run_wine(suite, program, *args, stdin_text=None, timeout=120):
    """A Windows program under the suite's Wine prefix; standard output into a file (Wine's
    background programs may inherit a pipe and keep it open)."""
    out_file = suite.work / "status-run.out"
    with open(out_file, "wb") as out:
        process = suite.spawn(["wine", program, *[str(a) for a in args]],
                              stdin=subprocess.PIPE if stdin_text is not None
                              else subprocess.DEVNULL,
                              stdout=out, stderr=subprocess.DEVNULL, env=suite.env)
        if stdin_text is not None:
            process.stdin.write(stdin_text.encode("utf-8"))
            process.stdin.close()
        process.wait(timeout=timeout)
    return Status(process.returncode, s.read_text(out_file))


def status_wine(suite, *args):
    """The installed QuorlanHollwick.exe --status `args` under Wine."""
    return run_wine(suite, suite.root_win + "\\" + s.SERVICE + ".exe", "--status", *args)


def status_shifted_wine(suite, seconds, *args):
    program = suite.build / "tests" / "programs" / "quorlan_status_shifted_clock.exe"
    return run_wine(suite, windows_program(program), seconds, suite.root_win, *args)


def windows_program(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def protect_agent_password_wine(suite, password, program=None):
    """Corvel.ini's password stored protected, as an admin would (see protect_agent_password),
    by the installed service program or `program`."""
    program = windows_program(program) if program else suite.root_win + "\\" + s.SERVICE + ".exe"
    done = run_wine(suite, program, "--protect-setting",
                    "C:\\ProgramData\\Quorlan\\Hollwick\\config\\Corvel.ini", "Auth",
                    "Password", stdin_text=password)
    if done.code != 0:
        raise RuntimeError("--protect-setting: %r" % done)


def backend_rows(suite, kind):
    """The rows of `kind` ("users", "computers") the backend got, by name, with the status it
    answered each with last."""
    key = "SAMACCOUNTNAME" if kind == "users" else "NAME"
    rows = {}
    for record in suite.backend.records():
        if record.get("method") != "PUT" or not record["path"].endswith("/hollwick/" + kind):
            continue
        body = json.loads(s.base64.b64decode(record.get("body_base64", "")).decode("utf-8"))
        rows[body[key]] = record["status"]
    return rows


def check_figures(test, suite, document, kind):
    """The figures of the last export of `kind` equal what the backend received."""
    rows = backend_rows(suite, kind)
    figures = document["exports"][kind]
    test.assertEqual(figures["result"], "succeeded", document)
    test.assertEqual(figures["rows"], len(rows), (rows, figures))
    failed = [name for name, code in rows.items() if code != 200]
    test.assertEqual(figures["failed_rows"], len(failed), (rows, figures))
    by_status = {}
    for name in failed:
        by_status[str(rows[name])] = by_status.get(str(rows[name]), 0) + 1
    test.assertEqual(figures["failures_by_status"], by_status)


def perfdata(status_run):
    """The plugin line's performance data as {label: value text}."""
    _, _, data = status_run.first_line.partition(" | ")
    values = {}
    for item in data.split():
        label, _, rest = item.partition("=")
        values[label.strip("'")] = rest.split(";", 1)[0]
    return values
