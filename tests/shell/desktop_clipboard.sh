#!/usr/bin/env bash
# The desktop window and a browser on one X display share the real X clipboard: a copy in the window
# is on the system clipboard (another program reads it), a Chromium window showing `lumbra serve`
# pastes it and copies its own tab back, and that pastes into the window; the recovery storage then
# holds the shapes the browser copied.
# Usage: desktop_clipboard.sh PROGRAM RECOVERY_TOOL FIXTURE SCREENSHOT.png
set -uo pipefail
program=$1
tool=$2
fixture=$3
shot=$4
work=$(mktemp -d /tmp/lumbra-clipboard-XXXXXX)
xvfb=
app=
peer=

cleanup() {
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
  exec 5>&- 2>/dev/null
  [ -n "$peer" ] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null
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

Xvfb -displayfd 3 -screen 0 2800x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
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

# The browser: a Chromium window right of this one pastes the window's copy into its "Flow" tab (two
# shapes of its own) and copies all five; it owns the X clipboard until its input closes.
mkfifo "$work/peer.in"
node "$(dirname "$0")/e2e/clipboard_peer.mjs" "$program" "$tool" "$fixture" <"$work/peer.in" >"$work/peer.out" 2>&1 &
peer=$!
exec 5>"$work/peer.in"
for _ in $(seq 900); do
  grep -E '^(copied|failed)' "$work/peer.out" >/dev/null && break
  kill -0 "$peer" 2>/dev/null || break
  sleep 0.1
done
grep -x 'copied 5' "$work/peer.out" >/dev/null || fail "the browser did not paste and copy: $(cat "$work/peer.out")"
network_shapes() {
  "$tool" dump | python3 -c 'import json,sys; d=json.load(sys.stdin); print(next(t["shapes"] for t in d["tabs"] if t["title"]=="Network"))'
}
# Ctrl+V in the window; a key lost on a busy machine is pressed again, but only while nothing came in.
pasted=
for _ in 1 2 3; do
  xdotool windowfocus --sync "$main_window"
  xdotool mousemove --window "$main_window" 1000 650
  sleep 0.3
  xdotool key ctrl+v
  for _ in $(seq 50); do
    n=$(network_shapes 2>/dev/null)
    [ "$n" = 3 ] || break
    sleep 0.2
  done
  [ "$n" = 3 ] && continue
  [ "$n" = 8 ] && pasted=1
  break
done
[ -n "$pasted" ] || fail "the window did not paste the browser's copy (Network has ${n:-?} shapes)"
exec 5>&-
wait "$peer" 2>/dev/null
peer=
import -window root "$shot" 2>/dev/null

# Ctrl+Q quits cleanly (after OK on the question that unsaved work raises); the recovery storage
# keeps the five pasted shapes with the old three.
quit_with_ctrl_q
kill -0 "$app" 2>/dev/null && fail "Ctrl+Q did not quit"
status=0
wait "$app" || status=$?
app=
[ "$status" -eq 0 ] || fail "the program exited with status $status"
count=$(network_shapes) ||
  fail "the recovery storage could not be read"
[ "$count" = 8 ] || fail "the Network tab has $count shapes after the paste, not 8"
echo "desktop clipboard test: the window's copy pasted in Chromium, Chromium's copy pasted in the window, kept after Ctrl+Q"
