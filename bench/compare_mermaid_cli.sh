#!/usr/bin/env bash
# Mermaid text to SVG as whole processes: `lumbra render FLOW.mmd -o OUT.svg` and `lumbra export`
# (the self-contained SVG, fonts embedded) against the Mermaid
# command-line renderer (npm @mermaid-js/mermaid-cli, driving Debian's Chromium), same diagram,
# several runs each, wall-clock milliseconds per run.
# Usage: bench/compare_mermaid_cli.sh [LUMBRA_PROGRAM] [RUNS]
# The peer is installed on first use from the committed lockfile, without its own browser download.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/default/cli/lumbra}
runs=${2:-5}
peer=$here/mermaid_cli_peer
if [ ! -x "$peer/node_modules/.bin/mmdc" ]; then
  (cd "$peer" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/flow.mmd" <<'MMD'
flowchart TD
  A[Start] --> B{Is it valid?}
  B -->|Yes| C[Process]
  B -->|No| D[Reject]
  C --> E((End))
  D --> E
  subgraph Checks
    C --> F[Audit]
  end
  F -.-> E
MMD
cat >"$work/puppeteer.json" <<'JSON'
{ "executablePath": "/usr/bin/chromium", "args": ["--no-sandbox", "--disable-gpu"] }
JSON

# Runs a command RUNS times; prints the median wall-clock milliseconds.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'
}

ours=$(median_ms "$program" render "$work/flow.mmd" -o "$work/ours.svg")
exported=$(median_ms "$program" export "$work/flow.mmd" -o "$work/exported.svg")
theirs=$(median_ms "$peer/node_modules/.bin/mmdc" -p "$work/puppeteer.json" -i "$work/flow.mmd" -o "$work/peer.svg")
printf '%-28s %10s\n' "Mermaid text to SVG" "ms/run"
printf '%-28s %10s\n' "lumbra render" "$ours"
printf '%-28s %10s\n' "lumbra export (fonts in)" "$exported"
printf '%-28s %10s\n' "mermaid-cli (Chromium)" "$theirs"
awk -v a="$ours" -v e="$exported" -v b="$theirs" \
  'BEGIN { if (a > 0 && e > 0) printf "ratio                        %9.1fx render, %.1fx export\n", b / a, b / e }'
