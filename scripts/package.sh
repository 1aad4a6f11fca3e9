#!/usr/bin/env bash
# Builds every package of the project into dist/, from a clean checkout or
# over the build trees that scripts/run-tests.sh leaves:
#
#   scripts/package.sh [deb] [windows] [python]      (default: all three)
#
#   deb      build/ (the native build) and CPack: the Debian packages
#            libkt5241-1, libkt5241-dev, kt5241-tools (and kt5241-tango when
#            the build has the Tango server), <name>_<version>_<arch>.deb
#   windows  build-win32/ and build-win64/ (scripts/windows-build.sh): the
#            zip kt5241-<version>-windows.zip and the installer
#            kt5241-<version>-setup.exe (NSIS), with the page for Windows
#            users (packaging/windows/kt5241.html.in)
#   python   the wheel of python/ (pip, offline, Debian's setuptools)
#
# The version is the CMake project's.  In a git checkout the packages'
# dates (the Debian changelog, the zip's entries) are the last commit's
# (SOURCE_DATE_EPOCH), not the time of the run.
#
# Environment: KT5241_BUILD_DIR (build), KT5241_JOBS (all processors),
# KT5241_DIST_DIR (dist).  The Debian packages it needs are in
# scripts/install-deps.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${KT5241_BUILD_DIR:-build}
jobs=${KT5241_JOBS:-$(nproc)}
dist=${KT5241_DIST_DIR:-dist}
kinds=${*:-deb windows python}
start=$SECONDS

for kind in $kinds; do
  case "$kind" in
    deb | windows | python) ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "usage: scripts/package.sh [deb] [windows] [python]" >&2
      exit 2
      ;;
  esac
done
wants() { [[ " $kinds " == *" $1 "* ]]; }

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]] && epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$epoch
fi

# The project's version, and the text the Windows version resource shows
# ("1.1" for 1.1.0); without one, cmake says so and this stops.
versions=$(cmake -P cmake/Kt5241Version.cmake)
read -r version version_text <<< "$versions"

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The native build as scripts/run-tests.sh configures it, so that both use
# one tree.
# The libraries go into the multiarch folder (the default of a tree made
# on Debian; an older tree may have another).
native_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT5241_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_INSTALL_LIBDIR="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" > /dev/null
  cmake --build "$build" -j "$jobs"
}

if wants deb; then
  echo "== Debian packages"
  native_build
  rm -f "$build"/packages/*.deb "$dist"/*_"$version"_*.deb
  (cd "$build" && cpack --config CPackConfig.cmake -G DEB > "$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    exit 1
  }
  cp "$build"/packages/*.deb "$dist"/
fi

if wants windows; then
  echo "== Windows packages"
  KT5241_JOBS=$jobs scripts/windows-build.sh all
  stage=$work/windows
  mkdir -p "$stage/include"
  for arch in x86 x64; do
    case $arch in
      x86) tree=build-win32 ;;
      x64) tree=build-win64 ;;
    esac
    # The install rules of the build (stripped).  The simulated gpib-32.dll
    # of kt5241 --sim stays in the folder sim beside the tool, where the
    # tool looks for it: in the tool's own folder, or on a user's PATH, it
    # would stand in for NI's.
    cmake --install "$tree" --strip --prefix "$work/$arch" > /dev/null
    mkdir -p "$stage/$arch/sim"
    cp "$work/$arch/bin/kt5241.dll" "$work/$arch/bin/kt5241.exe" \
      "$work/$arch/lib/kt5241.lib" "$work/$arch/lib/libkt5241.dll.a" "$stage/$arch/"
    cp "$work/$arch/bin/sim/gpib-32.dll" "$stage/$arch/sim/"
  done
  cp "$work/x86/include/kt5241.h" "$stage/include/"
  cp "$work/x86/share/kt5241/kt5241.tlb" "$work/x86/share/kt5241/kt5241.idl" "$stage/"
  cp "$work/x64/share/kt5241/kt5241.tlb" "$stage/x64/"
  cp README.md LICENSE "$stage/"
  # The page for Windows users.
  sed "s/@VERSION@/$version/g" packaging/windows/kt5241.html.in > "$stage/kt5241.html"
  if [[ -n "${SOURCE_DATE_EPOCH:-}" ]]; then
    find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  fi

  zip_file=$dist/kt5241-$version-windows.zip
  rm -f "$zip_file"
  (cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./||' | zip -X -q "$zip_file" -@)
  echo "-- $zip_file"

  setup=$dist/kt5241-$version-setup.exe
  makensis -V2 -DVERSION="$version" -DVERSION_TEXT="$version_text" -DSTAGE="$stage" \
    -DOUTFILE="$setup" packaging/windows/kt5241.nsi
  echo "-- $setup"
fi

if wants python; then
  echo "== Python wheel"
  # A copy, so that the build writes nothing into the source tree; the
  # licence goes into the wheel's metadata with it.
  cp -r python "$work/python"
  cp LICENSE "$work/python/"
  rm -f "$dist"/kt5241-*.whl
  /usr/bin/python3 -m pip wheel --quiet --no-deps --no-build-isolation --no-index \
    --wheel-dir "$dist" "$work/python"
  ls "$dist"/kt5241-*.whl
fi

echo "== package.sh: $((SECONDS - start)) s, in $dist:"
(cd "$dist" && ls -1)
