#!/usr/bin/env bash
# Checks the C++ sources under src/, tests/, bench/ and tools/ against .clang-format (clang-format 14):
# lists each file the style would change with the number of its lines that would change, and fails
# when there is any.
#
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    format those files in place
#   scripts/check-format.sh FILE...  check (or, after --fix, format) only these files
set -euo pipefail
cd "$(dirname "$0")/.."

fix=no
if [ "${1:-}" = --fix ]; then
  fix=yes
  shift
fi
clang_format="${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}"
if [ -z "$clang_format" ]; then
  echo "check-format: clang-format 14 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi

changed_files=0
changed_lines=0
for f in "${files[@]}"; do
  # Lines of the file that the formatted text does not keep as they are.
  n="$("$clang_format" --style=file --assume-filename="$f" <"$f" | diff "$f" - | grep -c '^<' || true)"
  [ "$n" -eq 0 ] && continue
  changed_files=$((changed_files + 1))
  changed_lines=$((changed_lines + n))
  if [ "$fix" = yes ]; then
    "$clang_format" --style=file -i "$f"
    echo "formatted $f ($n lines)"
  else
    echo "$f: $n lines"
  fi
done

if [ "$changed_files" -eq 0 ]; then
  echo "check-format: ${#files[@]} files as the style has them"
elif [ "$fix" = yes ]; then
  echo "check-format: formatted $changed_files of ${#files[@]} files ($changed_lines lines)"
else
  echo "check-format: $changed_files of ${#files[@]} files differ from the style in $changed_lines lines (scripts/check-format.sh --fix formats them)"
  exit 1
fi
