#!/usr/bin/env bash
# The standalone app as `./dev run` starts it, with the demo instrument in the folder beside it:
# it starts and keeps running, its window is painted (a screenshot of it holds more than a few
# colours), and it comes up with the demo as its program (closed as a window manager closes it,
# it saves a state that names the demo instrument's file).
#
#     check-standalone.sh APP MAKEDEMO PROBE [SCREENSHOT.xwd]
set -uo pipefail
app="$1" makedemo="$2" probe="$3" keep="${4:-}"
title="VORNTAL Piano v3"

fail() { echo "FAIL: $*"; exit 1; }

if [ "${CHECK_STANDALONE_SESSION:-}" != 1 ]; then
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/app/VORNTAL_Piano_v3.instruments" "$work/home/.config"
    cp "$app" "$work/app/VORNTAL_Piano_v3" || fail "cannot copy $app"
    "$makedemo" instrument "$work/demo" >/dev/null || fail "cannot make the demo instrument"
    cp "$work/demo/Demo.lrx" "$work/app/VORNTAL_Piano_v3.instruments/"

    # A home of its own: the app's settings files start empty and the user's stay untouched.
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" WORK="$work" CHECK_STANDALONE_SESSION=1
    if [ -n "${DISPLAY:-}" ]; then
        bash "$0" "$@" || exit 1
    else
        xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@" || exit 1
    fi

    [ -z "$keep" ] || cp "$work/shot.xwd" "$keep"
    colours="$("$probe" colours "$work/shot.xwd")" || fail "no screenshot"
    [ "$colours" -ge 16 ] || fail "the window shows $colours colours: nothing drawn"

    settings="$(find "$HOME/.config" -name '*.settings' | head -1)"
    [ -n "$settings" ] || fail "the app saved no settings"
    loaded="$("$probe" state "$settings")" || fail "the app saved no state"
    [ "$loaded" = "$work/app/VORNTAL_Piano_v3.instruments/Demo.lrx" ] || fail "the app's program is '$loaded', not the demo"
    echo "standalone ran with the demo instrument loaded; its window shows $colours colours"
    exit 0
fi

# Inside the display: start, wait, take the screenshot, close the window, wait for the exit.
"$probe" prepare 20 &
holder=$!
sleep 1
"$WORK/app/VORNTAL_Piano_v3" >/dev/null 2>&1 &
pid=$!
sleep 8
kill -0 "$pid" 2>/dev/null || fail "the standalone exited by itself"
window="$("$probe" find "$title")" || { kill -9 "$pid"; fail "no window named '$title'"; }
xwd -silent -id "$window" -out "$WORK/shot.xwd" || { kill -9 "$pid"; fail "no screenshot of the window"; }
"$probe" close "$title" || { kill -9 "$pid"; fail "cannot close the window"; }
for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid"
    fail "the standalone did not quit when its window was closed"
fi
wait "$pid" || fail "the standalone quit with status $?"
kill "$holder" 2>/dev/null
