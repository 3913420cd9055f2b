#!/usr/bin/env python3
"""Runs the administrator's pages as written: the marked command blocks of README.md,
docs/deployment.md and docs/administration.md, against a real installation of the build into a
temporary installation root and data root.

A comment line right before a fenced block marks it:
  <!-- run: NAME [exit=N] [stdin=N] -->   run the block with bash; it must end with exit code N
                                          (0 when not given); stdin=N feeds it N passwords, one
                                          a line, which no file may then hold in clear text
  <!-- output: NAME [last-line] -->       what block NAME prints (or its last line), compared
                                          after the temporary folders are named back
  <!-- file: PATH -->                     an example settings file: written to PATH before the
                                          next blocks run; every key must be in the table of
                                          every key (docs/administration.md)
  <!-- keys: FILE NAME -->                an example settings file that is not written here
                                          (another system's); its keys are checked the same way
  <!-- not run: REASON -->                a command that cannot run here, and why
Every sh, bat and powershell block of the pages carries "run" or "not run", so no command is
shown unchecked without saying so.

The pages' machine-wide paths are replaced by folders of the test (the data root through
PROGRAMDATA, as the programs find it), "sudo" by a program that runs its arguments, the group
"quorlan" and the owner "root" by the test's own, and "build" by the build folder. Nothing
outside the temporary folder is changed.
"""
import argparse
import grp
import os
import pathlib
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile

PAGES = ["docs/deployment.md", "README.md", "docs/administration.md"]
COMMAND_LANGUAGES = {"sh", "bat", "powershell"}
UNIT_PATHS = ["/etc/systemd/system/QuorlanHollwick.service",
              "/lib/systemd/system/QuorlanHollwick.service"]
MARK = re.compile(r"^<!--\s*(run|output|file|keys|not run):\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^```(\S*)\s*$")


class Block:
    def __init__(self, page, line, language, text, kind, argument):
        self.page, self.line, self.language, self.text = page, line, language, text
        self.kind, self.argument = kind, argument

    def where(self):
        return "%s:%d" % (self.page, self.line)


def read_blocks(source, page):
    """Every fenced block of the page with the marker right before it (or none)."""
    lines = (source / page).read_text(encoding="utf-8").splitlines()
    blocks, marker, i = [], None, 0
    while i < len(lines):
        line = lines[i]
        mark = MARK.match(line.strip())
        fence = FENCE.match(line.strip())
        if mark:
            marker = (mark.group(1), mark.group(2))
        elif fence and line.startswith("```"):
            start, body = i + 1, []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            kind, argument = marker if marker else (None, "")
            blocks.append(Block(page, start, fence.group(1), "\n".join(body) + "\n", kind, argument))
            marker = None
        elif line.strip():
            marker = None
        i += 1
    return blocks


def options(argument):
    """NAME key=value ... -> (NAME, {key: value}), a word without "=" as key=True."""
    words = argument.split()
    found = {}
    for word in words[1:]:
        key, _, value = word.partition("=")
        found[key] = value if value else True
    return words[0], found


def documented_keys(source):
    """(file, section, key) of every row of the table of every key, lower case."""
    text = (source / "docs/administration.md").read_text(encoding="utf-8")
    table = text.split("<!-- keys:begin -->")[1].split("<!-- keys:end -->")[0]
    keys = set()
    for row in table.splitlines():
        cells = [c.strip().strip("`") for c in row.strip().strip("|").split("|")]
        if len(cells) >= 3 and cells[0].endswith(".ini"):
            keys.add((cells[0].lower(), cells[1].lower(), cells[2].lower()))
    return keys


def ini_keys(text):
    """(section, key) of every value line of an INI text; comments and blank lines skipped."""
    section, found = None, []
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith(";"):
            continue
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
            continue
        found.append((section, line.split("=", 1)[0].strip()))
    return found


class Pages:
    def __init__(self, source, build, unit_tool, work):
        self.source, self.build, self.unit_tool = source, build, unit_tool
        self.work = work
        self.keys = documented_keys(source)
        self.outputs = {}
        self.secrets = []
        user = pwd.getpwuid(os.getuid()).pw_name
        group = grp.getgrgid(os.getgid()).gr_name
        # Longest first, so that a path is replaced whole.
        self.paths = [
            ("/opt/quorlan/hollwick", str(work / "opt/quorlan/hollwick")),
            ("/var/lib/Quorlan", str(work / "programdata/Quorlan")),
            ("/root/quorlan-export", str(work / "root/quorlan-export")),
        ] + [(unit, str(work / "unit/QuorlanHollwick.service")) for unit in UNIT_PATHS]
        self.words = [
            (re.compile(r"\bcmake --install build\b"), "cmake --install " + str(build)),
            (re.compile(r"\broot:quorlan\b"), user + ":" + group),
            (re.compile(r"\broot:root\b"), user + ":" + group),
            (re.compile(r"-g quorlan\b"), "-g " + group),
        ]
        bin_folder = work / "bin"
        bin_folder.mkdir()
        sudo = bin_folder / "sudo"
        sudo.write_text('#!/bin/sh\nexec env "$@"\n')
        sudo.chmod(0o755)
        self.environment = dict(os.environ)
        self.environment.update({
            "PATH": str(bin_folder) + os.pathsep + os.environ.get("PATH", ""),
            "PROGRAMDATA": str(work / "programdata"),
            "LC_ALL": "C.UTF-8",
        })
        for name in ("https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "SSL_CERT_FILE"):
            self.environment.pop(name, None)

    def here(self, text):
        for page_path, test_path in self.paths:
            text = text.replace(page_path, test_path)
        for pattern, replacement in self.words:
            text = pattern.sub(replacement, text)
        return text

    def back(self, text):
        for page_path, test_path in self.paths:
            if page_path not in UNIT_PATHS:
                text = text.replace(test_path, page_path)
        return text

    def check_keys(self, block, file_name):
        for section, key in ini_keys(block.text):
            if (file_name.lower(), (section or "").lower(), key.lower()) not in self.keys:
                raise AssertionError("%s: [%s] %s of %s is not in the table of every key "
                                     "(docs/administration.md)" % (block.where(), section, key,
                                                                   file_name))

    def write_file(self, block):
        target = pathlib.Path(self.here(block.argument))
        if not target.parent.is_dir():
            raise AssertionError("%s: %s has no folder yet: the pages make it later" %
                                 (block.where(), block.argument))
        target.write_text(block.text, encoding="utf-8")
        self.check_keys(block, pathlib.PurePosixPath(block.argument).name)

    def make_unit(self, text):
        unit = self.work / "unit/QuorlanHollwick.service"
        if unit.exists() or not any(path in text for path in UNIT_PATHS):
            return
        unit.parent.mkdir(exist_ok=True)
        program = self.work / "opt/quorlan/hollwick/QuorlanHollwick.exe"
        subprocess.run([str(self.unit_tool), str(program), str(unit)], check=True, timeout=30)

    def run(self, block):
        name, given = options(block.argument)
        self.make_unit(block.text)
        count = int(given.get("stdin", 0))
        secrets = ["Pw-%s-%d-äß" % (name, i) for i in range(count)]
        self.secrets += secrets
        result = subprocess.run(
            ["bash", "-e", "-o", "pipefail", "-c", self.here(block.text)],
            input="".join(s + "\n" for s in secrets).encode("utf-8"),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=str(self.work),
            env=self.environment, timeout=90)
        out = result.stdout.decode("utf-8", "replace")
        err = result.stderr.decode("utf-8", "replace")
        expected_code = int(given.get("exit", 0))
        if result.returncode != expected_code:
            raise AssertionError("%s: block %s ended with %d, not %d\n--- stdout\n%s--- stderr\n%s"
                                 % (block.where(), name, result.returncode, expected_code, out,
                                    err))
        self.outputs[name] = self.back(out)

    def compare(self, block):
        name, given = options(block.argument)
        if name not in self.outputs:
            raise AssertionError("%s: output of %s, which has not run before it" %
                                 (block.where(), name))
        actual = [line.rstrip() for line in self.outputs[name].splitlines()]
        expected = [line.rstrip() for line in block.text.splitlines()]
        if "last-line" in given:
            actual = [line for line in actual if line][-1:]
        if actual != expected:
            raise AssertionError("%s: %s printed\n%s\nwhile the page shows\n%s" %
                                 (block.where(), name, "\n".join(actual), "\n".join(expected)))

    def check_no_clear_secret(self):
        for path in self.work.rglob("*"):
            if path.is_file() and not path.is_symlink() and path.suffix in (".ini", ".log"):
                content = path.read_bytes()
                for secret in self.secrets:
                    if secret.encode("utf-8") in content:
                        raise AssertionError("%s holds a password in clear text" % path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--unit-tool", required=True, type=pathlib.Path)
    arguments = parser.parse_args()

    failures, ran = [], []
    work = pathlib.Path(tempfile.mkdtemp(prefix="quorlan-docs-"))
    try:
        pages = Pages(arguments.source, arguments.build.resolve(), arguments.unit_tool, work)
        for page in PAGES:
            for block in read_blocks(arguments.source, page):
                try:
                    if block.language in COMMAND_LANGUAGES and block.kind not in ("run",
                                                                                 "not run"):
                        raise AssertionError("%s: a %s block without <!-- run: ... --> or "
                                             "<!-- not run: why -->" % (block.where(),
                                                                        block.language))
                    if block.kind == "run":
                        pages.run(block)
                        ran.append(block.where())
                    elif block.kind == "output":
                        pages.compare(block)
                    elif block.kind == "file":
                        pages.write_file(block)
                    elif block.kind == "keys":
                        pages.check_keys(block, block.argument)
                    elif block.kind == "not run" and not block.argument:
                        raise AssertionError("%s: \"not run\" without the reason" %
                                             block.where())
                except (AssertionError, subprocess.SubprocessError) as failure:
                    failures.append(str(failure))
        try:
            pages.check_no_clear_secret()
        except AssertionError as failure:
            failures.append(str(failure))
        # The file modes the deployment page gives.
        modes = {work / "opt/quorlan/hollwick/QuorlanHollwick.ini": 0o600,
                 work / "programdata/Quorlan/Hollwick/config/Corvel.ini": 0o660,
                 work / "programdata/Quorlan/Hollwick/config": 0o2775}
        for path, mode in modes.items():
            if not path.exists() or stat.S_IMODE(path.stat().st_mode) != mode:
                failures.append("%s: not mode %o after the pages' commands" % (path, mode))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("ran %d blocks: %s" % (len(ran), ", ".join(ran)))
    if failures:
        print("\n\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
