#!/usr/bin/env bash
# The desktop window and the real X clipboard: a copy in the window puts the editor's clipboard text
# on the system clipboard where another program reads it, and text another program put there (as a
# browser page served by `lumbra serve` writes it) pastes into the window; the recovery storage
# then holds the pasted shapes.
# Usage: desktop_clipboard.sh PROGRAM RECOVERY_TOOL FIXTURE SCREENSHOT.png
set -uo pipefail
program=$1
tool=$2
fixture=$3
shot=$4
work=$(mktemp -d /tmp/lumbra-clipboard-XXXXXX)
xvfb=
app=
owner=

cleanup() {
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
  [ -n "$owner" ] && kill "$owner" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "desktop clipboard test: $*" >&2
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
xdotool windowfocus --sync "$main_window"
xdotool mousemove --window "$main_window" 900 600 click 1
sleep 0.5

# Copy in the window: another program reads the editor's text from the X clipboard. Keys can be
# lost on a busy machine, so the copy is tried again until the clipboard holds it.
copied=
for _ in 1 2 3 4 5; do
  xdotool key ctrl+a
  sleep 0.3
  xdotool key ctrl+c
  sleep 1
  copied=$(xclip -selection clipboard -o 2>/dev/null)
  [[ $copied == lumbra:clipboard:* ]] && break
done
[[ $copied == lumbra:clipboard:* ]] || fail "the X clipboard does not hold the copy: '${copied:0:80}'"
[[ $copied == *Gateway* && $copied == *queries* ]] || fail "the copy lacks the shapes or the connector"

# Another program owns the clipboard now, holding what a browser page would have written: the
# same three shapes under new labels. Ctrl+V pastes them into the window.
printf '%s' "${copied//Gateway/Browser}" | xclip -selection clipboard -quiet &
owner=$!
sleep 0.5
xdotool mousemove --window "$main_window" 1000 650
xdotool key ctrl+v
sleep 3
import -window root "$shot" 2>/dev/null

# Ctrl+Q quits cleanly (after OK on the question that unsaved work raises); the recovery storage
# has the three pasted shapes with the old three.
quit_with_ctrl_q
kill -0 "$app" 2>/dev/null && fail "Ctrl+Q did not quit"
status=0
wait "$app" || status=$?
app=
[ "$status" -eq 0 ] || fail "the program exited with status $status"
count=$("$tool" dump | python3 -c 'import json,sys; d=json.load(sys.stdin); print(next(t["shapes"] for t in d["tabs"] if t["title"]=="Network"))') ||
  fail "the recovery storage could not be read"
[ "$count" = 6 ] || fail "the Network tab has $count shapes after the paste, not 6"
echo "desktop clipboard test: copied to the X clipboard, pasted another program's text, kept after Ctrl+Q"
