#!/usr/bin/env bash
# Installs the build into a staging folder and checks what a desktop needs from it.
set -euo pipefail
build=$1
stage=$2
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
root="$stage/usr"
for f in bin/vellora libexec/vellora-serve libexec/vellora-desktop share/applications/app.vellora.desktop.desktop \
         share/icons/hicolor/scalable/apps/app.vellora.desktop.svg \
         share/metainfo/app.vellora.desktop.metainfo.xml; do
  [ -e "$root/$f" ] || { echo "missing after install: $f"; exit 1; }
done
[ -d "$root/share/vellora" ] || { echo "missing after install: share/vellora"; exit 1; }
desktop-file-validate "$root/share/applications/app.vellora.desktop.desktop"
appstreamcli validate --no-net --pedantic "$root/share/metainfo/app.vellora.desktop.metainfo.xml"
# The entry's icon and executable name resolve to what was installed.
grep -qx 'Icon=app.vellora.desktop' "$root/share/applications/app.vellora.desktop.desktop"
grep -qx 'Exec=vellora' "$root/share/applications/app.vellora.desktop.desktop"
echo "install: ok"
