#!/usr/bin/env bash
# Renders every tab of the gallery fixture in both themes to PNG, for looking at:
#   tests/render/gallery.sh RENDER_PROGRAM OUT_DIR
# RENDER_PROGRAM is `lumbra render` or the stand-in build/<dir>/cli/render_driver.
set -euo pipefail
program=${1:?render program}
out=${2:?output folder}
fixture="$(dirname "$0")/../fixtures/render/gallery.lumbra"
mkdir -p "$out"
for tab in 1 2 3 4; do
  for theme in dark light; do
    $program "$fixture" --tab "$tab" --theme "$theme" -o "$out/gallery-tab$tab-$theme.png"
    $program "$fixture" --tab "$tab" --theme "$theme" -o "$out/gallery-tab$tab-$theme.svg"
  done
done
echo "gallery written to $out"
