#!/bin/sh
# static_link.sh <linker> <arguments...>: runs a program's link as a fully static one. The shared
# libraries the targets it links bring along are left off the line (the program calls nothing of
# them: a symbol it did need would fail the link) and -static is added, so that the program maps
# no shared library, and runs no dynamic loader, when it starts.
linker=$1
shift
for arg in "$@"; do
  shift
  case $arg in
    *.so | *.so.*) ;;
    *) set -- "$@" "$arg" ;;
  esac
done
exec "$linker" -static "$@"
