#!/usr/bin/env python3
"""Checks the READMEs: each "Calls:" text against the libraries the build links, and no line twice.

Usage: check_calls.py SOURCE_DIR LINK_LINES

LINK_LINES is the build's link-lines.tsv (source folder, target, linked libraries).  A component is
a folder with a README.md that has a "Calls:" text; its targets are those defined in that folder or
in a folder below it without a README of its own (test, fuzz and benchmark folders left out).  The
check fails when a library of the suite that the component links directly is not named in its
"Calls:" text, or when the text names a library of the suite that the component does not reach
through its links, and when a line of 60 characters or more stands twice in the READMEs.  Prints
one line per fault; exit status 1 when there is any.
"""
import os
import re
import sys

SKIP = re.compile(r"(^|/)(tests?|fuzz|bench)(/|$)")
# Target names that are also plain words of the READMEs' prose; they count only in backticks.
PLAIN_WORDS = {"messages", "console", "setup"}
# Every program links the shared library; the engines call it through its header.
ALWAYS_THERE = {"Parvex", "ParvexCore"}


def read_links(path, top):
    targets = {}
    for line in open(path, encoding="utf-8"):
        parts = line.rstrip("\n").split("\t")
        if len(parts) < 2:
            continue
        folder = os.path.relpath(parts[0], top)
        libs = [l for l in (parts[2].split(";") if len(parts) > 2 else []) if l]
        targets[parts[1]] = (folder, libs, any(l.startswith("GTest::") for l in libs))
    return targets


def calls_text(readme):
    text = open(readme, encoding="utf-8").read()
    m = re.search(r"Calls:(.*?)(Called by|\n\s*\n|\n- |\Z)", text, re.S)
    return m.group(1) if m else None


def owner(folder, readmes):
    while True:
        if folder in readmes:
            return folder
        if folder in ("", "."):
            return None
        folder = os.path.dirname(folder)


def main():
    top, tsv = sys.argv[1], sys.argv[2]
    targets = read_links(tsv, top)
    readmes = {}
    for root, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        rel = os.path.relpath(root, top)
        if "README.md" in files and not SKIP.search(rel):
            text = calls_text(os.path.join(root, "README.md"))
            if text is not None:
                readmes[rel] = text
    suite = {t for t, (f, _, test) in targets.items() if not SKIP.search(f) and not test}
    members = {}
    for t, (folder, _, _) in targets.items():
        if t in suite:
            o = owner(folder, readmes)
            if o is not None:
                members.setdefault(o, set()).add(t)

    def reach(names):
        seen, todo = set(), list(names)
        while todo:
            t = todo.pop()
            for l in targets.get(t, ("", [], False))[1]:
                if l in suite and l not in seen:
                    seen.add(l)
                    todo.append(l)
        return seen

    faults = []
    for comp, text in sorted(readmes.items()):
        own = members.get(comp, set())
        if not own:
            continue
        quoted = set(re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)", text))
        words = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text))
        named = {w for w in words if w in suite and (w in quoted or w not in PLAIN_WORDS)}
        direct = {l for t in own for l in targets[t][1] if l in suite} - own
        # What the component reaches at run time: its own links, and those of every target that
        # links it (a program loads the whole of what it links).
        users = {t for t in suite if reach({t}) & own}
        reached = reach(own) | own | ALWAYS_THERE | reach(users) | users

        def covered(lib):
            return lib in ALWAYS_THERE or any(lib == n or lib.startswith(n + "_") or n.startswith(lib) for n in named)

        for lib in sorted(direct):
            if not covered(lib):
                faults.append(f"{comp}/README.md: links {lib}, which its Calls: text does not name")
        if text.strip().lower().startswith("nothing"):
            continue
        for n in sorted(named - own):
            if not any(r == n or r.startswith(n + "_") or n.startswith(r) for r in reached):
                faults.append(f"{comp}/README.md: Calls: names {n}, which it does not link")
    # A line of prose or a command written twice in the READMEs: one of them goes stale.
    seen = {}
    for root, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        if "README.md" not in files:
            continue
        path = os.path.relpath(os.path.join(root, "README.md"), top)
        for number, line in enumerate(open(os.path.join(root, "README.md"), encoding="utf-8"), 1):
            key = line.strip(" \t-|\n")
            if len(key) < 60:
                continue
            if key in seen:
                faults.append(f"{path}:{number}: the same line as {seen[key]}")
            else:
                seen[key] = f"{path}:{number}"
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
