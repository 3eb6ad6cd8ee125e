#!/usr/bin/env bash
# Makes sure this machine has what TARVEK needs to build and test: the
# compiler, CMake, GoogleTest, the format and static checkers of CI, and the
# libraries of the companion commands.
# Idempotent: installs only what is missing. Run as root, it installs the
# missing Debian packages with apt-get (and says which); run as another user,
# it names them and stops with status 1.
#
#   bash scripts/setup.sh           the packages of the build and the tests
#   bash scripts/setup.sh --bench   also those of the benchmarks
set -euo pipefail

# Debian packages, one a line with what needs it.
packages=(
  g++             # the compiler
  cmake           # the build
  googletest      # unit tests (GoogleTest and GoogleMock sources)
  libgtest-dev    #
  libgmock-dev    #
  python3         # the template-case checker, example reference figures
  libcli11-dev    # command-line parsing of tarvek and its subcommands
  libopenbabel-dev  # tarvek prep: element data, bond perception, geometry formats
  pkgconf         # finds Cairo for the build
  libcairo2-dev   # tarvek plot: PNG and PDF pictures
  fonts-dejavu-core  # tarvek plot: the font of every picture (DejaVu Sans)
  librsvg2-bin    # rsvg-convert: the plot tests render the SVG pictures with it
  clang-format    # the formatting check of CI (.ci/format)
  clang-tidy      # the static checks of CI (.ci/tidy)
)
bench_packages=(
  libbenchmark-dev  # Google Benchmark
  liblapack-dev     # the reference LAPACK, second column of the figures
  libopenblas-dev   # OpenBLAS, the reference a user would pick
  python3-numpy     # the numpy pipeline of the same computation
  hyperfine         # whole-process timings
)

want=("${packages[@]}")
[ "${1:-}" = "--bench" ] && want+=("${bench_packages[@]}")

missing=()
for p in "${want[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "TARVEK needs these Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; then
  apt-get update >/dev/null
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
