// What the stop points' source positions name: the text of a source special of the current
// document, the editor buffer of a source file, and TeX's logical lines (a buffer's physical lines
// joined, a blank after each) as buffer positions.  GUI thread only.
#pragma once

#include <cstdint>

struct DVI_Document;
struct PSEditBuffer;

// The text of the special at a DVI position of the document (its xxx command), cut to size; true
// when read.  Reads through the engine's buffer or the document's file.
bool Document_Special(DVI_Document* doc, int64_t position, char* out, int size);
// The source file a stop point's file position names in the page view's document: true with the
// name in out.
bool Document_SourceName(int32_t file, char* out, int size);
// The buffer of a source file position, or null (logged for position 0).
PSEditBuffer* TeXFile_Buffer(int32_t file);
// A logical line (from 0) and a column in it (from 0) to a buffer line and column: false when
// the line does not exist.  A column past the logical line's end gives its end.
bool TextLine2Pos(const PSEditBuffer* b, int64_t line, int64_t column, int32_t* outLine, int32_t* outCol);
