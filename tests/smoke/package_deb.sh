#!/usr/bin/env bash
# Packs the already-built tree as a .deb with CPack and checks what it installs: the
# binary, the desktop entry, the hicolor icon and the AppStream metainfo in their XDG
# places, each valid for the desktop's own validators, the tour's clips, and dependencies
# from the linked libraries. Arguments: the build folder and the built binary.
set -u
build=$1
app=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/quorvel_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "no .deb was made"; }

dpkg -c "$deb" > "$work/contents" || fail "dpkg -c cannot read $deb"
for path in ./usr/bin/quorvel \
            ./usr/share/applications/quorvel.desktop \
            ./usr/share/icons/hicolor/scalable/apps/quorvel.svg \
            ./usr/share/metainfo/com.quorvel.app.metainfo.xml; do
  grep -q " $path\$" "$work/contents" || { cat "$work/contents"; fail "$path is not in the package"; }
done
grep -Eq '^-rwxr-xr-x .* \./usr/bin/quorvel$' "$work/contents" || fail "the binary is not executable"
# The welcome tour's clips, where the build made them (it needs ffmpeg), go where the
# binary looks for them: bin/../share/quorvel/videos.
if ls "$(dirname "$app")"/videos/*.mp4 > /dev/null 2>&1; then
  for clip in onboarding-dictation onboarding-continuous onboarding-menubar; do
    grep -q " ./usr/share/quorvel/videos/$clip.mp4\$" "$work/contents" || fail "$clip.mp4 is not in the package"
  done
fi

depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libqt6widgets6 libqt6core6 libpulse0 libx11-6 qt6-qpa-plugins libqt6svg6; do
  grep -q "$dependency" <<< "$depends" || fail "Depends lacks $dependency: $depends"
done

dpkg-deb -x "$deb" "$work/root" || fail "cannot unpack"
root=$work/root/usr/share
desktop-file-validate "$root/applications/quorvel.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/metainfo/com.quorvel.app.metainfo.xml" || fail "appstreamcli validate"
# The entry names the icon and binary that the package holds, and the metainfo the entry.
grep -qx "Icon=quorvel" "$root/applications/quorvel.desktop" || fail "the entry names another icon"
grep -qx "Exec=quorvel" "$root/applications/quorvel.desktop" || fail "the entry starts another binary"
grep -q '<launchable type="desktop-id">quorvel.desktop</launchable>' "$root/metainfo/com.quorvel.app.metainfo.xml" \
  || fail "the metainfo names another desktop entry"
version=$("$app" --version) || fail "the binary does not answer --version"
grep -q "<release version=\"${version#Quorvel }\"" "$root/metainfo/com.quorvel.app.metainfo.xml" \
  || fail "the metainfo's release is not $version"
[ "$(dpkg-deb -f "$deb" Version)" = "${version#Quorvel }" ] || fail "the package version is not $version"
echo "package holds the binary, entry, icon and metainfo; all valid"
