// pagerender's encryption options: --user-password U, --owner-password O, --permissions P.
// They ask for an encrypted PDF as a start-up script would, by putting
// << /U user /O owner /P permissions >> under Encrypt into statusdict before the export starts.
#pragma once

// The options' lines of the usage text.
extern const char* const kEncryptUsage;

// Takes argv[*i] (and its value, advancing *i) when it is one of the options: 1 taken, 0 not
// one of them, -1 refused (the reason is printed on standard error).  Values are checked here,
// before any file is made: passwords UTF-8 of at most 127 bytes, P a decimal 32-bit integer.
int EncryptOptions_Take(int argc, char** argv, int* i);
// True when any of the options was given.
bool EncryptOptions_Given(void);
// Puts the dictionary into statusdict (P -4, everything allowed, when not given; no O when not
// given: the writer then makes a random owner password).  0, or the interpreter's error.
int EncryptOptions_Apply(void);
