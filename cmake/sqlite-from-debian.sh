#!/usr/bin/env bash
# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) from Debian 12's own
# source package sqlite3, in <folder> (a folder of the build): the Windows
# builds need SQLite, and Debian has no SQLite library for mingw-w64.
#
#   1. apt-get source --download-only sqlite3, with an apt state of its own in
#      <folder>/apt: the deb-src entries are this system's Debian 12
#      (bookworm) entries, as its apt sources name them (the same mirror, the
#      same keyring). apt checks the .dsc and the tarballs against the Sources
#      index, and the index against the signed Release file.
#   2. dpkg-source -x: the .dsc's checksums checked again, Debian's patches
#      applied.
#   3. Its configure and "make sqlite3.c" in <folder>/gen: the generators are
#      built with this machine's C compiler, the amalgamation is written by
#      SQLite's own Tcl scripts (tclsh).
# Nothing is kept outside <folder>. On success <folder>/sqlite3.c,
# <folder>/sqlite3.h and <folder>/VERSION (the Debian version) exist; on
# failure the script says why and exits non-zero.
# Usage: sqlite-from-debian.sh <folder>
set -euo pipefail
out=${1:?usage: sqlite-from-debian.sh <folder>}
mkdir -p "$out"
out=$(cd "$out" && pwd)
die() {
    echo "sqlite-from-debian: $*" >&2
    exit 1
}
for tool in apt-get dpkg-source tclsh make cc; do
    command -v "$tool" >/dev/null ||
        die "$tool not found (packages: apt, dpkg-dev, tcl, make, gcc)"
done

# ---- 1. the deb-src entries: this system's bookworm entries -----------------
apt_dir=$out/apt
rm -rf "$apt_dir" "$out/src" "$out/gen"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
    "$out/src" "$out/gen"
# One-line entries (sources.list, *.list): "deb [options] uri suite components".
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\(\[[^]]*\][[:space:]]\+\)\{0,1\}[^[:space:]]\+[[:space:]]\+bookworm[^[:space:]]*[[:space:]].*\)$/deb-src \1/p' \
        "$f"
done >"$apt_dir/sources.list.d/debian.list"
# deb822 entries (*.sources): the stanzas of type deb with a bookworm suite,
# as deb-src.
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush() {
             if (stanza != "" && deb && bookworm && enabled) printf "%s\n", stanza
             stanza = ""; deb = 0; bookworm = 0; enabled = 1
         }
         BEGIN { flush() }
         /^[[:space:]]*$/ { flush(); next }
         /^#/ { next }
         tolower($1) == "types:" {
             for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1
             stanza = stanza "Types: deb-src\n"; next
         }
         tolower($1) == "suites:" {
             for (i = 2; i <= NF; i++) if ($i ~ /^bookworm/) bookworm = 1
         }
         tolower($1) == "enabled:" && tolower($2) == "no" { enabled = 0 }
         { stanza = stanza $0 "\n" }
         END { flush() }' "$f"
done >"$apt_dir/sources.list.d/debian.sources"
if ! grep -q . "$apt_dir/sources.list.d/debian.list" &&
    ! grep -q . "$apt_dir/sources.list.d/debian.sources"; then
    die "this system's apt sources name no Debian 12 (bookworm) archive to take the source package sqlite3 from"
fi
[ -s "$apt_dir/sources.list.d/debian.list" ] || rm "$apt_dir/sources.list.d/debian.list"
[ -s "$apt_dir/sources.list.d/debian.sources" ] || rm "$apt_dir/sources.list.d/debian.sources"
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Debug::NoLocking "true";
APT::Sandbox::User "$(id -un)";
Acquire::Languages "none";
EOF
export APT_CONFIG=$apt_dir/apt.conf

echo "sqlite-from-debian: the Sources indexes of Debian 12"
apt-get update -q >"$out/apt-update.log" 2>&1 ||
    { tail -20 "$out/apt-update.log" >&2; die "apt-get update of the deb-src entries failed (log: $out/apt-update.log)"; }
if grep -q '^[WE]:' "$out/apt-update.log"; then
    grep '^[WE]:' "$out/apt-update.log" >&2
    die "apt-get update of the deb-src entries reported errors (log: $out/apt-update.log)"
fi

# ---- 2. the source package, checked and unpacked -------------------------------
echo "sqlite-from-debian: apt-get source sqlite3"
(cd "$out/src" && apt-get source --download-only -q sqlite3) >"$out/apt-source.log" 2>&1 ||
    { tail -20 "$out/apt-source.log" >&2; die "apt-get source sqlite3 failed (log: $out/apt-source.log)"; }
dsc=$(ls "$out"/src/sqlite3_*.dsc 2>/dev/null | head -1)
[ -n "$dsc" ] || die "apt-get source sqlite3 brought no .dsc (log: $out/apt-source.log)"
# Without the Debian developers' keyring the signature of the .dsc is not
# checked here (apt has checked the file itself); its checksums are.
(cd "$out/src" && dpkg-source -x "$dsc" tree) >"$out/dpkg-source.log" 2>&1 ||
    { tail -20 "$out/dpkg-source.log" >&2; die "dpkg-source -x $dsc failed (log: $out/dpkg-source.log)"; }
version=$(sed -n 's/^Version: //p' "$dsc")

# ---- 3. the amalgamation -------------------------------------------------------------
echo "sqlite-from-debian: sqlite3.c of sqlite3 $version"
(cd "$out/gen" && env -u CC -u CFLAGS -u LDFLAGS ../src/tree/configure --disable-tcl \
     --disable-readline --disable-editline --disable-load-extension >configure.log 2>&1 &&
     make sqlite3.c >make.log 2>&1) ||
    { tail -20 "$out/gen/configure.log" "$out/gen/make.log" 2>/dev/null >&2;
      die "making sqlite3.c failed (logs: $out/gen/configure.log, $out/gen/make.log)"; }
cp "$out/gen/sqlite3.c" "$out/gen/sqlite3.h" "$out/"
echo "$version" >"$out/VERSION"
# Only what the build compiles stays.
rm -rf "$out/src" "$out/gen" "$apt_dir"
echo "sqlite-from-debian: $out/sqlite3.c (sqlite3 $version)"
