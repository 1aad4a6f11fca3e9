#!/usr/bin/env bash
# The Debian packages as a user installs them, in a clean Debian root that
# the test makes: each package installed from its file with apt, which takes
# the dependencies from Debian's archive; then, inside the root
# (debian_root_checks.sh), the manual pages, the documents the programs
# point to, the tool as root and as another user, and programs built
# against the installed files only; last, a purge that leaves the root as
# it was.  This machine's own system is not touched.
#
#   debian_install.sh DIST_DIR VERSION
#
# Root only (exit 77, skipped, otherwise): it runs debootstrap, mounts and
# chroot.  The base root, debootstrap's minimal one of this machine's
# Debian release from the archive that this machine's apt uses, with what
# building the examples and reading manual pages take, is made once and kept
# in $KT5241_DEBIAN_ROOT_CACHE (default /var/cache/kt5241/debian-root),
# together with the packages apt fetched for the tests; it is made again
# when what goes into it changes (or with KT5241_DEBIAN_ROOT_REFRESH=1).
# Each run works on an overlay of it (a copy where overlayfs cannot be
# mounted) and throws that away.  Making the base takes about a minute,
# once; a run on it about half a minute.
set -euo pipefail
dist=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: installing the Debian packages into a Debian root of the test's own needs root (debootstrap, chroot)"
  exit 77
fi
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in debootstrap chroot mount flock; do
  command -v "$tool" > /dev/null || fail "no $tool (Debian: scripts/install-deps.sh installs debootstrap)"
done

arch=$(dpkg --print-architecture)
packages=(libkt5241-1 libkt5241-dev kt5241-tools)
[[ -f "$dist/kt5241-tango_${version}_$arch.deb" ]] && packages+=(kt5241-tango)
for package in "${packages[@]}"; do
  [[ -f "$dist/${package}_${version}_$arch.deb" ]] || fail "no $dist/${package}_${version}_$arch.deb"
done

# ---- the base root, made once ------------------------------------------------

# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $codename ]] || fail "/etc/os-release names no release"
# The archive of this release's own suite, as this machine's apt has it.
mirror=$(apt-get indextargets --format '$(CODENAME) $(SUITE) $(REPO_URI)' 'Created-By: Packages' 2> /dev/null |
  awk -v c="$codename" '$1 == c && $2 !~ /-/ { print $3; exit }')
[[ -n $mirror ]] || fail "apt knows no archive of $codename (apt-get update first)"
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f $file ]] && sources+=("$file")
done
# What building the examples and reading manual pages take, beside the base.
extras=(gcc g++ libc6-dev make cmake ninja-build pkg-config dpkg-dev man-db)
cache=${KT5241_DEBIAN_ROOT_CACHE:-/var/cache/kt5241/debian-root}
key="debootstrap minbase $codename $arch $mirror; sources $(cat "${sources[@]}" | md5sum | cut -c1-32); ${extras[*]}"

mkdir -p "$cache"
exec {lock}> "$cache/lock"
flock -x "$lock"
if [[ ${KT5241_DEBIAN_ROOT_REFRESH:-} == 1 || ! -d $cache/root || $(cat "$cache/key" 2> /dev/null) != "$key" ]]; then
  echo "-- making the base root in $cache (debootstrap --variant=minbase $codename $mirror)"
  started=$SECONDS
  rm -rf "$cache/root" "$cache/root.new" "$cache/key"
  debootstrap --variant=minbase --arch="$arch" "$codename" "$cache/root.new" "$mirror" > "$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log" >&2; fail "debootstrap"; }
  rm -f "$cache/root.new/etc/apt/sources.list"
  for file in "${sources[@]}"; do
    cp "$file" "$cache/root.new/etc/apt/${file#/etc/apt/}"
  done
  chroot "$cache/root.new" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c "apt-get update -q && apt-get install -y -q --no-install-recommends ${extras[*]} && apt-get clean" \
    > "$cache/extras.log" 2>&1 || { tail -n 20 "$cache/extras.log" >&2; fail "installing ${extras[*]} into the base root"; }
  mv "$cache/root.new" "$cache/root"
  echo "$key" > "$cache/key"
  echo "-- base root made in $((SECONDS - started)) s"
fi
# Others may use it meanwhile; nobody changes it.
flock -s "$lock"
mkdir -p "$cache/archives/partial"

# ---- this run's root ---------------------------------------------------------

work=$(mktemp -d)
root=$work/root
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2> /dev/null || umount -l "${mounts[i]}" 2> /dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
mount_at() {  # mount_at TARGET MOUNT-ARGUMENTS...
  local target=$1
  shift
  mount "$@" "$target" && mounts+=("$target")
}

mkdir -p "$root" "$work/upper" "$work/overlay-work"
if mount_at "$root" -t overlay overlay \
  -o "lowerdir=$cache/root,upperdir=$work/upper,workdir=$work/overlay-work" 2> /dev/null; then
  echo "-- a fresh root: an overlay of the base"
else
  cp -a "$cache/root/." "$root/"
  echo "-- a fresh root: a copy of the base (no overlayfs here)"
fi
mount_at "$root/proc" -t proc proc
mount_at "$root/dev/pts" -t devpts -o newinstance,ptmxmode=0666 devpts
mount_at "$root/dev/ptmx" --bind "$root/dev/pts/ptmx"
mount_at "$root/var/cache/apt/archives" --bind "$cache/archives"

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
installed_set() { in_root dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Status}\n' | LC_ALL=C sort; }
installed_set > "$work/before"

mkdir -p "$root/tmp/debs"
for package in "${packages[@]}"; do
  cp "$dist/${package}_${version}_$arch.deb" "$root/tmp/debs/"
done
deb() { echo "/tmp/debs/${1}_${version}_$arch.deb"; }
in_root apt-get update -q > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update in the root"; }

# As the README says: apt install with the files, each package with the
# files of ours it needs; the rest comes from the archive.
apt_install() {
  echo "-- apt install ${*##*/}"
  in_root apt-get install -y -q --no-install-recommends "$@" > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt install ${*##*/}"; }
}
apt_install "$(deb libkt5241-1)" "$(deb kt5241-tools)"
apt_install "$(deb libkt5241-dev)"
[[ " ${packages[*]} " == *" kt5241-tango "* ]] && apt_install "$(deb kt5241-tango)"
for package in "${packages[@]}"; do
  status=$(in_root dpkg-query -W -f='${db:Status-Status}' "$package")
  [[ $status == installed ]] || fail "$package is $status after apt install"
  in_root dpkg-query -L "$package" >> "$work/files"
done

cp "$here/debian_root_checks.sh" "$root/tmp/checks.sh"
in_root bash /tmp/checks.sh "$version" "${packages[@]}"

# Purge: every file the packages brought goes, and so does everything apt
# brought for them.
echo "-- apt purge ${packages[*]}, apt autoremove --purge"
in_root apt-get purge -y -q "${packages[@]}" > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt purge"; }
in_root apt-get autoremove -y -q --purge > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt autoremove"; }
left=()
while read -r path; do
  [[ -e $root$path || -L $root$path ]] || continue
  # Folders of the system (/usr/lib, /usr/share/doc) stay; the packages'
  # own must not.
  if [[ -d $root$path && ! -L $root$path ]] && [[ $path != *kt5241* ]]; then
    continue
  fi
  left+=("$path")
done < "$work/files"
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
[[ -z $(in_root ldconfig -p | grep -F libkt5241) ]] || fail "ldconfig still lists libkt5241"
installed_set > "$work/after"
diff "$work/before" "$work/after" > "$work/changed" ||
  { cat "$work/changed" >&2; fail "the root's packages differ from before the install (< before, > after)"; }
echo "the Debian packages install with apt, work, point to their documents and go away cleanly"
