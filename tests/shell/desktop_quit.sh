# Sourced by the window tests: quit_with_ctrl_q presses Ctrl+Q in the main window and answers OK to
# the question that unsaved work raises, trying up to three times (a key press can be lost on a
# loaded machine). Uses $app (the program's pid) and $main_window; the caller checks the result.
quit_with_ctrl_q() {
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$main_window"
    sleep 0.3
    xdotool keydown ctrl+q
    local question=
    for _ in $(seq 50); do
      kill -0 "$app" 2>/dev/null || break
      question=$(xdotool search --onlyvisible --name '^Lumbra Core$' | grep -vx "$main_window" | tail -n1)
      [ -n "$question" ] && break
      sleep 0.1
    done
    xdotool keyup ctrl+q
    if [ -n "$question" ]; then
      xdotool windowfocus --sync "$question"
      sleep 0.3
      xdotool key Return
      for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    fi
    kill -0 "$app" 2>/dev/null || break
  done
}
