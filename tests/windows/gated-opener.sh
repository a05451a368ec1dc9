#!/bin/sh
# Stands in for an opener that takes its time, as xdg-open does when it runs
# a browser in the foreground: appends "start <argument>" to $VQ_OPENER_LOG,
# waits until the file named by the argument's last "/"-segment exists in
# $VQ_OPENER_GATES, then appends "end <argument>". With VQ_OPENER_BROWSER_LOG
# set it first starts a stand-in browser (a long sleep) and records its pid
# there with its own ("<browser pid> <opener pid>"), so a test can tell that
# the browser outlives its opener.
if [ -n "${VQ_OPENER_BROWSER_LOG:-}" ]; then
  sleep 600 &
  echo "$! $$" >> "$VQ_OPENER_BROWSER_LOG"
fi
echo "start $1" >> "$VQ_OPENER_LOG"
while [ ! -e "$VQ_OPENER_GATES/${1##*/}" ]; do sleep 0.02; done
echo "end $1" >> "$VQ_OPENER_LOG"
