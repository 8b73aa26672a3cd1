// Function dictionaries: sampled, exponential interpolation and stitching functions, parsed into
// records that point into the dictionary's arrays, and their evaluation.
#include <cmath>
#include <cstring>

#include "internal.h"
#include "psgraph/psshading.h"

namespace {

struct FunctionKeys {
  uint32_t FunctionType, Domain, Range, BitsPerSample, Size, DataSource, Order, Decode, Encode, N, C0, C1,
      Functions, Bounds;
};
FunctionKeys K;

// ParseFunction calls this before its first lookup, and the ids then stay for the process. The
// initializer is positional: its names must stand in the order of the members of FunctionKeys, or
// a lookup silently uses the wrong key.
void InternKeys() {
  static bool done = false;
  if (done) return;
  K = {PS_name("FunctionType", 0), PS_name("Domain", 0), PS_name("Range", 0),  PS_name("BitsPerSample", 0),
       PS_name("Size", 0),         PS_name("DataSource", 0), PS_name("Order", 0), PS_name("Decode", 0),
       PS_name("Encode", 0),       PS_name("N", 0),      PS_name("C0", 0),     PS_name("C1", 0),
       PS_name("Functions", 0),    PS_name("Bounds", 0)};
  done = true;
}

// The defaults of C0 and C1: one-element arrays of 0 and 1.
const PSObject kZero = {PS_INTEGER, 0, 0, 0, {.i = 0}};
// ParseExponential points C0 or C1 at one of these objects when the key is absent, so evaluation
// reads element 0 the same way in both cases. They hold one element each and fit only a function
// of one output.
const PSObject kOne = {PS_INTEGER, 0, 0, 0, {.i = 1}};

// Whatever is not an integer is read as a real, so the object must have passed Check_NumberArray
// or an equal type test before.
inline float Num(const PSObject& o) { return PS_type(&o) == PS_INTEGER ? static_cast<float>(o.value.i) : o.value.r; }

int Err(uint32_t e) { return ErrorId(e); }

// A plain array of numbers; length: 0 any, else exactly that many; even: the length must be even.
int NumberArray(const PSObject* v, int length, bool even, const PSObject** out) {
  if (PS_type(v) != PS_ARRAY) return Err(PS_Errors.typecheck);
  // A negative length accepts an array of any size, while 0 demands an empty one. *out is set only
  // after every test has passed.
  if (length >= 0 && v->length != length) return Err(PS_Errors.rangecheck);
  if (even && (v->length & 1)) return Err(PS_Errors.rangecheck);
  if (int r = Check_NumberArray(v->value.elements, v->length)) return r;
  *out = v->value.elements;
  return 0;
}

// The table of a sampled function from a file: the file from its start, the table filled until
// it is full or the file ends, the rest of the file read and dropped.
int ReadSampleFile(const PSObject* source, uint32_t bytes, FunctionRec* f) {
  PSFile* file = PS_objfile(source);
  if (!file) return Err(PS_Errors.ioerror);
  // A source that has been read before is rewound, so the table is filled from the first byte of
  // the file whatever its position was.
  if (PS_fileposition(file) > 0) PS_seek(file, 0);
  uint8_t* table = static_cast<uint8_t*>(PS_alloc(bytes ? bytes : 1, 1));
  if (!table) return Err(PS_Errors.VMerror);
  uint32_t at = 0;
  while (at < bytes) {
    // Bytes are taken straight from the file's buffer while it holds any. PS_getc is called only
    // when the buffer is used up, and its negative result ends the loop.
    int c = file->cur < file->limit ? *file->cur++ : PS_getc(file);
    if (c < 0) break;
    table[at++] = static_cast<uint8_t>(c);
  }
  if (at == bytes)
    while ((file->cur < file->limit ? *file->cur++ : PS_getc(file)) >= 0) {
    }
  f->Samples = table;
  f->SampleBytes = static_cast<int32_t>(bytes);
  return 0;
}

// Needs f->Inputs from ParseFunction, because Size and Encode are checked against it. Unlike in
// the other types Range is required: it gives the number of outputs, and Function_Sampled clips to
// it without a null test.
int ParseSampled(PSDict* dict, FunctionRec* f) {
  const PSObject* v = Dict_Get(dict, K.Range);
  if (!v) return Err(PS_Errors.undefined);
  if (int r = NumberArray(v, -1, true, &f->Range)) return r;
  f->Outputs = v->length / 2;
  // Function_Sampled keeps its fractions, strides and samples in arrays of FUNCTION_MAXIO, so both
  // counts are bounded here. ParseFunction returns this function's result directly, without
  // reaching its own check of the counts.
  if (f->Outputs < 1 || f->Outputs > FUNCTION_MAXIO || f->Inputs > FUNCTION_MAXIO) return Err(PS_Errors.rangecheck);
  if (!(v = Dict_Get(dict, K.BitsPerSample))) return Err(PS_Errors.undefined);
  if (PS_type(v) != PS_INTEGER) return Err(PS_Errors.typecheck);
  switch (v->value.i) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32:
      break;
    default:
      return Err(PS_Errors.rangecheck);
  }
  f->BitsPerSample = static_cast<int16_t>(v->value.i);
  if (!(v = Dict_Get(dict, K.Size))) return Err(PS_Errors.undefined);
  if (PS_type(v) != PS_ARRAY) return Err(PS_Errors.typecheck);
  if (v->length != f->Inputs) return Err(PS_Errors.rangecheck);
  // The table's size in 64 bits: a product of sizes must not wrap into a small table.
  uint64_t bits = static_cast<uint64_t>(f->BitsPerSample) * static_cast<uint64_t>(f->Outputs);
  for (int j = 0; j < f->Inputs; j++) {
    const PSObject& s = v->value.elements[j];
    if (PS_type(&s) != PS_INTEGER) return Err(PS_Errors.typecheck);
    if (s.value.i < 1) return Err(PS_Errors.rangecheck);
    bits *= static_cast<uint64_t>(s.value.i);
    // Tested after each factor, so the product is stopped as soon as it passes the limit instead
    // of growing through all dimensions.
    if (bits > uint64_t{FUNCTION_MAXSAMPLEBYTES} * 8) return Err(PS_Errors.rangecheck);
  }
  f->Size = v->value.elements;
  // Samples are packed without padding between them, and only the end of the table is rounded up
  // to a byte. Three samples of 12 bits with one output make 36 bits, so (36 + 7) / 8 = 5 bytes.
  const uint32_t bytes = static_cast<uint32_t>((bits + 7) / 8);
  if (!(v = Dict_Get(dict, K.DataSource))) return Err(PS_Errors.undefined);
  if (PS_type(v) == PS_STRING) {
    // Evaluation may read any entry of the table: a short string cannot stand for it.
    if (v->length < bytes) return Err(PS_Errors.rangecheck);
    f->Samples = v->value.bytes;
    f->SampleBytes = v->length;
  } else if (PS_type(v) == PS_FILE) {
    if (int r = ReadSampleFile(v, bytes, f)) return r;
  } else {
    return Err(PS_Errors.typecheck);
  }
  f->Order = 1;
  if ((v = Dict_Get(dict, K.Order))) {
    if (PS_type(v) != PS_INTEGER) return Err(PS_Errors.typecheck);
    if (v->value.i != 1 && v->value.i != 3) return Err(PS_Errors.rangecheck);
    f->Order = static_cast<uint16_t>(v->value.i);
  }
  // Without Decode the sample values from 0 to the largest are spread over Range itself.
  f->Decode = f->Range;
  if ((v = Dict_Get(dict, K.Decode)))
    if (int r = NumberArray(v, 2 * f->Outputs, false, &f->Decode)) return r;
  // A null Encode tells Function_Sampled to map each input's domain onto the indices 0 to size -
  // 1.
  f->Encode = nullptr;
  if ((v = Dict_Get(dict, K.Encode)))
    if (int r = NumberArray(v, 2 * f->Inputs, false, &f->Encode)) return r;
  return 0;
}

// The length of C0 decides the number of outputs, and C1 has to match it. If C1 is absent its
// single default element serves only one output, so a longer C0 is refused: evaluation reads C1
// once per output.
int ParseExponential(PSDict* dict, FunctionRec* f) {
  const PSObject* v = Dict_Get(dict, K.N);
  if (!v) return Err(PS_Errors.undefined);
  if (PS_type(v) != PS_INTEGER && PS_type(v) != PS_REAL) return Err(PS_Errors.typecheck);
  f->N = Num(*v);
  f->C0 = &kZero;
  f->Outputs = 1;
  if ((v = Dict_Get(dict, K.C0))) {
    if (int r = NumberArray(v, -1, false, &f->C0)) return r;
    f->Outputs = v->length;
  }
  if (f->Outputs < 1 || f->Outputs > FUNCTION_MAXIO) return Err(PS_Errors.rangecheck);
  f->C1 = &kOne;
  if ((v = Dict_Get(dict, K.C1))) {
    if (int r = NumberArray(v, f->Outputs, false, &f->C1)) return r;
  } else if (f->Outputs != 1) {
    return Err(PS_Errors.rangecheck);
  }
  return 0;
}

int ParseFunction(PSDict* dict, FunctionRec* f, int depth);

// Parses each subfunction in full through ParseFunction, one level deeper, into one block of k
// records. The subfunctions come before Bounds and Encode, so their errors are reported first.
int ParseStitching(PSDict* dict, FunctionRec* f, int depth) {
  const PSObject* v = Dict_Get(dict, K.Functions);
  if (!v) return Err(PS_Errors.undefined);
  if (PS_type(v) != PS_ARRAY) return Err(PS_Errors.typecheck);
  const int k = v->length;
  for (int i = 0; i < k; i++)
    if (PS_type(&v->value.elements[i]) != PS_DICT) return Err(PS_Errors.typecheck);
  // A function array that holds itself (or nests without end) stops here.
  if (depth >= FUNCTION_MAXNESTING) return Err(PS_Errors.rangecheck);
  f->Count = k;
  f->Subfunctions = nullptr;
  if (k > 0) {
    f->Subfunctions = static_cast<FunctionRec*>(PS_alloc(static_cast<uint32_t>(k), sizeof(FunctionRec)));
    if (!f->Subfunctions) return Err(PS_Errors.VMerror);
  }
  const PSObject* subs = v->value.elements;
  for (int i = 0; i < k; i++) {
    if (int r = ParseFunction(subs[i].value.dict, &f->Subfunctions[i], depth + 1)) return r;
    if (i == 0) {
      // The first subfunction sets the number of outputs and the others must agree, since
      // Function_Stitching hands the caller's output array to whichever one covers the input.
      f->Outputs = f->Subfunctions[0].Outputs;
    } else if (f->Subfunctions[i].Outputs != f->Outputs) {
      PS_message("ERROR: ", "Inconsistent stitch subfunctions");
      return Err(PS_Errors.rangecheck);
    }
  }
  if (!(v = Dict_Get(dict, K.Bounds))) return Err(PS_Errors.undefined);
  // k subfunctions are separated by k - 1 bounds and take k pairs of Encode: three need 2 bounds
  // and 6 numbers. With k = 0 the length is -1, which accepts any array, but Outputs is still 0
  // then and ParseFunction refuses the record.
  if (int r = NumberArray(v, k - 1, false, &f->Bounds)) return r;
  if (!(v = Dict_Get(dict, K.Encode))) return Err(PS_Errors.undefined);
  if (int r = NumberArray(v, 2 * k, false, &f->Encode)) return r;
  return 0;
}

// Reads what all types share, FunctionType and Domain, then leaves the rest to the parser of the
// type. The record is cleared first, so fields that a type does not set are null or 0. Returns 0
// or an error id; after an error the record may be partly filled.
int ParseFunction(PSDict* dict, FunctionRec* f, int depth) {
  InternKeys();
  memset(f, 0, sizeof *f);
  f->Dict = dict;
  const PSObject* v = Dict_Get(dict, K.FunctionType);
  if (!v) return Err(PS_Errors.undefined);
  if (PS_type(v) != PS_INTEGER) return Err(PS_Errors.typecheck);
  f->FunctionType = v->value.i;
  if (!(v = Dict_Get(dict, K.Domain))) return Err(PS_Errors.undefined);
  if (int r = NumberArray(v, -1, true, &f->Domain)) return r;
  f->Inputs = v->length / 2;
  // Every evaluator reads at least the first pair of Domain.
  if (f->Inputs < 1) return Err(PS_Errors.rangecheck);
  int r;
  switch (f->FunctionType) {
    case 0:
      return ParseSampled(dict, f);
    case 2:
      r = ParseExponential(dict, f);
      break;
    case 3:
      r = ParseStitching(dict, f, depth);
      break;
    default:
      return Err(PS_Errors.rangecheck);
  }
  if (r) return r;
  // Function_Stitching and Function_Eval evaluate into arrays of FUNCTION_MAXIO floats, so no
  // record may give more outputs than that. This also rejects a stitching function without
  // subfunctions.
  if (f->Inputs > FUNCTION_MAXIO || f->Outputs < 1 || f->Outputs > FUNCTION_MAXIO) return Err(PS_Errors.rangecheck);
  f->Range = nullptr;
  if ((v = Dict_Get(dict, K.Range)))
    if ((r = NumberArray(v, 2 * f->Outputs, false, &f->Range))) return r;
  return 0;
}

// The first test is negated because every comparison with NaN is false: NaN ends up at lo and
// cannot reach the index arithmetic of the sampled evaluator.
inline float Clip(float x, float lo, float hi) {
  if (!(x >= lo)) return lo;  // NaN too
  if (x > hi) return hi;
  return x;
}

// n samples of bits each from the bit offset, most significant bit first.
void Sample_Fetch(const FunctionRec* f, uint64_t offset, float* out) {
  const uint8_t* t = f->Samples;
  const int bps = f->BitsPerSample;
  for (int i = 0; i < f->Outputs; i++, offset += static_cast<uint64_t>(bps)) {
    const uint8_t* p = t + (offset >> 3);
    const int shift = static_cast<int>(offset & 7);
    uint32_t s;
    switch (bps) {
      case 1: case 2:
        // The offset is a multiple of the sample size, so a sample of up to 8 bits never straddles
        // two bytes. With 2 bits, byte 0xB4 (10110100) and shift 2, the move is by 4 and the
        // result is 3.
        s = (p[0] >> (8 - bps - shift)) & ((1u << bps) - 1);
        break;
      case 4:
        s = shift == 0 ? p[0] >> 4 : p[0] & 15;
        break;
      case 8:
        s = p[0];
        break;
      case 12:
        // A 12-bit sample starts at bit 0 or bit 4 of a byte. The bytes AB CD EF hold 0xABC, from
        // shift 0, and 0xDEF, from shift 4 of the second byte.
        s = shift == 0 ? (uint32_t{p[0]} << 4) | (p[1] >> 4) : (uint32_t{p[0] & 15u} << 8) | p[1];
        break;
      case 16:
        s = (uint32_t{p[0]} << 8) | p[1];
        break;
      case 24:
        s = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        break;
      case 32:
        s = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        break;
      default:
        PS_message("Internal-ERROR: ", "Wrong number of BitsPerSample");
        return;
    }
    out[i] = static_cast<float>(s);
  }
}

// Multilinear interpolation over the dimensions from j on.
void Sample_Interpolate(const FunctionRec* f, int j, const float* frac, const uint64_t* stride, uint64_t offset,
                        float* out) {
  while (j < f->Inputs && frac[j] == 0) j++;
  // Dimensions with a zero fraction were skipped above. This saves fetches, and it is also what
  // keeps the last index in bounds: there the fraction is 0, so the neighbour one stride further,
  // outside the table, is not read.
  if (j == f->Inputs) {
    Sample_Fetch(f, offset, out);
    return;
  }
  float b[FUNCTION_MAXIO];
  // Each remaining dimension doubles the work: the lower neighbour goes into out, the upper one
  // into b, and the two are blended by the fraction. Two inputs that both fall between samples
  // need four fetches.
  Sample_Interpolate(f, j + 1, frac, stride, offset, out);
  Sample_Interpolate(f, j + 1, frac, stride, offset + stride[j], b);
  for (int i = 0; i < f->Outputs; i++) out[i] += (b[i] - out[i]) * frac[j];
}

}  // namespace

// Shared by the parsers through NumberArray. An empty array passes, so callers that need elements
// must test the length themselves.
int Check_NumberArray(const PSObject* elements, int count) {
  for (int i = 0; i < count; i++)
    if (PS_type(&elements[i]) != PS_INTEGER && PS_type(&elements[i]) != PS_REAL) return Err(PS_Errors.typecheck);
  return 0;
}

// The outermost function has depth 0; ParseStitching adds one for each level below it.
int Parse_Function(PSDict* dict, FunctionRec* out) { return ParseFunction(dict, out, 0); }

// Turns each input into a table index and a fraction, interpolates the raw samples around that
// point, then maps them through Decode and clips them to Range. With Domain [0 1], Size 5 and no
// Encode, the input 0.3 gives e = 1.2: index 1, fraction 0.2.
void Function_Sampled(const FunctionRec* f, const float* in, float* out) {
  float frac[FUNCTION_MAXIO];
  uint64_t stride[FUNCTION_MAXIO];
  uint64_t s = static_cast<uint64_t>(f->Outputs) * static_cast<uint64_t>(f->BitsPerSample);
  uint64_t offset = 0;
  for (int j = 0; j < f->Inputs; j++) {
    const float d0 = Num(f->Domain[2 * j]), d1 = Num(f->Domain[2 * j + 1]);
    const float x = Clip(in[j], d0, d1);
    const int size = f->Size[j].value.i;
    const float top = static_cast<float>(size - 1);
    double e;
    // A domain of no width is evaluated at its low end.
    if (f->Encode) {
      const float e0 = Num(f->Encode[2 * j]), e1 = Num(f->Encode[2 * j + 1]);
      e = d1 != d0 ? (static_cast<double>(x) - d0) * (e1 - e0) / (static_cast<double>(d1) - d0) + e0 : e0;
    } else {
      e = d1 != d0 ? top * (static_cast<double>(x) - d0) / (static_cast<double>(d1) - d0) : 0.0;
    }
    // Clamped whatever the domain and encoding say, so that every index stays inside the table.
    if (!(e > 0)) e = 0;
    if (e >= top) e = top;
    const int i = static_cast<int>(e);
    frac[j] = static_cast<float>(e - i);
    // Strides are in bits, and the first input varies fastest. With 3 outputs of 8 bits and Size
    // [4 4] the strides are 24 and 96, so the indices (1, 2) start at bit 24 + 192 = 216, which is
    // byte 27.
    stride[j] = s;
    offset += static_cast<uint64_t>(i) * s;
    s *= static_cast<uint64_t>(size);
  }
  float v[FUNCTION_MAXIO];
  Sample_Interpolate(f, 0, frac, stride, offset, v);
  // 32 bits are a case of their own because shifting a 32-bit 1 by 32 is undefined.
  const double maxSample = f->BitsPerSample == 32 ? 4294967295.0 : static_cast<double>((1u << f->BitsPerSample) - 1);
  for (int i = 0; i < f->Outputs; i++) {
    const float dmin = Num(f->Decode[2 * i]), dmax = Num(f->Decode[2 * i + 1]);
    const float y = static_cast<float>(dmin + (static_cast<double>(dmax) - dmin) * v[i] / maxSample);
    out[i] = Clip(y, Num(f->Range[2 * i]), Num(f->Range[2 * i + 1]));
  }
}

// Computes C0 + x^N * (C1 - C0) for each output from the first input alone. With C0 0.2, C1 0.8, N
// 2 and x 0.5 that is 0.2 + 0.25 * 0.6 = 0.35. Range is optional here and clamps only when
// present.
void Function_Exponential(const FunctionRec* f, const float* in, float* out) {
  const double x = Clip(in[0], Num(f->Domain[0]), Num(f->Domain[1]));
  const double t = std::pow(x, static_cast<double>(f->N));
  for (int i = 0; i < f->Outputs; i++) {
    const float c0 = Num(f->C0[i]);
    const float diff = Num(f->C1[i]) - c0;
    double y = c0 + t * diff;
    if (f->Range) {
      const double lo = Num(f->Range[2 * i]), hi = Num(f->Range[2 * i + 1]);
      if (y < lo) y = lo;
      else if (y > hi) y = hi;
    }
    out[i] = static_cast<float>(y);
  }
}

void Function_Stitching(const FunctionRec* f, const float* in, float* out) {
  const int k = f->Count;
  if (k < 1) return;
  const float d0 = Num(f->Domain[0]), d1 = Num(f->Domain[1]);
  float x = in[0];
  int i;
  if (!(x >= d0)) {
    x = d0, i = 0;
  } else if (x > d1) {
    x = d1, i = k - 1;
  } else {
    // The last subfunction is the fallback: it has no bound above it, so it takes whatever exceeds
    // all of Bounds.
    i = k - 1;
    for (int b = 0; b < k - 1; b++)
      if (Num(f->Bounds[b]) >= x) {
        i = b;
        break;
      }
  }
  const float low = i > 0 ? Num(f->Bounds[i - 1]) : d0;
  const float high = i < k - 1 ? Num(f->Bounds[i]) : d1;
  const float e0 = Num(f->Encode[2 * i]), e1 = Num(f->Encode[2 * i + 1]);
  // A subdomain of no width is evaluated at its low end.
  float sub[FUNCTION_MAXIO] = {};
  // The rest of sub stays 0, so a subfunction that declares more than one input reads defined
  // values.
  sub[0] = high != low ? static_cast<float>(e0 + (static_cast<double>(x) - low) * (e1 - e0) / (static_cast<double>(high) - low)) : e0;
  Function_EvalRec(&f->Subfunctions[i], sub, out);
}

// The caller's out needs room for f->Outputs floats. Stitching functions come back here for their
// subfunctions, to a depth that parsing has limited.
void Function_EvalRec(const FunctionRec* f, const float* in, float* out) {
  switch (f->FunctionType) {
    case 0:
      Function_Sampled(f, in, out);
      break;
    case 2:
      Function_Exponential(f, in, out);
      break;
    case 3:
      Function_Stitching(f, in, out);
      break;
    default:
      PS_message("ERROR Unknown function type ...", "");
      break;
  }
}

// Without functions the inputs already are the colour components. A single function yields all
// components at once; several yield one each, taken from their first output. Results pass through
// a full-sized local array because a function writes all its outputs, which may be more than are
// wanted. The result is always 0.
int Function_Eval(const ShadingRec* shading, const float* in, float* out) {
  const int n = Shading_Components(shading);
  if (shading->FunctionCount == 0) {
    for (int i = 0; i < n; i++) out[i] = in[i];
  } else if (shading->FunctionCount == 1) {
    float all[FUNCTION_MAXIO];
    Function_EvalRec(&shading->Functions[0], in, all);
    for (int i = 0; i < n; i++) out[i] = all[i];
  } else {
    for (int i = 0; i < shading->FunctionCount && i < SHADING_MAXCOMPONENTS; i++) {
      float one[FUNCTION_MAXIO];
      Function_EvalRec(&shading->Functions[i], in, one);
      out[i] = one[0];
    }
  }
  return 0;
}
