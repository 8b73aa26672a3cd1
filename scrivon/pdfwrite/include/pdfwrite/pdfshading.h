// Functions, shadings and SVG gradients of the vector writer.
//
// The graphics module offers every shading a page paints to the driver's Shading slot
// (PDFWrite_Shading, pdfparts.h).  PDF and PostScript output paint Device Gray, RGB and CMYK
// shadings (PDF also Separation and DeviceN ones of up to four colorants, in their own space) by
// name with "sh" on a shading object written once per document; SVG output draws
// axial shadings and radial ones whose circles nest as gradient fills (clipped by their BBox).  Everything else is
// declined (0), and the graphics module rasterises it into filled polygons.
//
// Functions and shadings are written once per document: a request equal by value to an earlier
// one gets the earlier object back.  The writer keeps its own copies (the graphics module's
// records live only as long as the shfill that made them), emptied by PDFShadings_StartDoc.
// In PostScript output an object number only names a definition: /Func<n> and /Sh<index>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psgraph/psshading.h"
#include "pskernel/psfile.h"

enum { PDFWRITE_MAXSUBFUNCTIONS = 32 };

// ---- Functions ------------------------------------------------------------------------------

// The object number of the function, written now unless an equal one was written earlier in the
// document (stitching functions register their pieces first).  More than 32 pieces: the first
// 32 with "PDFWrite_RegisterFunction ERROR: " "Too many subfunctions".  0 when the object could
// not be written (its sample stream not encrypted): the export fails.
int PDFWrite_RegisterFunction(const FunctionDesc* f);
// 1 when the first n elements of the numeric arrays are equal as 32-bit floats (an integer
// equals the real of its value; NaN equals nothing; two absent arrays are equal, one is not;
// n below 1 compares nothing).
int PS_EqualNumArrays(const PSObject* a, const PSObject* b, int n);
// "[" the n elements "]": integers as integers, reals as PDFWrite_Real writes them; another
// type "0" with "PDFWrite-ERROR: " "wrong type (internal error)".
void PDFWrite_NumArray(PSFile* stream, const PSObject* a, int n);
void PDFWrite_NumArrayText(std::string& out, const PSObject* a, int n);
// Functions written in this document.
int PDFFunctions_Count(void);

// ---- Mesh data ------------------------------------------------------------------------------

// A mesh's data as the writer keeps it: bytes and their bit widths and Decode ranges.  The length
// is a full size_t: packed arrays may exceed 65535 bytes.
struct PDFMeshData {
  std::vector<uint8_t> bytes;
  uint8_t bits_coordinate = 0, bits_component = 0, bits_flag = 0;
  float decode[12] = {};
};

// Packs a mesh shading's (types 4 to 7) array DataSource into 16-bit coordinates, 8-bit colour
// values and 8-bit flags, with Decode ranges from the data's extent (x, y, one range for every
// colour value).  Elements that are not numbers count as 0; a flag given as a real is truncated.
// An incomplete trailing vertex or patch is dropped.
void PDFWrite_PackMeshArray(const ShadingDesc* s, PDFMeshData* out);

// ---- Shadings -------------------------------------------------------------------------------

// The writer's record of a shading object.
struct PDFShadingEntry {
  int index;   // /Sh<index>
  int object;  // PDF object number
  bool used;   // painted on the current page
};

// The record of the shading, written now unless an equal one (BBox included) exists; null when
// the shading is declined (a colour space other than Device Gray, RGB or CMYK) or could not be
// written (then PDFShadings_Status turns 0 and the export fails).
const PDFShadingEntry* PDFWrite_RegisterShading(const ShadingDesc* s);
// 0 once a shading or function of the document could not be written.
int PDFShadings_Status(void);
// Shading objects written in this document.
int PDFShadings_Count(void);

// ---- SVG gradients --------------------------------------------------------------------------

// A colour of the shading's colour space (at most 4 components).
struct ShadeColor {
  float c[4];
};
struct GradientStop {
  int offset;  // whole percent
  ShadeColor color;
};
// Appends the gradient's stops after t_lo up to t_hi (fractions of the gradient; the shading's
// parameter runs over its Domain, backwards when reversed), sampled where linear interpolation of
// the end colours is off by more than smoothness; at most 7 levels deep.  Offsets are mapped into
// base .. 1 (the band between a radial gradient's circles).  Returns the number appended.
int SVGWrite_GradientStops(std::vector<GradientStop>& out, const ShadingDesc* s, double t_lo, const ShadeColor& c_lo,
                           double t_hi, const ShadeColor& c_hi, int depth, int reversed, double base, double smoothness);
