#!/usr/bin/env bash
# calcivo_bench.sh [BUILD_DIR] [RUNS]: 200 formulas (MathML that blahtexml makes of TeX formulas:
# fractions, roots, sums, integrals, Greek letters, fences, functions, scripts) converted in one
# `calcivo --mathml F1 ... --mathml F200 --print` run against one `xsltproc --nonet mmltex.xsl
# F1 ... F200` run with the same stylesheet; the runs interleaved, medians of RUNS (5) and the
# ratio (target at most 1.0).  Build calcivo in a Release tree first
# (`cmake --build build-rel --target calcivo`).
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0;; esac
BUILD=${1:-build-rel}
RUNS=${2:-5}
CALCIVO=$BUILD/inst/bin/calcivo
XSL=$BUILD/inst/texmf/Calcivo/mmltex.xsl
for need in "$CALCIVO" "$XSL" /usr/bin/xsltproc /usr/bin/blahtexml; do
  [ -e "$need" ] || { echo "calcivo_bench: $need is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bases=(
  '\frac{a+b}{c-d}' '\sqrt{x^2+y^2}' '\sqrt[3]{\frac{1}{2}}' '\sum_{i=1}^{n} i^2'
  '\int_0^\infty e^{-x^2}\,dx' '\alpha\beta\gamma\Delta\Omega' '\left( \frac{a}{b} \right)^2'
  '\sin^2\theta + \cos^2\theta = 1' '\lim_{n\to\infty} \left(1+\frac{1}{n}\right)^n'
  '\log_2 x + \ln y' 'x_{i,j}^{k}' '\prod_{k=1}^{\infty} \frac{1}{1-p_k^{-s}}'
  '\binom{n}{k} = \frac{n!}{k!(n-k)!}' '\frac{\partial^2 u}{\partial t^2} = c^2 \nabla^2 u'
  '\left[ x \right] + \left\{ y \right\}' 'e^{i\pi} + 1 = 0' '\max_{x\in A} f(x)'
  '\oint_C F\cdot dr' '\mathbf{A}\mathbf{x} = \mathbf{b}' 'a_1 + a_2 + \cdots + a_n'
)
files=()
for i in $(seq 0 199); do
  tex="${bases[$((i % ${#bases[@]}))]} + x_{$i}"
  f=$work/f$i.mml
  printf '%s\n' "$tex" | blahtexml --mathml --mathml-encoding raw | python3 -c '
import re, sys
s = sys.stdin.read()
m = re.search(r"<markup>(.*)</markup>", s, re.S)
sys.stdout.write("<math xmlns=\"http://www.w3.org/1998/Math/MathML\">" + m.group(1).strip() + "</math>")' > "$f"
  files+=("$f")
done
args=()
for f in "${files[@]}"; do args+=(--mathml "$f"); done

ms() { local s e; s=$(date +%s%N); "$@" > /dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
ours=() peer=()
for r in $(seq 1 "$RUNS"); do
  ours+=("$(ms "$CALCIVO" "${args[@]}" --print)")
  peer+=("$(ms /usr/bin/xsltproc --nonet "$XSL" "${files[@]}")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mo=$(median "${ours[@]}") mp=$(median "${peer[@]}")
echo "calcivo --mathml x200 --print: ${ours[*]} ms, median $mo ms"
echo "xsltproc x200:                 ${peer[*]} ms, median $mp ms"
awk -v a="$mo" -v b="$mp" 'BEGIN { printf "ratio %.2f (target at most 1.0)\n", (b > 0 ? a / b : 0) }'
