#!/usr/bin/env bash
# Runs a command on a private X display: a fresh Xvfb (its display number
# chosen by Xvfb itself through -displayfd), optionally the openbox window
# manager (--wm) where window geometry matters, all inside its own D-Bus
# session (a web view without a session bus can hang). Exits with the
# command's status; the display and window manager end with it.
#   with-display.sh [--wm] [--screen WxHxD] command [args...]
set -u
use_wm=0
screen=1600x1200x24
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) use_wm=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    --inner) shift; break ;;
    *) break ;;
  esac
done

if [ -z "${VQ_IN_DBUS_SESSION:-}" ]; then
  export VQ_IN_DBUS_SESSION=1
  # A private runtime folder: services of the session (the accessibility
  # bus among them) put their sockets there, so sessions running side by
  # side never share or remove each other's.
  runtime_dir=$(mktemp -d /tmp/vq-runtime-XXXXXX)
  chmod 700 "$runtime_dir"
  export XDG_RUNTIME_DIR=$runtime_dir
  args=()
  [ $use_wm = 1 ] && args+=(--wm)
  dbus-run-session -- "$0" "${args[@]}" --screen "$screen" --inner "$@"
  status=$?
  rm -rf "$runtime_dir"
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
