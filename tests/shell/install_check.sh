#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the desktop integration there: the program,
# a valid .desktop entry that opens .lumbra files, the icon in every size, and the file type that
# the prefix's MIME database gives a .lumbra file once it is updated.
# Usage: install_check.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d /tmp/lumbra-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "install check: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"
share=$prefix/share

[ -x "$prefix/bin/lumbra" ] || fail "the program is not in bin/"
"$prefix/bin/lumbra" --version | grep '^Lumbra Core ' >/dev/null || fail "the installed program does not run"
# The window and the server are programs out of PATH, which the installed `lumbra` finds.
[ -x "$prefix/libexec/lumbra/lumbra-desktop" ] || fail "the desktop program is not in libexec/lumbra/"
[ -x "$prefix/libexec/lumbra/lumbra-serve" ] || fail "the server program is not in libexec/lumbra/"
HOME="$prefix/home" XDG_DATA_HOME="$prefix/home/data" XDG_CONFIG_HOME="$prefix/home/config" XDG_CACHE_HOME="$prefix/home/cache" \
  "$prefix/bin/lumbra" serve --port 0 >"$prefix/serve.out" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q '^http://127.0.0.1:' "$prefix/serve.out" && break; sleep 0.1; done
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
grep -q '^http://127.0.0.1:' "$prefix/serve.out" || fail "the installed lumbra serve did not start: $(cat "$prefix/serve.out")"

entry=$share/applications/lumbra-core.desktop
[ -f "$entry" ] || fail "no .desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -qx 'Exec=lumbra %f' "$entry" || fail "the entry does not pass the file to lumbra"
grep -qx 'MimeType=application/x-lumbra;' "$entry" || fail "the entry does not claim .lumbra files"
grep -qx 'Icon=lumbra-core' "$entry" || fail "the entry names another icon"

[ -f "$share/icons/hicolor/scalable/apps/lumbra-core.svg" ] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/lumbra-core.png
  [ -f "$png" ] || fail "no ${size} px icon"
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "the ${size} px icon has another size"
done

[ -f "$share/mime/packages/lumbra-core.xml" ] || fail "no MIME type definition"
update-mime-database "$share/mime" || fail "update-mime-database failed"
sample=$prefix/plan.lumbra
printf 'version: workspace-1.0\nactiveTabId: tab-1\ntabs: []\n' >"$sample"
# xdg-mime asks GIO (as on a GNOME desktop), which reads the MIME databases of XDG_DATA_DIRS.
type=$(XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME="$prefix/nowhere" XDG_DATA_DIRS="$share:/usr/share" \
  xdg-mime query filetype "$sample")
[ "$type" = application/x-lumbra ] || fail "xdg-mime names \"$type\" for a .lumbra file"
also=$(XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME="$prefix/nowhere" XDG_DATA_DIRS="$share:/usr/share" \
  gio info -a standard::content-type "$sample" | sed -n 's/.*standard::content-type: //p')
[ "$also" = application/x-lumbra ] || fail "GIO names \"$also\""
echo "install check: $prefix has the program, a valid entry, the icons and the type application/x-lumbra"
