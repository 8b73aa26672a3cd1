// Functions, shadings and the mesh data reader.
//
// A FunctionRec is a parsed function dictionary of FunctionType 0 (sampled), 2 (exponential
// interpolation) or 3 (stitching).  It refers to the dictionary's arrays instead of copying them:
// every number is read from its PSObject when the function is evaluated.  A ShadingRec is a parsed
// shading dictionary (ShadingType 1 to 7); shfill offers it to the driver's Shading slot, and a
// driver that paints shadings itself reads it and evaluates its colours with Function_Eval.
// Both records live as long as the temporary save of the shfill that made them.
#pragma once

#include <cstdint>

#include "psgraph/pscolor.h"
#include "pskernel/psobject.h"

struct PSDict;

enum {
  FUNCTION_MAXIO = 16,      // inputs and outputs a function may have
  FUNCTION_MAXNESTING = 8,  // stitching functions inside stitching functions
  SHADING_MAXCOMPONENTS = 4,
  SHADING_MAXVERTICESPERROW = 65536,
  FUNCTION_MAXSAMPLEBYTES = 16 << 20,
};

struct FunctionRec {
  PSDict* Dict;
  int32_t FunctionType;     // 0, 2 or 3
  int32_t Inputs;           // m: half the length of Domain (1 .. 16)
  const PSObject* Domain;   // 2m numbers
  int32_t Outputs;          // n (1 .. 16)
  const PSObject* Range;    // 2n numbers; null (types 2 and 3 only): outputs are not clipped
  // Type 0.
  uint16_t Order;           // 1 or 3 (evaluation is multilinear either way)
  int16_t BitsPerSample;    // 1, 2, 4, 8, 12, 16, 24 or 32
  const uint8_t* Samples;   // the sample table: the DataSource string, or read from its file
  int32_t SampleBytes;
  const PSObject* Size;     // m integers, each at least 1
  const PSObject* Encode;   // type 0: 2m numbers or null; type 3: 2k numbers
  const PSObject* Decode;   // type 0: 2n numbers (Range's when absent)
  // Type 2.
  const PSObject* C0;       // n numbers ([0] when absent)
  const PSObject* C1;       // n numbers ([1] when absent)
  float N;
  // Type 3.
  int32_t Count;             // k
  FunctionRec* Subfunctions;  // k records in the VM of the shfill
  const PSObject* Bounds;    // k - 1 numbers
};
typedef FunctionRec FunctionDesc;

struct ShadingRec {
  PSDict* Dict;
  uint8_t ShadingType;        // 1 .. 7
  uint8_t BitsPerCoordinate;  // types 4-7 with a string or file DataSource
  uint8_t BitsPerComponent;
  uint8_t BitsPerFlag;        // types 4, 6, 7
  ColorSpaceRec ColorSpace;   // NComp[0]: n, the components of each colour (1 .. 4)
  int32_t HasBBox;
  float BBox[4];              // xmin ymin xmax ymax in shading space
  float Background[4];        // n components; Background[0] = -1 when absent
  int32_t FunctionCount;      // 0 none, 1 one n-output function, n one-output functions
  FunctionRec Functions[4];
  float Domain[4];            // type 1: x0 x1 y0 y1; types 2, 3: t0 t1
  float Matrix[6];            // type 1: shading space to the user space of the shfill
  float Coords[6];            // type 2: x0 y0 x1 y1; type 3: x0 y0 r0 x1 y1 r1
  int32_t Extend[2];
  PSObject DataSource;        // types 4-7: array, string or file; null otherwise
  int32_t VerticesPerRow;     // type 5: 2 .. SHADING_MAXVERTICESPERROW
  float Decode[12];           // x pair, y pair, then one pair per component (or one for t)
};
typedef ShadingRec ShadingDesc;

// The component count of the shading's colour space (its top level).
inline int Shading_Components(const ShadingRec* s) { return s->ColorSpace.NComp[0]; }

// ---- Functions ---------------------------------------------------------------------------------

// 0 or an error id.  Records of subfunctions and tables read from files are allocated in the
// current VM.
int Parse_Function(PSDict* dict, FunctionRec* out);
// Evaluates by type; in holds Inputs values, out receives Outputs values.
void Function_EvalRec(const FunctionRec* f, const float* in, float* out);
void Function_Sampled(const FunctionRec* f, const float* in, float* out);
void Function_Exponential(const FunctionRec* f, const float* in, float* out);
void Function_Stitching(const FunctionRec* f, const float* in, float* out);
// The shading's colour at in (1 or 2 values): its function, its functions one per component,
// or in copied when it has none.  Returns 0.
int Function_Eval(const ShadingRec* shading, const float* in, float* out);
// 0, or typecheck when one of the first count elements is not a number.
int Check_NumberArray(const PSObject* elements, int count);

// ---- Shadings ----------------------------------------------------------------------------------

// 0 or an error id.
int Parse_Shading(PSDict* dict, ShadingRec* out);
// Parses the shading, offers it to the driver, paints it when the driver declines; all inside a
// save of its own.  0, the parse error, or limitcheck when no save level is left.
int PS_shfill(PSDict* shading);
// The rasteriser of the shading's type: 0, or unregistered.
int Paint_Shadding(ShadingRec* shading);

// The mesh data reader (one mesh at a time).
struct MeshReaderState {
  long position;   // array index or byte index of a string
  int bits;        // bits of byte not yet used
  uint8_t byte;
};
extern MeshReaderState MeshReader;
void Mesh_Reset(void);
// index -1 a flag, 0 x, 1 y, 2.. colour component index - 2 (or t).  0 when read, 4 at the end
// of the data.  With out null: the raw value (an array element truncated), or -1 at the end.
int Mesh_ReadValue(ShadingRec* shading, int index, float* out);
// 0 or 4.
int Mesh_ReadColor(ShadingRec* shading, float* color);
// vertex {x, y, colour[4]}: the flag (0 for types without flags), or 4 at the end of the data; a
// type 4 flag above 3 is returned before any coordinate is read.
int Mesh_ReadVertex(ShadingRec* shading, float* vertex);

// Pieces painted by the last Paint_Shadding (tests and benchmarks).
extern long Shading_PieceCount;
// The size of one pixel of the page, in device units, that a driver declining a shading may set
// in its Shading slot (shfill sets 0 before the offer).  Triangles and cells of function-based
// shadings smaller than this are not split further, whatever their colours: their halves would
// only decide the colour of a pixel or two.  0 splits by colour alone.
extern float Shading_PixelSize;
