#!/usr/bin/env bash
# Runs a command on a private display, all inside its own D-Bus session (a
# web view without a session bus can hang). Exits with the command's status;
# the display and window manager end with it.
#   with-display.sh [--wm] [--wayland] [--screen WxHxD] command [args...]
# X11 (the default): a fresh Xvfb (its display number chosen by Xvfb itself
# through -displayfd), optionally the openbox window manager (--wm) where
# window geometry matters. --wayland: a headless Weston compositor instead,
# which is its own window manager (--wm changes nothing); DISPLAY is unset,
# so GTK can only take Wayland.
set -u
use_wm=0
use_wayland=0
screen=1600x1200x24
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) use_wm=1; shift ;;
    --wayland) use_wayland=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    --inner) shift; break ;;
    *) break ;;
  esac
done

if [ -z "${VQ_IN_DBUS_SESSION:-}" ]; then
  export VQ_IN_DBUS_SESSION=1
  # A private runtime folder: services of the session (the accessibility
  # bus among them) and the Wayland compositor put their sockets there, so
  # sessions running side by side never share or remove each other's.
  runtime_dir=$(mktemp -d /tmp/vq-runtime-XXXXXX)
  chmod 700 "$runtime_dir"
  export XDG_RUNTIME_DIR=$runtime_dir
  args=()
  [ $use_wm = 1 ] && args+=(--wm)
  [ $use_wayland = 1 ] && args+=(--wayland)
  dbus-run-session -- "$0" "${args[@]}" --screen "$screen" --inner "$@"
  status=$?
  rm -rf "$runtime_dir"
  exit $status
fi

if [ $use_wayland = 1 ]; then
  width=${screen%%x*}
  rest=${screen#*x}
  height=${rest%%x*}
  socket=wayland-vq
  log="$XDG_RUNTIME_DIR/weston.log"
  # The pixman renderer draws real pixels; --idle-time=0 never blanks.
  weston --backend=headless-backend.so --use-pixman --no-config --idle-time=0 \
    --socket="$socket" --width="$width" --height="$height" --log="$log" \
    >/dev/null 2>&1 &
  compositor_pid=$!
  # Weston listens once its output exists; clients that connect before its
  # shell has loaded wait in its queue.
  for _ in $(seq 1 400); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    kill -0 "$compositor_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; then
    echo "with-display: weston did not start" >&2
    [ -f "$log" ] && tail -n 20 "$log" >&2
    kill "$compositor_pid" 2>/dev/null
    wait "$compositor_pid" 2>/dev/null
    exit 125
  fi
  export WAYLAND_DISPLAY=$socket
  unset DISPLAY
  "$@"
  status=$?
  kill "$compositor_pid" 2>/dev/null
  wait "$compositor_pid" 2>/dev/null
  exit $status
fi

fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/fd"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$fifo_dir/fd" 2>/dev/null &
xvfb_pid=$!
read -r -t 20 display_number <"$fifo_dir/fd"
rm -rf "$fifo_dir"
if [ -z "${display_number:-}" ]; then
  echo "with-display: Xvfb did not start" >&2
  kill "$xvfb_pid" 2>/dev/null
  exit 125
fi
export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY

wm_pid=
if [ $use_wm = 1 ]; then
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  # For tests that hold the window manager back (SIGSTOP) to see what the
  # application does while a window waits to be mapped.
  export VQ_WM_PID=$wm_pid
  # Wait until the window manager has claimed the screen.
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
fi

"$@"
status=$?
[ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
exit $status
