#!/usr/bin/env bash
# The real desktop window on a prepared recovery database: it starts under Xvfb showing the
# restored workspace, takes one edit from the keyboard (the palette inserts a rectangle), quits
# with Ctrl+Q, and the recovery storage then holds the edit in the right tab.
# Usage: desktop_edit.sh PROGRAM RECOVERY_TOOL FIXTURE SCREENSHOT.png
set -uo pipefail
program=$1
tool=$2
fixture=$3
shot=$4
work=$(mktemp -d /tmp/lumbra-desktop-XXXXXX)
xvfb=
app=

cleanup() {
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "desktop edit test: $*" >&2
  [ -s "$work/stderr" ] && { echo "--- program output:" >&2; cat "$work/stderr" >&2; }
  exit 1
}
. "$(dirname "$0")/desktop_quit.sh"

export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CONFIG_HOME="$work/home/.config" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory LUMBRA_CORE_DISABLE_UPDATER=1
mkdir -p "$HOME"
"$tool" seed "$fixture" || fail "could not prepare the recovery storage"

Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

"$program" >"$work/stdout" 2>"$work/stderr" &
app=$!

# The floating tool bar (its panel colour #1c2128) appears once the workspace is restored.
ready=
for _ in $(seq 180); do
  sleep 0.5
  kill -0 "$app" 2>/dev/null || fail "the program ended before showing the page"
  import -window root "$shot" 2>/dev/null || continue
  if convert "$shot" -crop 1x120+640+0 txt:- 2>/dev/null | grep -i '#1C2128' >/dev/null; then
    ready=1
    break
  fi
done
[ -n "$ready" ] || fail "no screenshot showed the editor (last one: $shot)"
main_window=$(xdotool search --onlyvisible --name '^Lumbra Core$' | head -n1)
[ -n "$main_window" ] || fail "the main window was not found"

shapes() { "$tool" dump | python3 -c 'import json,sys; d=json.load(sys.stdin); print(next(t["shapes"] for t in d["tabs"] if t["title"]=="Network"))'; }

# The edit, with the keyboard: Ctrl+K, "rect", Enter. Keys can be lost on a busy machine, so the
# palette is opened again until a screenshot shows it (its search row is drawn in the panel colour).
xdotool windowfocus --sync "$main_window"
xdotool mousemove --window "$main_window" 900 600 click 1
sleep 0.5
for _ in 1 2 3; do
  xdotool key ctrl+k
  sleep 0.8
  import -window root "$work/palette.png" 2>/dev/null
  convert "$work/palette.png" -crop 1x200+640+60 txt:- 2>/dev/null | grep -i '#1C2128' >/dev/null && break
done
xdotool type --delay 60 rect
sleep 0.6
xdotool key Return
sleep 1
import -window root "$shot" 2>/dev/null

# Ctrl+Q quits cleanly (after OK on the question that unsaved work raises); the recovery storage
# has the workspace with the new rectangle.
quit_with_ctrl_q
kill -0 "$app" 2>/dev/null && fail "Ctrl+Q did not quit"
status=0
wait "$app" || status=$?
app=
[ "$status" -eq 0 ] || fail "the program exited with status $status"
count=$(shapes) || fail "the recovery storage could not be read"
[ "$count" = 4 ] || fail "the Network tab has $count shapes after the edit, not 4"
"$tool" dump | grep '"title":"Flow"' >/dev/null || fail "the other tabs were not kept"
echo "desktop edit test: restored, one rectangle inserted from the palette, kept after Ctrl+Q"
