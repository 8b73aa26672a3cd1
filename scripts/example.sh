#!/usr/bin/env bash
# The bundled example: two processes of one installation share its cache and print what the
# other one posted to the message store.
set -euo pipefail
inst=${1:-build/inst}
"$inst/bin/tnsmsg" chat Alice 3 &
alice=$!
"$inst/bin/tnsmsg" chat Bob 3
wait "$alice"

# The PostScript interpreter's test host computes something.
"$inst/bin/pshost" -q "$(dirname "$0")/../examples/primes.ps"

# The console PostScript interpreter runs a bundled program with two arguments of its own.
"$inst/bin/strandel" "$(dirname "$0")/../examples/collatz.ps" 27 97

# pagerender draws a bundled page (text, shapes, dashes, a shading) into a PNG file at 100 dpi.
out="$inst/../page-example.png"
"$inst/bin/pagerender" -r 100 -o "$out" "$(dirname "$0")/../examples/page.ps" 2>/dev/null
echo "pagerender: examples/page.ps drawn into $out"

# The suite's main job as far as it goes: a bundled TeX document typeset by TeX Live's tex, then
# turned by pagerender into a PDF file with embedded subset fonts and a PNG image of page 1.
if command -v tex >/dev/null; then
  work="$inst/../example-tex"
  mkdir -p "$work"
  cp "$(dirname "$0")/../examples/story.tex" "$work/"
  (cd "$work" && tex -interaction=batchmode story.tex >/dev/null)
  "$inst/bin/pagerender" -o "$work/story.pdf" "$work/story.dvi" 2>/dev/null
  "$inst/bin/pagerender" -r 100 -o "$work/story.png" "$work/story.dvi" 2>/dev/null
  echo "tex + pagerender: examples/story.tex typeset into $work/story.dvi, exported to $work/story.pdf and $work/story.png"
fi
