#!/usr/bin/env bash
# Set-up of the Windows cross-build only (make windows, make test-windows):
# mingw-w64 (posix threads) and wine64 from Debian, and in DEPS the
# libraries that the Linux build links as Debian's compiled packages, taken
# from Debian's source packages of the same release: the single-header
# cpp-httplib, the SQLite amalgamation and zlib. nlohmann-json and fmt
# (used header-only) are copied from their installed -dev packages.
#
#   scripts/setup-windows.sh [DEPS]     (default build-win/deps)
#
# Does nothing that is already done; DEPS/.complete marks a finished set.
set -euo pipefail
cd "$(dirname "$0")/.."
DEPS=${1:-build-win/deps}

pkgs=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev tcl make gcc
      nlohmann-json3-dev libfmt-dev python3 curl ca-certificates)
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
if ((${#missing[@]})); then
  echo "setup-windows: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[[ -f "$DEPS/.complete" && -f "$DEPS/src/zlib/deflate.c" ]] && exit 0

rm -rf "$DEPS"
mkdir -p "$DEPS"
DEPS=$(cd "$DEPS" && pwd)
work="$DEPS/work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"

# Source packages through a private apt state: the machine's own package
# lists and sources stay as they are.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$work/apt/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
EOF
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=-
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
          -o APT::Sandbox::User=root -qq)
echo "setup-windows: fetching the source packages of cpp-httplib, sqlite3, zlib"
apt-get "${apt_opts[@]}" update
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only cpp-httplib sqlite3 zlib >/dev/null)
for dsc in "$work"/*.dsc; do
  (cd "$work" && dpkg-source -q --no-check -x "$dsc" >/dev/null)
done

inc="$DEPS/include"
src="$DEPS/src"
mkdir -p "$inc" "$src"

# cpp-httplib: the source package keeps the single header; the binary
# package splits it into a declarations-only header and a library.
cp "$work"/cpp-httplib-*/httplib.h "$inc/"

# SQLite: the amalgamation, made by the source tree's own build (tclsh).
echo "setup-windows: making the SQLite amalgamation"
mkdir -p "$work/sqlite-build"
sqlite_src=$(ls -d "$work"/sqlite3-[0-9]*/)
(cd "$work/sqlite-build" && "$sqlite_src/configure" --quiet >/dev/null && make -s sqlite3.c >/dev/null)
cp "$work/sqlite-build/sqlite3.c" "$src/"
cp "$work/sqlite-build/sqlite3.h" "$inc/"

# zlib: the library's own sources, compiled by the Windows build.
mkdir -p "$src/zlib"
zlib_src=$(ls -d "$work"/zlib-[0-9]*/)
for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
         uncompr zutil; do
  cp "$zlib_src/$f.c" "$src/zlib/"
done
cp "$zlib_src"/*.h "$src/zlib/"

# Header-only libraries of the Linux build's own versions.
cp -r /usr/include/nlohmann "$inc/"
cp -r /usr/include/fmt "$inc/"

{
  echo "cpp-httplib $(ls -d "$work"/cpp-httplib-*/ | xargs basename)"
  echo "sqlite3 $(basename "$sqlite_src")"
  echo "zlib $(basename "$zlib_src")"
  echo "nlohmann-json $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
  echo "fmt $(dpkg-query -W -f='${Version}' libfmt-dev)"
} >"$DEPS/VERSIONS"
rm -rf "$work"
touch "$DEPS/.complete"
echo "setup-windows: $(tr '\n' ';' <"$DEPS/VERSIONS")"
