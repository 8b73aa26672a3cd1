#!/usr/bin/env python3
"""Compares two DVI files page by page through TeX Live's dvitype: fonts by name and size (not by
number), specials, byte positions and empty push-pop pairs aside.  Prints 'same N' or the first difference; exit 0 when
they agree.  With --pages, prints the page count of the first file only; with --from N the
pages before page N (from 1) are not compared."""
import re
import subprocess
import sys


def pages(path):
    out = subprocess.run(["dvitype", path], capture_output=True, text=True, errors="replace").stdout
    fonts = {}
    for m in re.finditer(r"^Font (\d+): (\S+?)(?:---loaded at size (\d+) DVI units)?$", out, re.M):
        fonts[m.group(1)] = (m.group(2), m.group(3))
    if "beginning of page" not in out:
        return fonts, []
    body = out[out.index("beginning of page"):]
    body = body.split("Postamble starts")[0]
    result, page = [], None
    for line in body.splitlines():
        line = re.sub(r"^\d+: ", "", line)
        line = re.sub(r" *warning: .*$", "", line).rstrip()  # against the postamble's maxima
        if line.startswith("beginning of page"):
            page = [line]
            result.append(page)
            continue
        # Specials aside, and with them dvitype's summaries of the text between commands.
        if page is None or "xxx" in line or line.startswith(("Font ", "[")) or "fntdef" in line:
            continue
        m = re.match(r"(fntnum(\d+)|fnt[1-4] (\d+)) current font is (.*)", line)
        if m:
            number = m.group(2) or m.group(3)
            name, size = fonts.get(number, (m.group(4), "?"))
            line = "font %s@%s" % (name, size)
        page.append(line)
    return fonts, [without_empty_pairs(p) for p in result]


def without_empty_pairs(page):
    """A page without its empty push-pop pairs: TeX drops a push that a pop follows at once only
    while both are in its DVI buffer, and -ipc flushes that buffer at other points."""
    out = []
    for line in page:
        out.append(line)
        if (line == "pop" or line.startswith("level")) and len(out) >= 4 and out[-4] == "push" and \
                out[-3].startswith("level") and out[-2] == "pop" and out[-1].startswith("level"):
            del out[-4:]
    return out


def main():
    if sys.argv[1] == "--pages":
        print(len(pages(sys.argv[2])[1]))
        return 0
    args, first = sys.argv[1:], 1
    if args[0] == "--from":
        first, args = int(args[1]), args[2:]
    _, a = pages(args[0])
    _, b = pages(args[1])
    for i, (pa, pb) in enumerate(zip(a, b)):
        if i + 1 >= first and pa != pb:
            for j, (la, lb) in enumerate(zip(pa, pb)):
                if la != lb:
                    print("page %d differs at line %d: %r vs %r" % (i + 1, j, la, lb))
                    return 1
            print("page %d differs in length: %d vs %d" % (i + 1, len(pa), len(pb)))
            return 1
    if len(a) != len(b):
        print("page counts differ: %d vs %d" % (len(a), len(b)))
        return 1
    print("same %d" % len(a))
    return 0


if __name__ == "__main__":
    sys.exit(main())
