#!/usr/bin/env bash
# The desktop window's files, driven as a person drives them under Xvfb: Ctrl+O opens a fixture
# through the native dialog, the palette inserts a rectangle, autosave writes the opened file,
# Ctrl+Shift+S saves it elsewhere through the native save dialog, and closing the window with
# unsaved work asks first (Cancel keeps the window, OK closes it).
# Usage: desktop_files.sh PROGRAM FIXTURE.lumbra SCREENSHOT_DIR
set -uo pipefail
program=$1
fixture=$2
shots=$3
work=$(mktemp -d /tmp/lumbra-files-XXXXXX)
xvfb=
app=

cleanup() {
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "desktop files test: $*" >&2
  [ -s "$work/stderr" ] && { echo "--- program output:" >&2; cat "$work/stderr" >&2; }
  exit 1
}
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup installs it)"
mkdir -p "$shots" "$work/home" "$work/files"
cp "$fixture" "$work/files/opened.lumbra"
rects() { grep -c 'kind: rect$' "$1"; }

Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CONFIG_HOME="$work/home/.config" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory LUMBRA_CORE_DISABLE_UPDATER=1 \
  "$program" >"$work/stdout" 2>"$work/stderr" &
app=$!

# The floating tool bar (its panel colour #1c2128) appears once the engine is ready.
shot=$shots/1-started.png
ready=
for _ in $(seq 180); do
  sleep 0.5
  kill -0 "$app" 2>/dev/null || fail "the program ended before showing the page"
  import -window root "$shot" 2>/dev/null || continue
  if convert "$shot" -crop 1x120+640+0 txt:- 2>/dev/null | grep -i '#1C2128' >/dev/null; then ready=1; break; fi
done
[ -n "$ready" ] || fail "the page never showed its frame"
main_window=$(xdotool search --onlyvisible --name '^Lumbra Core$' | head -n1)
[ -n "$main_window" ] || fail "the main window was not found"

# dialog PATTERN: waits for a window other than the main one whose title matches.
dialog() {
  local found=
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "$1" | grep -vx "$main_window" | tail -n1)
    [ -n "$found" ] && break
    sleep 0.1
  done
  echo "$found"
}
# press KEYS...: keys to the main window, once it has the focus.
press() {
  xdotool windowfocus --sync "$main_window"
  sleep 0.3
  xdotool key --delay 80 "$@"
}
# close_with KEY WINDOW: holds KEY until WINDOW is gone, so no key release reaches a closed dialog.
close_with() {
  xdotool keydown "$1"
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '.*' | grep -x "$2" >/dev/null || break
    sleep 0.1
  done
  xdotool keyup "$1"
}
# A key to the page can be lost while the machine is busy; each step that opens a dialog retries.
open_dialog() {
  local pattern=$1 found=
  shift
  for _ in 1 2 3; do
    press "$@"
    found=$(dialog "$pattern")
    [ -n "$found" ] && break
  done
  [ -n "$found" ] || fail "no dialog $pattern after $*"
  echo "$found"
}

# Ctrl+O: the native open dialog; the path typed into its location field.
chooser=$(open_dialog '^Open$' ctrl+o)
xdotool windowfocus --sync "$chooser"
sleep 0.3
xdotool key ctrl+l
xdotool type --delay 20 "$work/files/opened.lumbra"
sleep 0.3
close_with Return "$chooser"
sleep 1
import -window root "$shots/2-opened.png" 2>/dev/null

# An edit: the palette's "Insert rectangle". Autosave then writes the opened file.
before=$(stat -c %Y.%s "$work/files/opened.lumbra")
press ctrl+k
sleep 0.5
xdotool type --delay 40 "rectangle"
sleep 0.5
xdotool key Return
saved=
for _ in $(seq 100); do
  sleep 0.1
  [ "$(stat -c %Y.%s "$work/files/opened.lumbra")" != "$before" ] && [ "$(rects "$work/files/opened.lumbra")" = 4 ] && { saved=1; break; }
done
import -window root "$shots/3-edited.png" 2>/dev/null
[ -n "$saved" ] || fail "autosave did not write the opened file with the new rectangle (it has $(rects "$work/files/opened.lumbra") rectangles)"
"$program" validate "$work/files/opened.lumbra" >/dev/null || fail "the autosaved file does not validate"

# Ctrl+Shift+S: Save As through the native save dialog, proposing the opened file's name.
chooser=$(open_dialog '^Save$' ctrl+shift+s)
xdotool windowfocus --sync "$chooser"
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 20 "$work/files/copy.lumbra"
sleep 0.3
close_with Return "$chooser"
for _ in $(seq 50); do [ -s "$work/files/copy.lumbra" ] && break; sleep 0.1; done
[ -s "$work/files/copy.lumbra" ] || fail "Save As wrote nothing"
[ "$(rects "$work/files/copy.lumbra")" = 4 ] || fail "the saved copy misses the edit"
"$program" validate "$work/files/copy.lumbra" >/dev/null || fail "the saved copy does not validate"
cmp -s "$work/files/copy.lumbra" "$work/files/opened.lumbra" || fail "Save As wrote other text than autosave"
ls -A "$work/files" | grep '^\.' >/dev/null && fail "a temporary file was left behind: $(ls -A "$work/files")"

# New (Ctrl+Alt+N), an edit that has no file to go to, then Ctrl+Q: the window asks first.
press ctrl+alt+n
sleep 0.8
press ctrl+k
sleep 0.5
xdotool type --delay 40 "rectangle"
sleep 0.5
xdotool key Return
sleep 0.8
question=$(open_dialog '^Lumbra Core$' ctrl+q)
import -window root "$shots/4-leaving.png" 2>/dev/null
close_with Escape "$question"
sleep 0.5
kill -0 "$app" 2>/dev/null || fail "Cancel on the leave question closed the window"
question=$(open_dialog '^Lumbra Core$' ctrl+q)
close_with Return "$question"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "OK on the leave question did not close the window"
status=0
wait "$app" || status=$?
app=
[ "$status" -eq 0 ] || fail "the program exited with status $status"
[ "$(rects "$work/files/copy.lumbra")" = 4 ] || fail "the new workspace was written over the saved file"
echo "desktop files test: opened, edited, autosaved, saved as, and asked before closing"
