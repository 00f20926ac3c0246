#!/usr/bin/env bash
# Compares reading and writing a generated 10 MB workspace against the npm "yaml" package.
# Usage: bench/compare_yaml_peer.sh [BUILD_DIR]   (default build/default; build lumbra_file_bench first)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/default}
fixture=$(mktemp --suffix=.lumbra)
trap 'rm -f "$fixture"' EXIT
"$build/bench/lumbra_file_bench" --write-fixture "$fixture"
ours=$("$build/bench/lumbra_file_bench" --measure "$fixture")
peer=$(node "$here/yaml_peer/peer.mjs" "$fixture")
echo "lumbra: $ours"
echo "peer:   $peer"
node -e '
const ours = JSON.parse(process.argv[1]), peer = JSON.parse(process.argv[2]);
const size = ours.bytes / 1e6;
console.log(`file ${size.toFixed(1)} MB`);
console.log(`read+validate ${(ours.readMBps / peer.readMBps).toFixed(1)}x the peer, write ${(ours.writeMBps / peer.writeMBps).toFixed(1)}x`);
console.log(`peak memory ${(ours.peakMB / size).toFixed(1)}x the file size (peer ${(peer.peakMB / size).toFixed(1)}x)`);
' "$ours" "$peer"
