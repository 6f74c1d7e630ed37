#!/usr/bin/env bash
# The cluster harness under the name the testing guide uses: bench/cluster_join.sh (see
# docs/cluster_testing.md).
exec "$(dirname "$0")/../../bench/cluster_join.sh" "$@"
