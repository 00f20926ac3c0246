#!/usr/bin/env bash
# Renders every tab of the gallery fixture in both themes to PNG, for looking at:
#   tests/render/gallery.sh LUMBRA_PROGRAM OUT_DIR
set -euo pipefail
program=${1:?lumbra program}
out=${2:?output folder}
fixture="$(dirname "$0")/../fixtures/render/gallery.lumbra"
mkdir -p "$out"
for tab in 1 2 3 4; do
  for theme in dark light; do
    "$program" render "$fixture" --tab "$tab" --theme "$theme" -o "$out/gallery-tab$tab-$theme.png"
    "$program" render "$fixture" --tab "$tab" --theme "$theme" -o "$out/gallery-tab$tab-$theme.svg"
  done
done
echo "gallery written to $out"
