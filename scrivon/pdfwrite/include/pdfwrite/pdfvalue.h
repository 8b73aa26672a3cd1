// Values in PDF syntax: the one writer of the writer's own values (cos objects, saved objects)
// and of the values of a source file (the page import).  What differs between the two callers is
// their style: what an object number of tag 15 stands for, which executable names may stand
// bare, whether dictionary entries end their lines, whether a dictionary can be a source stream.
//
// Whatever the value holds, the written text is one whole PDF value: a value nested deeper than
// the style allows, a value too large to write (a procedure that holds itself many times over
// expands without end), and a value of a type PDF has no syntax for are written as null with an
// "ERROR: " line, and brackets opened are closed.
//
// One writer per process, on the interpreter's thread (see pdfwriter.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pskernel/psdict.h"
#include "pskernel/psfile.h"
#include "pskernel/psobject.h"

struct PDFValueStyle {
  // The output object number a value of tag 15 stands for (written "n 0 R "); 0 when it stands
  // for none, then null is written (the function logs why).  Null: every such value is null.
  // A cos reference (PS_EXTENDED, cos.h) is the number of its object in every style.
  int (*number)(const PSObject& value) = nullptr;
  // Executable names and operators.  false: the text when it is one plain token, else an escaped
  // name with a warning (PDFWrite_ExecutableName).  true: only true, false and null stand bare;
  // any other is written as null with "WARNING: A keyword inside an imported value is written as
  // null: ".
  bool keywords_only = false;
  // A line end after each entry of a dictionary inside the value.
  bool entry_lines = false;
  // A dictionary that holds stream_key as an integer is a stream of the source, written as
  // PDFWrite_StreamValue writes it with the data that stream_data gives (empty when it fails).
  // Null stream_data: no dictionary is a stream.
  uint32_t stream_key = 0, length_key = 0;
  bool (*stream_data)(PSDict* dictionary, std::vector<uint8_t>& data) = nullptr;
  // The deepest nesting written; below it values are null.
  int max_depth = 64;
};

// Writes the value.
void PDFWrite_Value(PSFile* stream, const PSObject& value, const PDFValueStyle& style);

// Writes count dictionary entries as "/key value", each followed by a line end, leaving out the
// entries whose key is skip or skip2 (0: none): the body of an object's own dictionary, between
// the "<<" and ">>" its writer puts.
void PDFWrite_Entries(PSFile* stream, const PSDictEntry* entries, size_t count, const PDFValueStyle& style,
                      uint32_t skip = 0, uint32_t skip2 = 0);

// A stream's dictionary and data: "<<", the entries but the style's stream and length keys (as
// PDFWrite_Entries writes them), "/Length" and n, ">>", a line end, "stream", a line end, the
// data, a line end and "endstream".
void PDFWrite_StreamValue(PSFile* stream, const PSDictEntry* entries, size_t count, const uint8_t* data,
                          size_t n, const PDFValueStyle& style);
