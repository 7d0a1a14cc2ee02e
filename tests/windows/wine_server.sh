#!/bin/sh
# wine_server.sh start|stop LOADER: the one server of $WINEPREFIX for a ctest
# run. `start` starts it persistent, with its output closed, then builds the
# prefix through it; `stop` ends it (and the prefix's services with it). A server that Wine starts by itself for
# a test program keeps that program's standard error open for as long as it
# serves the prefix, so ctest would see the program end only when every
# other program of the prefix had ended too.
set -eu
action=$1
loader=$2
server=$(dirname "$loader")/wineserver
[ -x "$server" ] || server=wineserver
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    # A server left by an earlier run may hold another run's output.
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w >/dev/null 2>&1 || true
    "$server" -p </dev/null >/dev/null 2>&1
    # The prefix's own services, which wineboot starts, live as long as the
    # server and keep the output they were given: none of ctest's.
    log="$WINEPREFIX/wineboot.log"
    if ! "$loader" wineboot --init </dev/null >"$log" 2>&1; then
      cat "$log"
      exit 1
    fi
    ;;
  stop)
    "$server" -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wine_server.sh start|stop LOADER" >&2
    exit 2
    ;;
esac
