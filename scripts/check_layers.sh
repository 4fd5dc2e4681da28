#!/usr/bin/env bash
# Checks that every include in src/ points down the layers, never up:
#   base 0, crypt 1, unpack 2, platform 3, ui (with the run's state and the
#   HTML view) 4, report (ErrorReporter) 5, archive and extract 6, script 7,
#   run (the session) 8, front ends 9. The builder (pack/) sits beside the
#   module and may use anything below the front ends.
# Prints each include that points up and exits 1 if there is any.
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)"

layer() {  # path relative to src/
  case "$1" in
    base/*) echo 0 ;;
    crypt/*) echo 1 ;;
    unpack/*) echo 2 ;;
    platform/*) echo 3 ;;
    ui/* | htmlview/* | run/sfx_state.*) echo 4 ;;
    run/error_reporter.* | run/file_error_bridge.*) echo 5 ;;
    archive/* | extract/*) echo 6 ;;
    script/*) echo 7 ;;
    run/*) echo 8 ;;
    frontend/*) echo 9 ;;
    pack/*) echo 8 ;;
    *) echo 99 ;;
  esac
}

bad=0
cd "$src"
while IFS= read -r file; do
  own=$(layer "$file")
  while IFS= read -r inc; do
    [ -e "$inc" ] || continue  # system or generated headers
    theirs=$(layer "$inc")
    if [ "$theirs" -gt "$own" ]; then
      echo "$file includes $inc, a layer above it"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort)
exit $bad
