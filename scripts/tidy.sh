#!/usr/bin/env bash
# clang-tidy over the project's own sources, with the checks of .clang-tidy
# (no function above a cognitive complexity of 40, bugprone-*,
# performance-*), every finding an error.  Run by the sanitize stage of
# scripts/run-tests.sh over the sanitizer build's compile_commands.json.
#
#   scripts/tidy.sh [FOLDER...]   folders of the project, e.g. src sim tool
#                                 (default: the folders kept clean)
#   KT5241_TIDY_BUILD_DIR  a build configured with CMAKE_EXPORT_COMPILE_COMMANDS
#                          (build-asan, made by scripts/sanitize.sh)
#   KT5241_JOBS            clang-tidy processes at once (all cores)
#
# The sources are those of the folders that the build compiles (the Windows
# files of a Linux build are not); headers are checked where they lie in the
# folders named.  Exit status 1 when anything is found, 2 for a missing build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KT5241_TIDY_BUILD_DIR:-build-asan}
jobs=${KT5241_JOBS:-$(nproc)}

kept_clean=(src sim bench fuzz tango gateway tool panel client)
folders=("$@")
[[ ${#folders[@]} -gt 0 ]] || folders=("${kept_clean[@]}")

if [[ ! -f $build/compile_commands.json ]]; then
  echo "tidy.sh: no $build/compile_commands.json (configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
  exit 2
fi
if ! command -v clang-tidy >/dev/null; then
  echo "tidy.sh: clang-tidy not found (Debian: clang-tidy)" >&2
  exit 2
fi

# Each source once, in the order of the database.
mapfile -t files < <(python3 - "$build/compile_commands.json" "$root" "${folders[@]}" <<'PY'
import json, os, sys
database, root, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
seen = set()
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path in seen or not os.path.isfile(path):
        continue
    if any(path.startswith(os.path.join(root, folder.strip("/")) + os.sep) for folder in folders):
        seen.add(path)
        print(path)
PY
)
for folder in "${folders[@]}"; do
  found=0
  for file in "${files[@]}"; do
    [[ $file == "$root/${folder%/}/"* ]] && { found=1; break; }
  done
  [[ $found -eq 1 ]] || echo "tidy.sh: the build compiles nothing under $folder/" >&2
done
[[ ${#files[@]} -gt 0 ]] || exit 0

alternation=$(IFS='|'; echo "${folders[*]%/}")
export KT5241_TIDY_BUILD="$build" KT5241_TIDY_HEADERS="^$root/($alternation)/"
# One clang-tidy per source; its findings are printed whole, after it ends.
tidy_one() {
  local out
  if ! out=$(clang-tidy -p "$KT5241_TIDY_BUILD" --quiet --header-filter="$KT5241_TIDY_HEADERS" "$1" 2>&1); then
    printf '%s\n' "$out" | grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true
    return 1
  fi
}
export -f tidy_one

started=$SECONDS
status=0
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_one "$1"' _ || status=1
echo "tidy: ${#files[@]} sources under ${folders[*]}: $([[ $status -eq 0 ]] && echo clean || echo findings above)" \
  "($((SECONDS - started)) s, $jobs jobs)"
exit $status
