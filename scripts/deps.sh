#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, run and test: one list, idempotent.
# Only what is missing is installed, so a machine that has everything needs no network.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # a compiler cache kept between runs of the tests (scripts/test.sh)
  ccache
  # tests, benchmarks, fuzzing
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # the graphical programs (GTK 3 through wxWidgets) and their tests under a virtual X server
  libwxgtk3.2-dev xvfb xauth adwaita-icon-theme
  # the Adobe Glyph List, from which the build makes the font tools' glyph list
  aglfn
  # libraries
  zlib1g-dev libpng-dev libcairo2-dev libfontconfig-dev libjpeg62-turbo-dev
  # JPEG 2000 images of the PDF to EPS filter, and the encoder and PDF maker of its tests
  libopenjp2-7-dev libopenjp2-tools img2pdf
  # peers and oracles the tests compare with
  python3 texlive-base texlive-binaries texlive-fonts-recommended ghostscript t1utils fonts-urw-base35
  python3-fonttools fonts-dejavu-core fonts-liberation2 fonts-lmodern libfreetype-dev locales
  # the font sanitizer browsers use (ots-sanitize), the judge of converted fonts
  opentype-sanitizer
  poppler-utils python3-pil python3-numpy lcdf-typetools dvipng dvisvgm texlive-latex-base texlive-latex-recommended
  fontconfig fontforge-nox
  # the TeX engine: preamble formats (mylatexformat) and real LaTeX documents to typeset
  texlive-latex-extra texlive-latex-base-doc
  # DVI documents as TeX users make them: TikZ and circuitikz, PSTricks, XeTeX, cm-super
  texlive-pictures texlive-pstricks texlive-xetex cm-super-minimal
  # encrypted PDF output (libcrypto) and its peers
  libssl-dev qpdf librsvg2-bin libxml2-utils
  # the line editor the source editor's benchmark compares with; util-linux's prlimit for its tests
  ed util-linux
  # PostScript of real programs for the PDF paths' tests: groff manual pages, enscript listings
  groff-base enscript
  # producers of the real PostScript pagerender draws against Ghostscript (and their files)
  graphviz a2ps groff gnuplot-nox psutils texlive-plain-generic
  # real PDFs the PDF to EPS filter's tests convert: TeX Live's documentation (pdfTeX, TikZ, pgfplots, PSTricks, LuaTeX, XeTeX)
  texlive-pictures-doc texlive-pstricks-doc texlive-science-doc texlive-latex-base-doc texlive-luatex texlive-xetex
  # the source editor's word file comes from the hunspell dictionary; hunspell is its peer
  hunspell hunspell-en-us hunspell-tools
  # the system clipboard's peer in the source window's tests (X11's CLIPBOARD selection)
  xclip
  # the page view's exported outlines read back by a peer (mutool show)
  mupdf-tools
  # the download benchmark's peer (curl -o from the same local http.server as wxget)
  curl
  # xwininfo: the TeX cancel popup's test finds the popup and the frame on the virtual display
  x11-utils
  # the TeX cancel popup takes its click from the X input events (XInput 2) inside an engine call
  libxi-dev
  # the launcher's window owned by its caller's: top-level windows by _NET_WM_PID (platform_x11)
  libx11-dev
  # real LaTeX 2.09 and LaTeX 2e documents for the launcher's classification (agsmtst.tex)
  texlive-latex-recommended-doc
  # a window manager for the test that maximises the console (the virtual server has none)
  openbox
  # the forwarding benchmark's peer: a second start of an editor that hands its file over
  geany
  # the DVI viewer's start-up benchmark's peer: a document viewer started without a document
  evince
  # the dialog program's benchmark's peer: a ten-field form shown by a small dialog tool
  zenity
  # EPS pictures (tiger.eps and the PSTricks examples) for squeeze; kernova's AFM files come with
  # a2ps, enscript, fonts-urw-base35 and TeX Live above
  texlive-pstricks-doc
  # the bibliography editor's .bib parser, and real .bib files (and bibtex) for its tests
  libbtparse-dev texlive-bibtex-extra
  # the package manager: the LZMA SDK's C sources (decoder and packer); xz, the peer of its streams
  lzma-dev xz-utils
  # the console setup tool's download programs (it starts whichever is there)
  wget curl
  # the console's archive operator: Debian's zip writes the test archives, unzip is its peer
  zip unzip
  # downloads of the documentation organiser and of the package manager (platform_http): http and
  # https with certificates checked
  libcurl4-openssl-dev
  # the math input bridge: MathML to TeX with libxslt and the stylesheet python3-sympy ships;
  # xsltproc and blahtexml (TeX to MathML) are the peers of its tests
  libxslt1-dev libxml2-dev python3-sympy xsltproc blahtexml
  # the dialog templates of the shell's tests: .rc files compiled into RT_DIALOG resources
  binutils-mingw-w64-x86-64
  # setup's boot files ending in "_" (SZDD, expanded by libmspack); mscompress makes them in its tests
  libmspack-dev mscompress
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
