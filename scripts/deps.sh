#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, run and test: one list, idempotent.
# Only what is missing is installed, so a machine that has everything needs no network.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # tests, benchmarks, fuzzing
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # libraries
  zlib1g-dev libpng-dev libcairo2-dev libfontconfig-dev libjpeg62-turbo-dev
  # peers and oracles the tests compare with
  python3 texlive-base texlive-binaries texlive-fonts-recommended ghostscript t1utils fonts-urw-base35
  python3-fonttools fonts-dejavu-core fonts-liberation2 fonts-lmodern libfreetype-dev locales
  poppler-utils python3-pil python3-numpy lcdf-typetools dvipng dvisvgm texlive-latex-base texlive-latex-recommended
  fontconfig fontforge-nox
  # encrypted PDF output (libcrypto) and its peers
  libssl-dev qpdf librsvg2-bin libxml2-utils
  # producers of the real PostScript pagerender draws against Ghostscript (and their files)
  graphviz enscript a2ps groff gnuplot-nox psutils texlive-pictures texlive-pstricks texlive-latex-extra texlive-plain-generic texlive-latex-base-doc
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
