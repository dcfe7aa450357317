#!/usr/bin/env bash
# The standalone app starts and keeps running (it is stopped after a few seconds).
set -uo pipefail
app="$1"
if [ -n "${DISPLAY:-}" ]; then
    timeout 6 "$app" >/dev/null 2>&1
else
    xvfb-run -a timeout 6 "$app" >/dev/null 2>&1
fi
rc=$?
[ $rc -eq 124 ] && { echo "standalone ran until stopped"; exit 0; }
echo "FAIL: standalone exited with $rc"; exit 1
