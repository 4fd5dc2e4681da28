#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (the cross-compiling
# emulator). The program's output goes through a file: a Wine process it
# starts on the way (the desktop, a service) inherits its output, and would
# hold CTest's pipe open long after the program ended.
out=$(mktemp)
wine "$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
rm -f "$out"
exit $status
