#!/usr/bin/env python3
"""Checks the layer rule on every #include of the suite's C++ files:

    base        includes nothing of ours
    platform    base
    common      platform, base
    programs    common, platform, base; never another program
    (supervisor, updater, exportagent, tray)

Tests (tests/, fuzz/, and *_test.cpp beside the code they test), the benchmarks and the
packaging tools may include anything. Every wrong include is named with its file and line;
the exit code is 1 when there is one. Usage: check_layers.py <source tree>
"""

import os
import re
import sys

LOWER_LAYERS = {
    "base": [],
    "platform": ["base"],
    "common": ["platform", "base"],
}
PROGRAMS = ["supervisor", "updater", "exportagent", "tray"]
# Code that is not shipped: it reaches into any layer to test, measure or package it.
UNRESTRICTED = ["tests", "fuzz", "bench", "packaging"]

ALLOWED = {name: {name, *below} for name, below in LOWER_LAYERS.items()}
for program in PROGRAMS:
    ALLOWED[program] = {program, "common", "platform", "base"}
KNOWN = set(ALLOWED) | set(UNRESTRICTED)

SOURCE_SUFFIXES = (".cpp", ".cc", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def top_folder(relative_path):
    return relative_path.replace(os.sep, "/").split("/", 1)[0]


def is_test_source(relative_path):
    name = os.path.basename(relative_path)
    return re.search(r"_test\.(cpp|cc|h)$", name) is not None


def source_files(root):
    for entry in sorted(os.listdir(root)):
        # Build folders and tool caches live in the tree too, but hold no sources of ours.
        if entry.startswith(".") or entry.startswith("build"):
            continue
        folder = os.path.join(root, entry)
        if not os.path.isdir(folder):
            continue
        for parent, dirs, files in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(parent, name), root)


def included_folder(root, including_file, path):
    """The top folder of ours that an include names, or None for a header not of ours."""
    first = path.split("/", 1)[0]
    if first in KNOWN and "/" in path:
        return first
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), path))
    if os.path.isfile(os.path.join(root, beside)):
        return top_folder(beside)
    return None


def check(root):
    faults = []
    checked = 0
    for relative in source_files(root):
        folder = top_folder(relative)
        if folder not in KNOWN:
            faults.append(f"{relative}: C++ in a folder the layer rule does not know ({folder}/): "
                          "add it to tests/layers/check_layers.py")
            continue
        checked += 1
        if folder in UNRESTRICTED or is_test_source(relative):
            continue
        allowed = ALLOWED[folder]
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = included_folder(root, relative, match.group(2))
                if target is None or target in allowed:
                    continue
                may = ", ".join(sorted(allowed - {folder}))
                faults.append(f"{relative}:{number}: includes {match.group(2)}, but {folder}/ "
                              f"may include only its own headers and {may or 'nothing of ours'}")
    return checked, faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = os.path.abspath(sys.argv[1])
    checked, faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layer rule")
        return 1
    print(f"{checked} files follow the layer rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
