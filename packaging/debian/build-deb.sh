#!/usr/bin/env bash
# Builds the Debian package of Veltro with Debian's own tools (dpkg-shlibdeps, dpkg-gencontrol,
# dpkg-deb) from what ./run assembled:
#   build-deb.sh DIST ICONS VERSION OUT
# DIST is dist/linux: veltro/ (the launcher and its resources) and beside it the window program
# with whatever it needs; all of it goes into one folder, /usr/lib/veltro. ICONS is the folder
# that draw-icons.mjs wrote (icon-N.png, veltro.svg). VERSION is the project's. OUT is the .deb to
# write. File times and the changelog's date are SOURCE_DATE_EPOCH (default: now); owners are
# root, modes fixed, entries in name order: one commit gives the same bytes.
set -euo pipefail
# The same modes from every build, whatever the caller's umask.
umask 022
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 4 ] || { sed -n '4,5p' "$0" | sed 's/^# *//' >&2; exit 2; }
dist=$1 icons=$2 version=$3 out=$4
epoch=${SOURCE_DATE_EPOCH:-$(date +%s)}
id=com.korvi.Veltro
maintainer=$(sed -n 's/^Maintainer: //p' "$here/control")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
lib=$root/usr/lib/veltro
share=$root/usr/share
mkdir -p "$lib" "$root/usr/bin"

# The launcher, and the window program with everything ./run put beside it (no file list here:
# what the window needs is what its build gives it).
cp -a "$dist/veltro/." "$lib/"
for entry in "$dist"/*; do
  name=$(basename "$entry")
  [[ $name == veltro || $name == *.deb ]] && continue
  if [ -e "$lib/$name" ]; then
    echo "build-deb: $name is in veltro/ and beside it; one folder cannot hold both" >&2
    exit 1
  fi
  cp -a "$entry" "$lib/"
done
for program in Veltro KorviTimeFloat; do
  [ -f "$lib/$program" ] || { echo "build-deb: no $program in $dist" >&2; exit 1; }
done
# Each program finds its resources beside its real path, so the commands are links.
ln -s ../lib/veltro/Veltro "$root/usr/bin/veltro"
ln -s ../lib/veltro/KorviTimeFloat "$root/usr/bin/korvi-time-float"

# Programs and libraries stripped as Debian strips them; modes as Debian has them.
elves=()
while IFS= read -r -d '' file; do
  if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
    elves+=("$file")
  fi
  if [ -x "$file" ] && [[ $file != *.so && $file != *.so.* ]]; then chmod 0755 "$file"; else chmod 0644 "$file"; fi
done < <(find "$lib" -type f -print0)
find "$lib" -type d -exec chmod 0755 {} +

# Menus, icons, start at logon, software centres, manuals, documents.
install -Dm644 "$here/$id.desktop" "$share/applications/$id.desktop"
install -Dm644 "$here/autostart.desktop" "$root/etc/xdg/autostart/$id.desktop"
mkdir -p "$share/metainfo"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -d "@$epoch" +%F)/" "$here/$id.metainfo.xml.in" \
  > "$share/metainfo/$id.metainfo.xml"
for png in "$icons"/icon-*.png; do
  size=$(basename "$png" .png)
  size=${size#icon-}
  install -Dm644 "$png" "$share/icons/hicolor/${size}x$size/apps/$id.png"
done
install -Dm644 "$icons/veltro.svg" "$share/icons/hicolor/scalable/apps/$id.svg"
mkdir -p "$share/man/man1" "$share/doc/veltro"
for page in veltro korvi-time-float; do
  gzip -9n < "$here/$page.1" > "$share/man/man1/$page.1.gz"
done
install -m644 "$here/copyright" "$share/doc/veltro/copyright"

# The control file: dependencies from the programs' libraries, the rest from our control file.
mkdir -p "$work/debian" "$root/DEBIAN"
cp "$here/control" "$work/debian/control"
printf 'veltro (%s) unstable; urgency=medium\n\n  * Veltro %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$maintainer" "$(date -u -R -d "@$epoch")" > "$work/debian/changelog"
gzip -9n < "$work/debian/changelog" > "$share/doc/veltro/changelog.gz"
chmod 0644 "$share/doc/veltro/changelog.gz" "$share/man/man1/"*.gz
(
  cd "$work"
  dpkg-shlibdeps -Tdebian/substvars "${elves[@]/#/-e}"
  dpkg-gencontrol -pveltro -v"$version" -Tdebian/substvars -fdebian/files -P"$root"
)
# Files under /etc are the administrator's: kept on removal, gone on purge.
(cd "$root" && find etc -type f -printf '/%p\n' | sort) > "$root/DEBIAN/conffiles"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/"*

find "$root" -exec touch -h -d "@$epoch" {} +
mkdir -p "$(dirname "$out")"
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
