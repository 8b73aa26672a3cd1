// The .bib writer: a BibFile as normalised .bib text, backups and crash-safe saving.
#pragma once

#include <string>

#include "quorvel/bib.h"

namespace quorvel {

// Appends the value in .bib syntax: "{}" when empty, bare digits, literals in braces (their
// braces balanced, with a warning), macro names bare, parts joined with " # ".
void Write_Value(const std::string& value, std::string& out);

// The whole file: comments, preamble, strings, entries; every line ends with LF.
std::string Write_Bib(const BibFile& bib);

// The file's path (its links resolved) with ".Backup-YYYYMMDD-hhmmss" of the local time, and for
// attempts 1 to 25 one more capital letter ('B' to 'Z').  `now` < 0 takes the clock.
std::string Backup_Name(const BibFile& bib, int attempt, long long now = -1);

// 1 when written, 0 with its message.  The new text goes into a temporary file beside the file
// and replaces it only when every write, the flush and the sync succeeded; at the first save
// after loading the old file is kept under the first free backup name.  On any failure the file
// on disk and Modified stay as they were.
int Save_Bib(BibFile& bib);

}  // namespace quorvel
