#!/usr/bin/env bash
# Installs what the build needs, builds the daemon in Release and runs it with its
# embedded defaults. Arguments are passed on to wendrod.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${WENDRO_RELEASE_BUILD:-$root/build/release}
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DWENDRO_BUILD_TESTS=OFF
exec "$build/daemon/wendrod" "$@"
