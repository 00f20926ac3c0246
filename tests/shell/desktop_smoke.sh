#!/usr/bin/env bash
# Desktop smoke test: starts its own Xvfb, opens `lumbra`, waits until a screenshot shows the page's
# frame (the engine answered and the canvas is up), checks the screen is not blank, then quits the
# program with SIGTERM and expects a clean exit.
# With a third argument (a checking script, run by the shell's test driver) it also waits for
# that script's result.txt and fails on any line that is not "ok …".
# Usage: desktop_smoke.sh PROGRAM SCREENSHOT.png [CHECK_SCRIPT.js]
set -uo pipefail
program=$1
shot=$2
check_script=${3:-}
work=$(mktemp -d /tmp/lumbra-smoke-XXXXXX)
xvfb=
app=

cleanup() {
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "desktop smoke test: $*" >&2
  [ -s "$work/stderr" ] && { echo "--- program output:" >&2; cat "$work/stderr" >&2; }
  exit 1
}

# Without a display, start-up fails with a "[launcher]" line and an error status.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$program" >"$work/stdout" 2>"$work/stderr" || status=$?
[ "$status" -ne 0 ] || fail "the program started without a display"
grep -q '^\[launcher\] Could not open a window' "$work/stderr" || fail "no [launcher] line without a display"

# -displayfd picks a free display number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

# A private home so that the web view's caches land in the temporary folder.
mkdir -p "$work/home" "$work/out"
if [ -n "$check_script" ]; then
  export LUMBRA_TEST_SCRIPT=$check_script LUMBRA_TEST_OUT=$work/out
fi
HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CONFIG_HOME="$work/home/.config" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory LUMBRA_CORE_DISABLE_UPDATER=1 \
  "$program" >"$work/stdout" 2>"$work/stderr" &
app=$!

# The floating tool bar (its panel colour #1c2128) appears only once the engine said it is ready.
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
[ -n "$ready" ] || fail "no screenshot showed the page's frame (last one: $shot)"

colours=$(identify -format '%k' "$shot")
[ "$colours" -ge 8 ] || fail "the screenshot is blank ($colours colours)"
deviation=$(convert "$shot" -colorspace Gray -format '%[fx:standard_deviation]' info:)
awk -v d="$deviation" 'BEGIN { exit !(d > 0.01) }' || fail "the screenshot is nearly uniform (deviation $deviation)"

if [ -n "$check_script" ]; then
  # The page's checks open dialogs one after another; each is answered with keys: a path typed
  # into the save and open dialogs, a cancelled save, a path for a download link's save, OK and
  # Cancel for two confirmations, and the message box.
  command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup installs it)"
  main_window=$(xdotool search --onlyvisible --name '^Lumbra Core$' | head -n1)
  [ -n "$main_window" ] || fail "the main window was not found"
  # answer TITLE_PATTERN XDOTOOL_COMMANDS...: waits for a dialog window, focuses it, sends the keys.
  # Return or Escape alone close the dialog, which must then go away.
  answer() {
    local pattern=$1 dialog=
    shift
    for _ in $(seq 300); do
      dialog=$(xdotool search --onlyvisible --name "$pattern" | grep -vx "$main_window" | tail -n1)
      [ -n "$dialog" ] && break
      sleep 0.1
    done
    [ -n "$dialog" ] || fail "no dialog matching $pattern appeared"
    xdotool windowfocus --sync "$dialog"
    sleep 0.2
    if [ "$1" = key ] && { [ "$2" = Return ] || [ "$2" = Escape ]; }; then
      # Release the key only once the dialog is gone, so that no release reaches a closed dialog.
      xdotool keydown "$2"
      local closed=
      for _ in $(seq 300); do
        xdotool search --onlyvisible --name "$pattern" | grep -x "$dialog" >/dev/null || { closed=1; break; }
        sleep 0.1
      done
      xdotool keyup "$2"
      [ -n "$closed" ] || fail "the dialog $pattern did not close"
    else
      xdotool "$@"
    fi
  }
  touch "$work/out/go"
  answer "^Save$" key ctrl+a type "$work/out/picked.lumbra"
  answer "^Save$" key Return
  answer "^Open$" key ctrl+l type "$work/out/picked.lumbra"
  answer "^Open$" key Return
  answer "^Save$" key Escape
  answer "^Save$" key ctrl+a type "$work/out/drawing.svg"
  answer "^Save$" key Return
  answer "^Lumbra Core$" key Return
  answer "^Lumbra Core$" key Escape
  for _ in $(seq 300); do [ -s "$work/out/result.txt" ] && break; sleep 0.1; done
  [ -s "$work/out/result.txt" ] || fail "the page's bridge checks wrote no result"
  answer "^Lumbra Core$" key Return
  cat "$work/out/result.txt"
  grep -qv '^ok ' "$work/out/result.txt" && fail "a bridge check failed"
  ls -A "$work/out" | grep '^\.lumbra-write' >/dev/null && fail "a temporary file was left behind"
fi

quit_by=SIGTERM
if [ -n "$check_script" ]; then
  # The menu: F10 opens "Lumbra Core", Down Down selects "Check for Updates…" (after About), which
  # answers in a message box even though automatic checks are off. Then Ctrl+Q quits.
  # Keys to the main window can be lost while the machine is busy: each step is tried again.
  updates_box=
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$main_window"
    sleep 0.3
    xdotool key F10
    sleep 0.6
    xdotool key Down
    sleep 0.2
    xdotool key Down
    sleep 0.2
    xdotool keydown Return
    sleep 0.3
    xdotool keyup Return
    for _ in $(seq 50); do
      updates_box=$(xdotool search --onlyvisible --name '^Lumbra Core$' | grep -vx "$main_window" | tail -n1)
      [ -n "$updates_box" ] && break
      sleep 0.1
    done
    [ -n "$updates_box" ] && break
    xdotool key Escape Escape
  done
  [ -n "$updates_box" ] || fail "Check for Updates… showed no message box"
  answer "^Lumbra Core$" key Return
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$main_window"
    sleep 0.3
    xdotool keydown ctrl+q
    for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    xdotool keyup ctrl+q
    kill -0 "$app" 2>/dev/null || break
  done
  kill -0 "$app" 2>/dev/null || quit_by=Ctrl+Q
fi
kill -0 "$app" 2>/dev/null && kill -TERM "$app"
status=0
wait "$app" || status=$?
app=
[ "$status" -eq 0 ] || fail "the program exited with status $status after $quit_by"
[ -z "$check_script" ] || [ "$quit_by" = Ctrl+Q ] || fail "Ctrl+Q did not quit"
grep -q "\[updater\] disabled by LUMBRA_CORE_DISABLE_UPDATER" "$work/stderr" || fail "the updater line is missing"
# Typing a path into the open dialog's location entry makes GTK's completion pop-up receive
# synthetic key events while it is unrealized; that one assertion is the test's own doing.
if grep "CRITICAL" "$work/stderr" | grep -v "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT" >/dev/null; then
  fail "critical warnings were printed"
fi
echo "desktop smoke test: page shown ($colours colours), clean exit after $quit_by"
