#!/bin/sh
# pagerender --export: a plain TeX file of three pages exported through the engine, whole and after
# one engine call of one page; dvitype reads both; the faults give status 1 or 2 and "ERROR: ".
# usage: export_cli_test.sh PAGERENDER WORKDIR
set -u
PAGERENDER=$1
WORK=$2
fail() { echo "FAIL: $*"; exit 1; }
command -v tex >/dev/null && command -v dvitype >/dev/null || { echo "tex and dvitype are needed"; exit 77; }
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1
printf '%s\n' '\hsize=2in \vsize=1in' \
  '\count1=0 \loop Words on {\bf pages} \vrule width 2pt\ \advance\count1 by 1 \ifnum\count1<40 \repeat' \
  '\bye' > three.tex
tex -interaction=batchmode three.tex >/dev/null 2>&1 || fail "tex"
pages=$(dvitype three.dvi | sed -n 's/.*totalpages=\([0-9]*\).*/\1/p')
[ "${pages:-0}" -ge 3 ] || fail "three.dvi has ${pages:-no} pages"

out=$("$PAGERENDER" --engine 997 --export all.dvi three.dvi) || fail "export: status $?"
echo "$out" | grep -Eq '^export: [0-9]+ bytes$' || fail "export printed: $out"
dvitype all.dvi > all.typ 2>&1 || fail "dvitype refuses all.dvi"
grep -q "totalpages=$pages" all.typ || fail "all.dvi lacks pages"

"$PAGERENDER" --engine 1 --engine-steps 1 --export one.dvi three.dvi >/dev/null || fail "export of one page"
dvitype one.dvi > one.typ 2>&1 || fail "dvitype refuses one.dvi"
grep -q "totalpages=1" one.typ || fail "one.dvi: $(grep totalpages one.typ)"

"$PAGERENDER" --export x.dvi three.dvi >/dev/null 2>&1
[ $? -eq 2 ] || fail "--export without --engine"
"$PAGERENDER" --engine 997 --export /dev/full three.dvi >/dev/null 2>err.txt
[ $? -eq 1 ] || fail "/dev/full: status"
grep -q "^ERROR: " err.txt || fail "/dev/full: $(cat err.txt)"
echo "ok"
