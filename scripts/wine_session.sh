#!/usr/bin/env bash
# Runs each argument as a shell command, in turn, under one virtual display
# with Wine's system processes (services, device drivers, the desktop)
# kept alive and detached:
#
#   scripts/wine_session.sh "ctest --test-dir build/win" "scripts/demo_pack.sh ..."
#
# Wine starts its system processes with the first program and they inherit
# that program's output. Started from a test, they would hold CTest's output
# pipe open after the test ended (CTest then waits for ever), and they end a
# while after the last program, so the next program pays for starting them
# again (minutes under emulation). A keeper program with nothing attached
# starts them first and keeps them alive until this script ends.
# Exit status: 1 if any command failed.
set -uo pipefail
if [ -z "${VYX_WINE_SESSION:-}" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    exec env VYX_WINE_SESSION=1 xvfb-run -a "$0" "$@"
  fi
  export VYX_WINE_SESSION=1
fi

keep=$(mktemp -u "${TMPDIR:-/tmp}/vyx-wine-keeper.XXXXXX")
mkfifo "$keep"
# The keeper waits for a key that never comes, in a process group of its
# own (the Windows program it starts joins it), ended with this script.
setsid wine cmd /c pause <"$keep" >/dev/null 2>&1 &
keeper=$!
trap 'kill -- -"$keeper" 2>/dev/null' EXIT
exec 9>"$keep"
rm -f "$keep"
# Returns once the system processes run (started by the keeper or by this
# program, both with nothing attached).
wine cmd /c exit </dev/null >/dev/null 2>&1

status=0
for command in "$@"; do
  bash -c "$command" || status=1
done
exit $status
