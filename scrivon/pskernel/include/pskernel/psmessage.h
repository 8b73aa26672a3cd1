// The interpreter's one message sink, the console line of the printing operators, and the small
// math helpers of the run-time.
//
// Every report of the interpreter, the graphics module and the code around them goes through
// PS_report, with the severity its maker gives it, or through PS_message, the form for a text
// whose words mark how serious it is (the severity is read from them once, here).  A host
// installs a sink (the graphical programs store into the message store with their own levels and
// colours, the console programs write to the standard streams and decide from the severity what a
// quiet run shows); without one the report is stored with TNSMessage under the program's own
// prefix.  A plain hook, which gets prefix and text alone, serves tests and tools that keep or
// drop every report alike.
//
// Part of the utility library (pskernel_util), which programs without an interpreter link too.
#pragma once

#include "messages/severity.h"

// prefix and text as PS_message got them; the result is what PS_message returns.
typedef int (*PSMessageHook)(const char* prefix, const char* text);
// The same with the report's severity (prefix never null, text may be).
typedef int (*PSReportHook)(messages::Severity severity, const char* prefix, const char* text);

// A host's sink: its hook, and the rule by which PS_message reads the severity of a text for it
// (null: messages::kReportMarks).
struct PSReportSink {
  PSReportHook hook;
  const messages::Marks* marks;
};

// Installs the plain hook or the sink (null, or a sink without a hook, goes back to the message
// store); each replaces the other.  Hosts install it before PS_init.
void PS_setmessagehook(PSMessageHook hook);
void PS_setmessagehook(const PSReportSink& sink);
// The plain hook (null while a sink is installed), and the sink (a null hook while none is).
PSMessageHook PS_getmessagehook(void);
PSReportSink PS_getreportsink(void);

// With a sink: its hook(severity, prefix, text) and its result.  With a plain hook:
// hook(prefix, text).  Without either: prefix (at most 255 characters) and text (may be null)
// joined and cut to 255 characters, stored with TNSMessage under "<program>: " with the
// severity's kind; returns TNSMessage's result.  Never fails for the caller.
int PS_report(messages::Severity severity, const char* prefix, const char* text);

// PS_report with the severity that Marked_Severity reads from prefix and text, joined and cut to
// 255 characters, by the sink's rule (the store's: messages::kReportMarks, level 2 when the text
// begins with "Run", 4 when it holds "WARNING", 5 when it holds "ERROR", else 1).
int PS_message(const char* prefix, const char* text);

// "<program>: ": the running program's file name without its folder, cut at its first '.' and to
// 29 characters.  Made on first use and kept.
const char* PS_programprefix(void);

// Console line: the output of print, =, ==, stack and pstack.  Bytes gather in a line of at most
// 75 characters; a newline sends it, a line that would grow past 75 is cut at its last blank (or
// sent whole when it has none).  A line is sent as PS_message(": ", line).
enum { PS_CONSOLE_WRAP = 75, PS_CONSOLE_SIZE = 77 };
void PS_writeconsole(const void* bytes, int n);
// Sends a non-empty pending line and empties it.
void PS_flushconsole(void);
// The pending part of the console line (NUL-terminated) and its length.
const char* PS_consolepending(int* length);

// The record of one failed math function, as the run-time's error handler receives it.  On this
// platform the C library reports no such records by itself; the arithmetic operators that detect a
// domain or range failure build one and call MathError.
struct PSMathException {
  int type;          // 1 DOMAIN, 2 SING, 3 OVERFLOW, 4 UNDERFLOW, 5 TLOSS, 6 PLOSS, 7 STACKFAULT
  const char* name;  // the math function
  double arg1, arg2;
  double retval;     // the function's result, set to 0 unless type is 5
};

// Logs "ERROR: MathError: " "%s(%g,%g): %s\n" and reports the error handled (1).
int MathError(PSMathException* exception);

// 0 for a negative x, else the square root.
float PS_sqrt(float x);
// The angle of (x, y) in degrees, -180 to 180, computed in double.
float PS_atan(float y, float x);
