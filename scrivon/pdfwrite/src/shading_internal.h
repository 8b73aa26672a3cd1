// What the shading files of the writer share among themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pskernel/psfile.h"

// The bytes as upper-case hexadecimal digit pairs, a line end before every per_line bytes
// (none before the first).
void Shading_HexLines(PSFile* stream, const uint8_t* bytes, size_t n, size_t per_line);
// Marks the document's shading output as failed (the export fails at its end).
void Shading_Failed(void);
// Empties the function list (a document starts).
void PDFFunctions_StartDoc(void);
struct PDFShadingEntry;
// Marks a registered shading as painted on the current page (its page resources list it).
void PDFShadings_MarkUsed(const PDFShadingEntry* entry);
