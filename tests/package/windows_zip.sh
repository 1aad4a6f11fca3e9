#!/usr/bin/env bash
# The Windows zip as a Visual C++ user takes it: its files, and for each
# width a C program compiled for the Microsoft ABI (clang, lld-link, no
# Visual C++ run-time) and linked against the zip's kt5241.lib, run under
# Wine beside the zip's kt5241.dll (msvc_client.c).  The zip's DLLs also
# pass dll_check (version information, type library, exports, imports),
# and so do its tools (version information); each tool runs --sim demo from
# the zip's folder, and takes the simulated GPIB library for no real one.
#
#   windows_zip.sh DIST_DIR VERSION WIN32_BUILD WIN64_BUILD SOURCE_DIR
#
# WIN32_BUILD and WIN64_BUILD give the simulated gpib-32.dll and dll_check
# of each width; SOURCE_DIR is tests/package.
set -euo pipefail
dist=$1 version=$2 win32=$3 win64=$4 here=$5
zip=$dist/kt5241-$version-windows.zip
[[ -f $zip ]] || { echo "FAIL: no $zip" >&2; exit 1; }

# shellcheck source=wine_prefix.sh
source "$here/wine_prefix.sh"

# The files, exactly.
unzip -Z1 "$zip" | LC_ALL=C sort > "$work/files"
LC_ALL=C sort > "$work/expected" << 'FILES'
LICENSE
README.md
include/kt5241.h
kt5241.html
kt5241.idl
kt5241.tlb
x64/kt5241.dll
x64/kt5241.exe
x64/kt5241.lib
x64/kt5241.tlb
x64/libkt5241.dll.a
x64/sim/gpib-32.dll
x86/kt5241.dll
x86/kt5241.exe
x86/kt5241.lib
x86/libkt5241.dll.a
x86/sim/gpib-32.dll
FILES
diff "$work/expected" "$work/files" || fail "the zip's files differ from the list (< wanted, > found)"
mkdir -p "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
echo "-- $(basename "$zip"): $(wc -l < "$work/files") files as listed"

# The 32-bit import library binds the header's stdcall symbols to the plain
# names: every _name@N that kt5241.h gives a function.
names=$(llvm-readobj "$work/zip/x86/kt5241.lib" | sed -n 's/^Symbol: \(_kt5241_[a-z_]*@[0-9]*\)$/\1/p' | sort)
[[ $(wc -l <<< "$names") -eq 16 ]] || fail "x86/kt5241.lib has not sixteen stdcall symbols: $names"
[[ $(llvm-readobj "$work/zip/x86/kt5241.lib" | grep -c '^Name type: undecorate$') -eq 16 ]] ||
  fail "x86/kt5241.lib does not import the undecorated names"

wineboot -i > /dev/null 2>&1
wineserver -w

# kernel32 import libraries of the three functions the client uses, in the
# same format, as the Windows SDK's would be.
printf 'LIBRARY kernel32.dll\nEXPORTS\n GetStdHandle@4\n WriteFile@20\n ExitProcess@4\n' > "$work/kernel32-x86.def"
printf 'LIBRARY kernel32.dll\nEXPORTS\n GetStdHandle\n WriteFile\n ExitProcess\n' > "$work/kernel32-x64.def"
llvm-dlltool -m i386 --kill-at -d "$work/kernel32-x86.def" -l "$work/kernel32-x86.lib"
llvm-dlltool -m i386:x86-64 -d "$work/kernel32-x64.def" -l "$work/kernel32-x64.lib"

for arch in x86 x64; do
  case $arch in
    x86) target=i686-pc-windows-msvc build=$win32 ;;
    x64) target=x86_64-pc-windows-msvc build=$win64 ;;
  esac
  run=$work/run-$arch
  mkdir -p "$run"
  cp "$work/zip/$arch/kt5241.dll" "$run/"
  clang --target=$target -O2 -fno-stack-protector -mno-stack-arg-probe -Wall -Wextra -Werror \
    -I"$work/zip/include" -c "$here/msvc_client.c" -o "$work/msvc_client-$arch.obj"
  lld-link /nologo /machine:$arch /subsystem:console /entry:client_main /nodefaultlib \
    /out:"$run/msvc_client.exe" "$work/msvc_client-$arch.obj" "$work/zip/$arch/kt5241.lib" \
    "$work/kernel32-$arch.lib"

  # What the program imports from kt5241.dll: the sixteen plain names.
  imports=$(llvm-readobj --coff-imports "$run/msvc_client.exe" |
    awk '/Name: /{dll=$2} /Symbol: /{print dll, $2}' | grep '^kt5241.dll ' | cut -d' ' -f2 | sort)
  expected=$(sed -n 's/^ *\(kt5241_[a-z_]*\) = .*/\1/p' "$here/../../win/kt5241.def" | sort)
  [[ $imports == "$expected" ]] || fail "$arch: msvc_client imports from kt5241.dll: $(echo $imports)"

  echo "-- $arch: msvc_client ($target, lld-link, kt5241.lib of the zip)"
  output=$(cd "$run" && KT5241_GPIB_LIBRARY=$build/gpib-32.dll wine msvc_client.exe | tr -d '\r') ||
    { status=$?; echo "$output" >&2; fail "$arch: msvc_client exited with $status"; }
  echo "$output" | sed 's/^/   /'

  tlb=$work/zip/kt5241.tlb
  [[ $arch == x64 ]] && tlb=$work/zip/x64/kt5241.tlb
  wine "$build/tests/windows/dll_check.exe" "$work/zip/$arch/kt5241.dll" "$tlb" > "$work/dll_check.log" ||
    { tr -d '\r' < "$work/dll_check.log" >&2; fail "$arch: dll_check on the zip's kt5241.dll"; }
  echo "-- $arch: dll_check passes on the zip's kt5241.dll and type library"

  wine "$build/tests/windows/dll_check.exe" --program "$work/zip/$arch/kt5241.exe" > "$work/dll_check.log" ||
    { tr -d '\r' < "$work/dll_check.log" >&2; fail "$arch: dll_check --program on the zip's kt5241.exe"; }
  # The tool, from where the zip put it: --sim finds sim\gpib-32.dll; a
  # real connection does not take it for NI's library.
  (cd "$work/zip/$arch" && wine ./kt5241.exe --sim demo > "$work/demo.log" 2>&1) ||
    { tr -d '\r' < "$work/demo.log" >&2; fail "$arch: kt5241 --sim demo from the zip's folder"; }
  status=0
  (cd "$work/zip/$arch" && wine ./kt5241.exe --gpib 5 idn > "$work/idn.log" 2>&1) || status=$?
  [[ $status -eq 1 ]] && grep -q 'gpib-32.dll: Module not found' "$work/idn.log" ||
    { tr -d '\r' < "$work/idn.log" >&2; fail "$arch: kt5241 --gpib 5 idn without NI-488.2 exited with $status"; }
  echo "-- $arch: kt5241.exe has its version information; --sim demo runs; --gpib finds no NI-488.2 library"
done
echo "the Windows zip serves Visual C++ programs of both widths"
