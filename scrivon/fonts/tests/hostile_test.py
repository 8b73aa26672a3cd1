#!/usr/bin/python3
"""Hostile Type 1 fonts, assembled with t1asm at test time, through .cffwrite and .type1write:
each gives its message and well-formed output (fontTools and t1disasm read it), the operand
stack keeps its depth, and the sound glyphs keep their outlines.  Then a table of fonts that
attack the writers and the converter from restricted code (OtherSubrs that call the operators
again, a huge lenIV, subroutines that fan out): each run ends in bounded time and memory with
the expected error or message, and never crashes.

Usage: hostile_test.py STRANDEL WORKDIR
"""
import os
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import outlines  # noqa: E402

CHAIN = 31  # subroutines calling one another


def font_text(len_iv=4):
    subrs = [
        "3 0 callothersubr pop pop setcurrentpoint return",
        "0 1 callothersubr return",
        "0 2 callothersubr return",
        "return",
        "1 3 callothersubr pop callsubr return",
        "5 callsubr return",  # 5 calls itself
    ]
    first = len(subrs)
    for i in range(CHAIN):
        subrs.append("%d callsubr return" % (first + i + 1) if i < CHAIN - 1 else "return")
    square = "0 0 rmoveto 100 0 rlineto 0 100 rlineto -100 0 rlineto closepath"
    glyphs = {
        ".notdef": "0 500 hsbw endchar",
        "A": "0 600 hsbw 0 0 rmoveto 300 700 rlineto 300 -700 rlineto closepath endchar",
        "self": "0 500 hsbw 5 callsubr %s endchar" % square,
        "chain": "0 500 hsbw %d callsubr %s endchar" % (first, square),
        "seachigh": "0 500 hsbw 0 0 0 300 65 seac",
        "seacneg": "0 500 hsbw 0 0 0 65 -5 seac",
        "B": "0 500 hsbw 0 0 0 66 65 seac",  # B is code 66: a seac whose base is itself
        "many": "0 500 hsbw %s 1000 3 callothersubr %s endchar" % (" ".join(["1"] * 100), square),
        "overflow": "0 500 hsbw %s %s endchar" % (" ".join(["7"] * 200), square),
        "divzero": "0 500 hsbw 0 0 rmoveto 100 0 div 0 rlineto 0 100 rlineto closepath endchar",
        "badsubr": "0 500 hsbw 999 callsubr -3 callsubr %s endchar" % square,
        "badother": "0 500 hsbw 1 2 2 77 callothersubr %s endchar" % square,
        "short": "0 500 hsbw rlineto rrcurveto hstem %s endchar" % square,
    }
    lines = [
        "%!PS-AdobeFont-1.0: Hostile 001",
        "12 dict begin",
        "/FontInfo 2 dict dup begin /FullName (Hostile \\(test\\)) readonly def end readonly def",
        "/FontName /Hostile def",
        "/FontType 1 def",
        "/PaintType 0 def",
        "/FontMatrix [0.001 0 0 0.001 0 0] readonly def",
        "/FontBBox {0 -10 700 710} readonly def",
        "/Encoding StandardEncoding def",
        "currentdict end",
        "currentfile eexec",
        "dup /Private 9 dict dup begin",
        "/RD{string currentfile exch readstring pop}executeonly def",
        "/ND{noaccess def}executeonly def",
        "/NP{noaccess put}executeonly def",
        "/lenIV %d def" % len_iv,
        "/BlueValues [-10 0 700 710] def",
        "/OtherSubrs [{} {} {} {}] def",
        "/Subrs %d array" % len(subrs),
    ]
    for i, s in enumerate(subrs):
        lines.append("dup %d { %s } NP" % (i, s))
    lines.append("ND")
    lines.append("2 index /CharStrings %d dict dup begin" % len(glyphs))
    for name, cs in glyphs.items():
        lines.append("/%s { %s } ND" % (name, cs))
    lines += ["end", "end", "readonly put", "noaccess put", "dup /FontName get exch definefont pop",
              "mark currentfile closefile"]
    return "\n".join(lines) + "\n"


MESSAGES = [
    "subroutines nest deeper than 10 levels",
    "No character 300 in Standard encoding",
    "No character -5 in Standard encoding",
    "a seac whose part is the glyph itself is left out: B",
    "division by 0 in a charstring gives 0",
    "charstring operand stack full",
    "Illegal call of unexistant subroutine: 999",
    "othersubr# is out of range: 77",
]


def run(strandel, work, script):
    env = dict(os.environ)
    for var, folder in (("APPDATA", "profile"), ("VARNEL_SYSCONFDIR", "system")):
        env[var] = os.path.join(work, folder)
        os.makedirs(env[var], exist_ok=True)
    path = os.path.join(work, "run.ps")
    with open(path, "w") as f:
        f.write(script)
    r = subprocess.run([strandel, "-u", path], cwd=work, capture_output=True, text=True, timeout=60, env=env)
    return r.returncode, r.stdout, r.stderr


def attack_font(work, name, glyph, subrs=("return",), othersubrs="{} {} {} {}", len_iv=4):
    """A font named NAME whose glyph A is GLYPH, assembled by t1asm."""
    lines = [
        "%%!PS-AdobeFont-1.0: %s 001" % name, "12 dict begin", "/FontName /%s def" % name, "/FontType 1 def",
        "/FontInfo 2 dict dup begin /FullName (%s) readonly def end readonly def" % name,
        "/PaintType 0 def", "/FontMatrix [0.001 0 0 0.001 0 0] readonly def",
        "/FontBBox {0 0 600 700} readonly def", "/Encoding StandardEncoding def", "currentdict end",
        "currentfile eexec", "dup /Private 9 dict dup begin",
        "/RD{string currentfile exch readstring pop}executeonly def", "/ND{noaccess def}executeonly def",
        "/NP{noaccess put}executeonly def", "/lenIV 4 def", "/BlueValues [-10 0 700 710] def",
        "/OtherSubrs [%s] def" % othersubrs, "/Subrs %d array" % len(subrs)]
    for i, sub in enumerate(subrs):
        lines.append("dup %d { %s } NP" % (i, sub))
    lines += ["ND", "2 index /CharStrings 2 dict dup begin", "/.notdef { 0 250 hsbw endchar } ND",
              "/A { %s } ND" % glyph, "end", "end", "readonly put", "noaccess put",
              "dup /FontName get exch definefont pop", "mark currentfile closefile"]
    raw = os.path.join(work, name + ".raw")
    with open(raw, "w") as f:
        f.write("\n".join(lines) + "\n")
    pfa = os.path.join(work, name + ".pfa")
    subprocess.run(["t1asm", "-a", raw, pfa], check=True)
    return with_len_iv(pfa, len_iv) if len_iv != 4 else pfa


def eexec(data, decrypt):
    r, out = 55665, bytearray()
    for b in data:
        o = b ^ (r >> 8)
        r = ((b if decrypt else o) + r) * 52845 + 22719 & 0xFFFF
        out.append(o)
    return bytes(out)


def with_len_iv(pfa, len_iv):
    """The font of PFA saying another lenIV than its charstrings were made with (which t1asm
    cannot make for a huge one)."""
    text = open(pfa, "rb").read()
    at = text.index(b"eexec") + len(b"eexec")
    body = text[at:]
    end = body.find(b"0000000000")
    hexpart = b"".join(body[:end].split())
    plain = eexec(bytes.fromhex(hexpart.decode()), True)
    plain = plain.replace(b"/lenIV 4 def", b"/lenIV %d def" % len_iv)
    out = eexec(plain, False).hex().encode()
    lines = b"\n".join(out[i:i + 64] for i in range(0, len(out), 64))
    with open(pfa, "wb") as f:
        f.write(text[:at] + b"\n" + lines + b"\n" + body[end:])
    return pfa


SQUARE = "0 0 rmoveto 100 0 rlineto 0 100 rlineto -100 0 rlineto closepath"
FANOUT = ["%s return" % " ".join(["%d callsubr" % (i + 1)] * 12) for i in range(8)] + ["closepath return"]
CONVERT = "(X) 400 0 0 StandardEncoding (out.ttf) (w) file /Attack findfont converttoTTF"
CFFWRITE = "/Attack findfont null (out.cff) (w) file .cffwrite pop"
TYPE1WRITE = "/Attack findfont null (out.t1) (w) file true true .type1write pop"
# OtherSubrs[4] runs an operator again, on the font being written, and says how it ended.
AGAIN = ("{} {} {} {} { { %s } stopped { (inner ERR /) print $error /errorname get 64 string cvs print "
         "(\\n) print } { (inner ran\\n) print } ifelse }")

# (name, font arguments, program, text expected on stdout or stderr)
ATTACKS = [
    ("cffwrite inside cffwrite", dict(glyph="0 500 hsbw 0 4 callothersubr %s endchar" % SQUARE,
                                      othersubrs=AGAIN % CFFWRITE), CFFWRITE, "inner ERR /invalidaccess"),
    ("converttoTTF inside converttoTTF", dict(glyph="0 500 hsbw 0 4 callothersubr %s endchar" % SQUARE,
                                              othersubrs=AGAIN % CONVERT), CONVERT, "inner ERR /invalidaccess"),
    ("converttoTTF inside cffwrite", dict(glyph="0 500 hsbw 0 4 callothersubr %s endchar" % SQUARE,
                                          othersubrs=AGAIN % CONVERT), CFFWRITE, "inner ERR /invalidaccess"),
    ("type1write inside converttoTTF", dict(glyph="0 500 hsbw 0 4 callothersubr %s endchar" % SQUARE,
                                            othersubrs=AGAIN % TYPE1WRITE), CONVERT, "inner ERR /invalidaccess"),
    ("lenIV 2147483647 in type1write", dict(glyph="0 500 hsbw %s endchar" % SQUARE, len_iv=2147483647),
     TYPE1WRITE, "ERR /invalidfont"),
    ("lenIV 2147483647 in cffwrite", dict(glyph="0 500 hsbw %s endchar" % SQUARE, len_iv=2147483647),
     CFFWRITE, "ERR /invalidfont"),
    ("subroutine fan-out in cffwrite", dict(glyph="0 500 hsbw 0 0 rmoveto 0 callsubr endchar", subrs=FANOUT),
     CFFWRITE, "too many charstring operations"),
    ("subroutine fan-out in type1write", dict(glyph="0 500 hsbw 0 0 rmoveto 0 callsubr endchar", subrs=FANOUT),
     TYPE1WRITE, "too many charstring operations"),
    ("subroutine fan-out in converttoTTF", dict(glyph="0 500 hsbw 0 0 rmoveto 0 callsubr endchar",
                                                subrs=FANOUT), CONVERT, "too many charstring operations"),
]
SECONDS, MEGABYTES = 30, 1500  # each attack's bound (under AddressSanitizer, on a loaded machine)


def run_attack(strandel, work, name, font, program, expected):
    pfa = attack_font(work, "Attack", **font)
    script = os.path.join(work, "attack.ps")
    with open(script, "w") as f:
        f.write("(%s) (r) file cvx exec\n/F /Attack findfont def\n"
                "{ %s } stopped { (ERR /) print $error /errorname get 64 string cvs print (\\n) print } if\n"
                "(done\\n) print\n" % (pfa, program))
    env = dict(os.environ)
    for var, folder in (("APPDATA", "profile"), ("VARNEL_SYSCONFDIR", "system")):
        env[var] = os.path.join(work, folder)
        os.makedirs(env[var], exist_ok=True)
    start = time.monotonic()
    child = subprocess.Popen([strandel, script], cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        out, err = child.communicate(timeout=SECONDS)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        return ["%s: still running after %d s" % (name, SECONDS)]
    seconds = time.monotonic() - start
    megabytes = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    problems = []
    if child.returncode != 0 or "done" not in out or "ERROR: AddressSanitizer" in err or "runtime error" in err:
        problems.append("%s: status %d: %s %s" % (name, child.returncode, out[-300:], err[-600:]))
    if expected not in out + err:
        problems.append("%s: no %r in %s %s" % (name, expected, out[-300:], err[-300:]))
    if megabytes > MEGABYTES:
        problems.append("%s: %d MB" % (name, megabytes))
    print("%s: %.1f s" % (name, seconds))
    return problems


def main():
    strandel, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    problems = []
    for attack in ATTACKS:
        problems += run_attack(strandel, work, *attack)
    for len_iv in (4, 0, -1, 12):
        raw = os.path.join(work, "hostile.raw")
        pfa = os.path.join(work, "hostile%d.pfa" % len_iv)
        with open(raw, "w") as f:
            f.write(font_text(len_iv))
        subprocess.run(["t1asm", "-a", raw, pfa], check=True)
        script = """
/P { 20 string cvs print (\\n) print } def
(%s) (r) file cvx exec
count P
(marker) 41
/F /Hostile findfont def
F null (all.cff) (w) file dup 4 1 roll .cffwrite exch closefile P
F null (rec.bin) (w) file dup 4 1 roll true true .type1write exch closefile P
F null (kept.bin) (w) file dup 4 1 roll true false .type1write exch closefile P
F null (clear.ps) (w) file dup 4 1 roll false true .type1write exch closefile P
count P pop P
""" % pfa
        status, out, err = run(strandel, work, script)
        label = "lenIV %d" % len_iv
        if status != 0:
            problems.append("%s: strandel failed: %s %s" % (label, out[-1500:], err[-1500:]))
            continue
        lines = out.split()
        # The depth after loading, four results, then the depth again: the two values below
        # the operands are still there and nothing more.
        if len(lines) < 7 or lines[1] != "true" or int(lines[5]) != int(lines[0]) + 2 or lines[6] != "marker":
            problems.append("%s: results %s" % (label, lines))
        for m in MESSAGES:
            if m not in err:
                problems.append("%s: no message '%s'" % (label, m))
        if len_iv == 4:
            # Each deep call is reported once per glyph.
            n = err.count("subroutines nest deeper than 10 levels")
            if n > 20:
                problems.append("%s: the nesting message came %d times" % (label, n))
        if len_iv < 0:
            continue  # fontTools reads only enciphered charstrings
        # The source itself is hostile to fontTools (a self-calling subroutine): only its sound
        # glyphs are drawn; every glyph written must draw.
        source = outlines.type1(pfa, ["A", "chain"])
        for g in ("self", "many", "badsubr", "badother"):
            source[g] = (500, source["chain"][1])
        _, got, _ = outlines.cff(os.path.join(work, "all.cff"))
        if len(got) != 13:
            problems.append("%s: %d glyphs in the CFF" % (label, len(got)))
        for g in ("A", "self", "chain", "many", "badsubr", "badother"):
            d = outlines.difference(source[g], got[g])
            if d:
                problems.append("%s: cff %s: %s" % (label, g, d))
        for name, length1 in (("rec.bin", lines[2]), ("kept.bin", lines[3])):
            raw2 = os.path.join(work, name + ".raw")
            pfa2 = os.path.join(work, name + ".pfa")
            with open(raw2, "w") as out2:
                pfb = outlines.as_pfb(os.path.join(work, name), int(length1))
                subprocess.run(["t1disasm", pfb], stdout=out2, check=True)
            subprocess.run(["t1asm", "-a", raw2, pfa2], check=True)
            sound = ["A", "chain"] if name == "kept.bin" else None
            written = outlines.type1(pfa2, sound)
            for g in ("A", "chain") if sound else ("A", "self", "chain", "many", "badsubr"):
                d = outlines.difference(source[g], written[g])
                if d:
                    problems.append("%s: %s %s: %s" % (label, name, g, d))
        status, out, err = run(strandel, work, """
(clear.ps) run /Hostile findfont /CharStrings get length 20 string cvs print (\\n) print
""")
        if status != 0 or out.split()[-1:] != ["13"]:
            problems.append("%s: the clear text does not run again: %s %s" % (label, out[-500:], err[-500:]))
    for p in problems:
        print(p)
    print("ok" if not problems else "%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
