#!/usr/bin/env bash
# Runs the layout comparison: ours, @dagrejs/dagre and Graphviz dot on the same graphs.
# Usage: bench/compare_layout_peers.sh [BUILD_DIR] [TIMEOUT_SECONDS]
# (default build/default and 120 s per peer run; build the compare_layout target first).
# The peers are installed on first use: npm packages from the committed lockfile, and the Debian
# package graphviz (needs root).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/default}
timeout=${2:-120}
if [ ! -d "$here/layout_peers/node_modules/@dagrejs/dagre" ]; then
  (cd "$here/layout_peers" && npm ci --no-audit --no-fund --silent)
fi
if ! command -v dot >/dev/null; then
  apt-get install -y graphviz >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/compare_layout" --peers "$here/layout_peers" --timeout "$timeout" --work "$work"
