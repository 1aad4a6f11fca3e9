#!/usr/bin/env bash
# The Windows installer as an administrator runs it, under Wine in a fresh
# 64-bit prefix: silent install, programs that load kt5241.dll by name, the
# installed tools' --sim demo, the uninstall entry and the Start-menu
# entries, the silent uninstall that waits (as the README and kt5241.html
# give it), and files and registry as they were before.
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
# temporary folders are left out (an uninstaller that runs from a copy of
# itself leaves it there until the next restart), and so are the compiled
# INF files that Wine writes when it first sets up a device in a session.
snapshot() {
  (cd "$drive_c" && find . -path './users/*/Temp' -prune -o -path ./windows/temp -prune -o \
    -path './windows/inf/*.pnf' -prune -o -print | LC_ALL=C sort)
}
registry_mentions() { grep -il -e kt5241 -e "$libid" "$WINEPREFIX"/*.reg || true; }
# The registry's keys, each file's; the values Wine itself keeps changing
# (times, window places) do not matter here, a key left behind does.  Wine
# lists the machine's network cards anew in each session.
registry_keys() {
  local file
  for file in "$WINEPREFIX"/*.reg; do
    sed -n "s|^\[\(.*\)\] [0-9]*\$|${file##*/}: \1|p" "$file"
  done | grep -v 'CurrentVersion\\\\NetworkCards' | LC_ALL=C sort
}
snapshot > "$work/before"
registry_keys > "$work/keys-before"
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

# The Start-menu entries, for all users; the console starts in the 64-bit
# tool's folder.
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/kt5241"
for entry in "kt5241 documentation" "kt5241 command prompt" "Uninstall kt5241"; do
  [[ -f "$start_menu/$entry.lnk" ]] || fail "no Start-menu entry '$entry'"
done
link_text() { strings -a -e l "$start_menu/$1.lnk"; strings -a "$start_menu/$1.lnk"; }
console=$(link_text "kt5241 command prompt") documentation=$(link_text "kt5241 documentation")
grep -qix 'c:\\windows\\system32\\cmd.exe' <<< "$console" || fail "the command prompt entry does not start cmd.exe"
grep -qx 'C:\\Program Files\\kt5241\\x64' <<< "$console" || fail "the command prompt entry does not start in x64"
grep -qx 'C:\\Program Files\\kt5241\\kt5241.html' <<< "$documentation" ||
  fail "the documentation entry does not open kt5241.html"
echo "-- Start menu: $(cd "$start_menu" && ls | tr '\n' ' ')"

# The registry: the uninstaller is listed, and both type libraries are
# registered with their files.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kt5241'
uninstall_value() { wine reg query "$uninstall_key" /v "$1" /reg:32 2> /dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }
[[ $(uninstall_value DisplayVersion) == "$version" ]] || fail "no uninstall entry of version $version: '$(uninstall_value DisplayVersion)'"
[[ $(uninstall_value DisplayIcon) == '"C:\Program Files\kt5241\uninstall.exe",0' ]] ||
  fail "the uninstall entry's DisplayIcon is '$(uninstall_value DisplayIcon)'"
# EstimatedSize, in KiB: what the installed files take, within a KiB for
# each of them.
estimated=$(($(uninstall_value EstimatedSize)))
sizes=$(find "$program_files" "$sys32/kt5241.dll" "$syswow64/kt5241.dll" -type f -printf '%s\n')
files=$(wc -l <<< "$sizes") bytes=$(awk '{ s += $1 } END { print s }' <<< "$sizes")
((estimated >= bytes / 1024 - files && estimated <= bytes / 1024 + files)) ||
  fail "EstimatedSize $estimated KiB for $bytes bytes in $files files"
for kind in win32 win64; do
  value=$(wine reg query "HKCR\\TypeLib\\{$libid}\\0.0\\409\\$kind" /ve 2>/dev/null | tr -d '\r')
  [[ $value == *'kt5241'*'kt5241.tlb'* ]] || fail "type library not registered for $kind: '$value'"
done
echo "-- registered: the uninstaller ($estimated KiB, its icon) and the type library (win32, win64)"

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
# From the tool's folder, as the command prompt entry starts it: --sim
# finds the simulated library in the folder sim there.
for arch in x86 x64; do
  said=$(wine "C:\\Program Files\\kt5241\\$arch\\kt5241.exe" --version | tr -d '\r')
  [[ $said == "kt5241 $version" ]] || fail "the installed $arch tool says '$said'"
  (cd "$program_files/$arch" && wine cmd /c "kt5241 --sim demo" > "$work/demo-$arch.log" 2>&1) ||
    { tr -d '\r' < "$work/demo-$arch.log" >&2; fail "the installed $arch kt5241 --sim demo failed"; }
  grep -q 'kt5241_close -> 0: success' "$work/demo-$arch.log" || fail "the installed $arch demo did not close"
done
echo "-- the installed tools: kt5241 $version; kt5241 --sim demo from their folders ($(wc -l < "$work/demo-x64.log") lines)"

# The uninstall that waits, from a batch file, as the README gives it: the
# uninstaller runs in place, and when it returns only it and its folder are
# left, for the batch file to remove.
echo "-- uninstall.exe /S _?=C:\\Program Files\\kt5241, in a batch file"
printf '%s\r\n' '@echo off' \
  '"C:\Program Files\kt5241\uninstall.exe" /S _?=C:\Program Files\kt5241' > "$work/uninstall.bat"
printf '%s\r\n' '@echo off' 'del "C:\Program Files\kt5241\uninstall.exe"' \
  'rmdir "C:\Program Files\kt5241"' > "$work/remove.bat"
wine cmd /c "$(winepath -w "$work/uninstall.bat")" || fail "the silent uninstall exited with $?"
left=$(cd "$program_files" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
[[ $left == "./uninstall.exe " ]] || fail "when the uninstaller returned, the folder held: $left"
for dll in "$sys32/kt5241.dll" "$syswow64/kt5241.dll" "$start_menu"; do
  [[ ! -e $dll ]] || fail "when the uninstaller returned, $dll was still there"
done
[[ -z $(uninstall_value DisplayVersion) ]] || fail "when the uninstaller returned, its entry was still there"
wine cmd /c "$(winepath -w "$work/remove.bat")" || fail "removing the uninstaller exited with $?"
wineserver -w

snapshot > "$work/after"
if ! diff "$work/before" "$work/after" > "$work/left"; then
  cat "$work/left" >&2
  fail "the uninstall left the files above"
fi
registry_keys > "$work/keys-after"
if ! diff "$work/keys-before" "$work/keys-after" > "$work/keys-left"; then
  cat "$work/keys-left" >&2
  fail "the registry's keys differ from before the install (< before, > after)"
fi
[[ -z $(registry_mentions) ]] || {
  grep -i -e kt5241 -e "$libid" "$WINEPREFIX"/*.reg >&2
  fail "the registry still mentions kt5241"
}
echo "the installer installs, registers, serves programs and goes away cleanly"
