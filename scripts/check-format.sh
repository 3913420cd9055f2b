#!/usr/bin/env bash
# Checks the layout of the tree: every C++ file of the products, their tests, the benchmarks and
# the fuzz targets as the repository's .clang-format lays it out, and no line of a C++ or CMake
# file over 100 columns (clang-format cannot shorten every line: a long string, an include, a
# comment without spaces). Names each file and line that differs; exit code 1 then.
#   scripts/check-format.sh            the files git knows, and new ones it does not ignore
#   scripts/check-format.sh FILE...    only these
# CLANG_FORMAT names the program (default clang-format, Debian 12's version 14: another version
# may lay out some lines differently). Nothing is excluded: include orders that a header needs
# (<windows.h> first) are rules in .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format="${CLANG_FORMAT:-clang-format}"
limit=100

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    '*.cpp' '*.h' 'CMakeLists.txt' '*.cmake' | sort -u)
fi
# A file deleted in the working tree but still in the index is not there to check.
existing=()
cpp_files=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  existing+=("$f")
  case "$f" in
    *.cpp | *.h) cpp_files+=("$f") ;;
  esac
done

status=0
if [ ${#cpp_files[@]} -gt 0 ]; then
  "$clang_format" --style=file --dry-run --Werror "${cpp_files[@]}" || status=1
fi

# Columns are characters (UTF-8), as clang-format counts them.
long_lines="$(python3 - "$limit" "${existing[@]}" <<'PY'
import sys
limit = int(sys.argv[1])
for name in sys.argv[2:]:
    with open(name, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, start=1):
            width = len(line.rstrip("\r\n"))
            if width > limit:
                print(f"{name}:{number}: {width} columns (at most {limit})")
PY
)"
if [ -n "$long_lines" ]; then
  echo "$long_lines"
  status=1
fi

if [ "$status" -ne 0 ]; then
  echo "check-format: the files above differ from .clang-format" \
    "or have lines over $limit columns" >&2
else
  echo "check-format: ${#existing[@]} files as .clang-format lays them out," \
    "no line over $limit columns"
fi
exit "$status"
