#!/bin/sh
# Link launcher for a program linked wholly static (the terminal holder): runs the link command
# it is given with -static, leaving out the shared libraries on the line. Those come with the
# usage requirements of the libraries the program's objects are taken from, for other programs;
# a static link refuses them, and a call into one of them fails the link as an undefined symbol.
for arg do
  shift
  case $arg in
    *.so | *.so.[0-9]*) ;;
    *) set -- "$@" "$arg" ;;
  esac
done
exec "$@" -static
