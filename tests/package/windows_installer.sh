#!/usr/bin/env bash
# The Windows installer as an administrator runs it, under Wine in a fresh
# 64-bit prefix: silent install, programs that load kt5241.dll by name,
# silent uninstall, and nothing left behind.
#
#   windows_installer.sh DIST_DIR VERSION WIN32_BUILD WIN64_BUILD SOURCE_DIR
#
# WIN32_BUILD and WIN64_BUILD give the simulated gpib-32.dll of each width;
# SOURCE_DIR is tests/package (load_by_name.c).
set -euo pipefail
dist=$1 version=$2 win32=$3 win64=$4 here=$5
setup=$dist/kt5241-$version-setup.exe
zip=$dist/kt5241-$version-windows.zip
libid=a086b570-b416-4db7-83dd-facc69a4a5ae  # uuid() of include/kt5241.idl
for file in "$setup" "$zip" "$win32/gpib-32.dll" "$win64/gpib-32.dll"; do
  [[ -f $file ]] || { echo "FAIL: no $file" >&2; exit 1; }
done

export WINEARCH=win64
# shellcheck source=wine_prefix.sh
source "$here/wine_prefix.sh"

echo "-- a fresh prefix"
wineboot -i > /dev/null 2>&1
wineserver -w
drive_c=$WINEPREFIX/drive_c
program_files="$drive_c/Program Files/kt5241"
sys32=$drive_c/windows/system32    # 64-bit programs' system folder
syswow64=$drive_c/windows/syswow64 # 32-bit programs'

# What the prefix holds before: files and the registry's text.  The
# temporary folders are left out: the uninstaller runs from a copy of itself
# there, which Windows removes at the next restart.
snapshot() {
  (cd "$drive_c" && find . -path './users/*/Temp' -prune -o -path ./windows/temp -prune -o -print | LC_ALL=C sort)
}
registry_mentions() { grep -il -e kt5241 -e "$libid" "$WINEPREFIX"/*.reg || true; }
snapshot > "$work/before"
[[ -z $(registry_mentions) ]] || fail "a fresh prefix mentions kt5241 in $(registry_mentions)"

echo "-- $(basename "$setup") /S"
wine "$setup" /S || fail "the silent install exited with $?"
wineserver -w

mkdir -p "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
# Every file of the zip (windows_zip.sh checks its list), installed as it
# is there.
while read -r file; do
  case $file in
    x86/kt5241.dll) cmp "$syswow64/kt5241.dll" "$work/zip/$file" || fail "no 32-bit kt5241.dll in the 32-bit system folder" ;;
    x64/kt5241.dll) cmp "$sys32/kt5241.dll" "$work/zip/$file" || fail "no 64-bit kt5241.dll in the 64-bit system folder" ;;
    *) cmp "$program_files/$file" "$work/zip/$file" || fail "not installed as in the zip: $file" ;;
  esac
done < <(unzip -Z1 "$zip")
[[ -f $program_files/uninstall.exe ]] || fail "no uninstaller"
echo "-- installed: the DLLs in both system folders, the rest under Program Files\\kt5241"

# The registry: the uninstaller is listed, and both type libraries are
# registered with their files.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kt5241'
entry=$(wine reg query "$uninstall_key" /v DisplayVersion /reg:32 2> /dev/null | tr -d '\r' || true)
[[ $entry == *"REG_SZ"*"$version"* ]] || fail "no uninstall entry of version $version: '$entry'"
for kind in win32 win64; do
  value=$(wine reg query "HKCR\\TypeLib\\{$libid}\\0.0\\409\\$kind" /ve 2>/dev/null | tr -d '\r')
  [[ $value == *'kt5241'*'kt5241.tlb'* ]] || fail "type library not registered for $kind: '$value'"
done
echo "-- registered: the uninstaller and the type library (win32, win64)"

# Programs that load kt5241.dll by name, from a folder of their own.
mkdir -p "$work/clients"
i686-w64-mingw32-gcc -O2 -Wall -Wextra -Werror -I"$work/zip/include" -o "$work/clients/load_by_name32.exe" \
  "$here/load_by_name.c"
x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -Werror -I"$work/zip/include" -o "$work/clients/load_by_name64.exe" \
  "$here/load_by_name.c"
# Both see the system folder as C:\windows\system32; a 32-bit program loads
# only a 32-bit DLL, which the installer put into syswow64.
run_client() {  # run_client EXE GPIB_DLL
  local output
  output=$(cd "$work/clients" && KT5241_GPIB_LIBRARY=$2 wine "$1" | tr -d '\r') ||
    { status=$?; echo "$output" >&2; fail "$1 exited with $status"; }
  echo "$output" | sed 's/^/   /'
  grep -qix 'loaded c:\\windows\\system32\\kt5241.dll' <<< "$output" || fail "$1 did not load the system folder's kt5241.dll"
  grep -q '^kt5241_init_gpib -> 0: KT,5241' <<< "$output" || fail "$1 did not reach the simulated instrument"
}
run_client load_by_name32.exe "$win32/gpib-32.dll"
run_client load_by_name64.exe "$win64/gpib-32.dll"
# The installed tool of each width finds its DLL too.
for arch in x86 x64; do
  said=$(wine "C:\\Program Files\\kt5241\\$arch\\kt5241.exe" --version | tr -d '\r')
  [[ $said == "kt5241 $version" ]] || fail "the installed $arch tool says '$said'"
done
echo "-- the installed tools: kt5241 $version"

echo "-- uninstall.exe /S"
wine "C:\\Program Files\\kt5241\\uninstall.exe" /S || fail "the silent uninstall exited with $?"
# The uninstaller runs on from a copy of itself: wait for it.
wineserver -w

snapshot > "$work/after"
if ! diff "$work/before" "$work/after" > "$work/left"; then
  cat "$work/left" >&2
  fail "the uninstall left the files above"
fi
[[ -z $(registry_mentions) ]] || {
  grep -i -e kt5241 -e "$libid" "$WINEPREFIX"/*.reg >&2
  fail "the registry still mentions kt5241"
}
echo "the installer installs, registers, serves programs and goes away cleanly"
