#!/bin/sh
# Stands in for the system opener in tests: appends one line to
# $VQ_OPENER_LOG with its arguments and where its standard streams lead,
# then, after a pause, a second line, so that a test can tell whether the
# caller waited for it to end.
streams="$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)"
{
  printf 'open'
  for argument in "$@"; do printf ' [%s]' "$argument"; done
  printf ' streams %s\n' "$streams"
} >> "$VQ_OPENER_LOG"
sleep 0.2
echo 'ended' >> "$VQ_OPENER_LOG"
