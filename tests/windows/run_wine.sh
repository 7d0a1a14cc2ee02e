#!/bin/sh
# run_wine.sh LOADER PROGRAM [ARGS...]: runs a Windows program under Wine in
# $WINEPREFIX, the server of the prefix started beforehand with its output
# closed. Wine's first program in a prefix otherwise starts the server, which
# keeps that program's standard error open for as long as it serves the
# prefix: ctest then sees the program end only when every other program of
# the prefix has ended too (a test that finished in seconds timed out).
loader=$1
server=$(dirname "$loader")/wineserver
[ -x "$server" ] || server=wineserver
mkdir -p "$WINEPREFIX"
# Fails harmlessly when a server is already running; -p5 leaves it a few
# seconds to wait for the program it was started for.
"$server" -p5 </dev/null >/dev/null 2>&1 || true
exec "$@"
