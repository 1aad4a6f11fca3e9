#!/usr/bin/env bash
# The Debian packages that the build and the tests need, in one place.
#
#   scripts/install-deps.sh [demo|tests]    (default: tests)
#
#   demo    what building the driver, the tool and the simulator needs
#   tests   all of that and what every test stage needs
#
# Run as root, it installs what is missing (apt-get, Debian's archive only).
# Run as another user, it installs nothing: it prints the one command that
# does and exits with status 1 when something is missing, 0 otherwise.
set -euo pipefail

profile=${1:-tests}

demo_packages=(
  build-essential cmake ninja-build pkg-config
  # the tool's terminal (line editing), its JSON output and its panel
  libedit-dev nlohmann-json3-dev libcpp-httplib-dev
)

test_packages=(
  git
  libgtest-dev libgmock-dev libbenchmark-dev
  # the sanitizer build and the fuzzers; llvm-dlltool writes kt5241.lib for
  # Visual C++, and clang with lld-link builds the Microsoft-ABI test program;
  # clang-tidy for scripts/tidy.sh
  clang libclang-rt-14-dev llvm lld clang-tidy
  # the Python package and its tests; Debian's modules import under /usr/bin/python3
  python3 python3-pytest python3-venv python3-setuptools python3-pip python3-mypy
  python3-wheel python3-serial python3-pymeasure
  # the Windows DLL, its packages (zip, NSIS installer) and the tests under Wine
  mingw-w64 mingw-w64-tools wine wine64 wine32:i386 nsis zip unzip
  # the Debian packages: CPack runs dpkg-shlibdeps (dpkg-dev) and file,
  # help2man writes the manual pages; their test installs them into a
  # Debian root that debootstrap makes
  lintian dpkg-dev file help2man debootstrap
  # the Tango device server and its tests against a real Tango database
  libtango-dev python3-tango mariadb-server tango-db tango-starter
  # the panel's browser test
  chromium chromium-driver python3-selenium
  # the gateway's tests: a real VISA client (PyVISA with its pure Python back end)
  python3-pyvisa python3-pyvisa-py
)

case "$profile" in
  demo) wanted=("${demo_packages[@]}") ;;
  tests) wanted=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "install-deps.sh: unknown profile '$profile' (demo or tests)" >&2
    exit 2
    ;;
esac

installed() {
  dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

here=$(cd "$(dirname "$0")" && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo $here/install-deps.sh $profile" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt_install() { apt-get install -y -q --no-install-recommends "$@"; }

for package in "${missing[@]}"; do
  if [[ $package == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
done
apt-get update -q

# tango-db creates its database while it is installed, so MariaDB must be
# installed and running first (there is no systemd to start it).
database_first=()
rest=()
for package in "${missing[@]}"; do
  case "$package" in
    mariadb-server) database_first+=("$package") ;;
    tango-db) ;;
    *) rest+=("$package") ;;
  esac
done
if [[ ${#database_first[@]} -gt 0 ]]; then
  apt_install "${database_first[@]}"
fi
if printf '%s\n' "${missing[@]}" | grep -qx tango-db; then
  /etc/init.d/mariadb start >/dev/null || true
  apt_install tango-db
fi
if [[ ${#rest[@]} -gt 0 ]]; then
  apt_install "${rest[@]}"
fi
