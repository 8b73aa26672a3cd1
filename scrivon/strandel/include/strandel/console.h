// The console operators that other programs' console sets share with strandel's: reading a line
// of the standard input into a string, the console's code page and removing a font this process
// added.  Each is an operator function of the row form (pskernel/psoptable.h) and runs after its
// row checked the operands:
//
//   PS_OP(n, Id, "readcmdline", ReadCmdLine, judged(JudgeReadCmdLine), "string")
//   PS_OP(n, Id, "consolecodepage", ConsoleCodePage, open, "integer")
//   PS_OP(n, Id, "RemoveFontResource", RemoveFontResource, refused, "string")
#pragma once

#include "pskernel/pskernel.h"

namespace strandel {

// string -> string: one line of the standard input into the string's own bytes, at most its
// length less one (a string of length 0 reads nothing), the line end included when it fits; the
// string comes back with the length read, 0 at the end of the input.  invalidaccess for a
// read-only or sealed string; interrupt when Ctrl-C ends the wait.
int ReadCmdLine(PSExecFrame* frame, const PSObject* op);
// Its judge for restricted code: a string the system sealed is refused.
int JudgeReadCmdLine(void);

// integer -> integer: the console's code page stays what it is; the code page in force is
// pushed whatever was asked (see SetConsoleCodePage).
int ConsoleCodePage(PSExecFrame* frame, const PSObject* op);
// The code page in force: 65001 (UTF-8) unless the program set the one of its locale.
void SetConsoleCodePage(int codePage);
int ConsoleCodePageInForce();
// The Windows code page of a character set as the C library names it (nl_langinfo(CODESET)):
// 65001 UTF-8, 20127 ASCII, 28591..28605 ISO-8859-n, 874 and 125x the Windows sets, 866, 20866
// KOI8-R, 21866 KOI8-U, 932 Shift-JIS, 936 GBK, 949 EUC-KR, 950 Big5; 0 for any other.
int CodePageOfCodeset(const char* codeset);

// string -> bool: true only when the file named by the string's first 255 bytes is a font that
// this process added to its own fonts (AddFontResource's private installation); false otherwise.
int RemoveFontResource(PSExecFrame* frame, const PSObject* op);

}  // namespace strandel
