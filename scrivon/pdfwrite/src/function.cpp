// Function objects of the shadings: FunctionType 0 (sampled, its table a stream), 2 and 3, one
// object per distinct function of the document.  A stitching function registers its pieces
// first, so equal pieces resolve to one object and two stitching functions built of equal pieces
// compare equal by their pieces' numbers.  PostScript output defines /Func<n> instead.
#include <cstring>

#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfshading.h"
#include "pdfwrite/pdfwriter.h"
#include "shading_internal.h"
#include "pskernel/psmessage.h"

namespace {

// A numeric array as the writer keeps it; absent is not the same as empty.
struct NumArray {
  bool present = false;
  std::vector<PSObject> v;
  // Null stands for an absent array. A present but empty one gives the address of a dummy element
  // instead, because an empty vector's data() may itself be null and would then pass for absent.
  // The dummy is not read, since such an array goes with a count of zero or less.
  const PSObject* data() const {
    static const PSObject none{};
    return present ? (v.empty() ? &none : v.data()) : nullptr;
  }
};

// Copies the elements, so a stored function does not lean on the caller's arrays. A non-null `a`
// with n <= 0 still counts as present: the Bounds of a stitching function with one piece have 1 -
// 1 = 0 elements.
NumArray Copy(const PSObject* a, int n) {
  NumArray r;
  if (a) {
    r.present = true;
    if (n > 0) r.v.assign(a, a + n);
  }
  return r;
}

struct StoredFunction {
  // Both the PDF object number and the <n> of /Func<n>. It stays 0 until no equal function is
  // found, and Equal leaves it out.
  int object = 0;
  int type = 0, m = 0, n = 0;
  NumArray domain, range;
  // Type 0.
  int order = 1, bits = 0;
  std::vector<uint8_t> samples;
  NumArray encode, decode, size;
  // Decides only whether /Decode is written; Equal compares the decode values themselves.
  bool own_decode = false;
  // Type 2.
  float N = 0;
  NumArray c0, c1;
  // Type 3 (encode holds its 2k values).
  int k = 0;
  // Object numbers of the registered pieces, not indices into g_functions.
  std::vector<int> pieces;
  NumArray bounds;
};

std::vector<StoredFunction> g_functions;  // oldest first

bool FloatEqual(float a, float b) { return a == b; }  // NaN equals nothing

// The type and the counts are compared first, because a's counts then set how many elements are
// read from both sides.
bool Equal(const StoredFunction& a, const StoredFunction& b) {
  if (a.type != b.type || a.m != b.m || a.n != b.n) return false;
  if (!PS_EqualNumArrays(a.domain.data(), b.domain.data(), 2 * a.m)) return false;
  if (!PS_EqualNumArrays(a.range.data(), b.range.data(), 2 * a.n)) return false;
  switch (a.type) {
    case 0:
      return a.order == b.order && a.bits == b.bits && a.samples == b.samples &&
             PS_EqualNumArrays(a.encode.data(), b.encode.data(), 2 * a.m) &&
             PS_EqualNumArrays(a.decode.data(), b.decode.data(), 2 * a.n) &&
             PS_EqualNumArrays(a.size.data(), b.size.data(), a.m);
    case 2:
      return FloatEqual(a.N, b.N) && PS_EqualNumArrays(a.c0.data(), b.c0.data(), a.n) &&
             PS_EqualNumArrays(a.c1.data(), b.c1.data(), a.n);
    case 3:
      // `k` must match before the arrays are compared: it gives the length of Bounds (k - 1) and
      // Encode (2k) for both functions.
      return a.k == b.k && a.pieces == b.pieces && PS_EqualNumArrays(a.bounds.data(), b.bounds.data(), a.k - 1) &&
             PS_EqualNumArrays(a.encode.data(), b.encode.data(), 2 * a.k);
    default:
      return false;
  }
}

void Text(std::string& out, const char* s) { out += s; }
void Int(std::string& out, int64_t v) { out += std::to_string(v); }

// The dictionary's entries after "<<" up to the data: what PDF and PostScript share.
void Entries(std::string& t, const StoredFunction& f, bool ps) {
  Text(t, "\n/FunctionType ");
  Int(t, f.type);
  Text(t, "\n/Domain ");
  PDFWrite_NumArrayText(t, f.domain.data(), 2 * f.m);
  if (f.range.present) {
    Text(t, "\n/Range ");
    PDFWrite_NumArrayText(t, f.range.data(), 2 * f.n);
  }
  if (f.type == 2) {
    char number[48];
    PDFWrite_FormatReal(number, f.N);
    Text(t, "\n/N ");
    Text(t, number);
    if (f.c0.present) Text(t, "\n/C0 "), PDFWrite_NumArrayText(t, f.c0.data(), f.n);
    if (f.c1.present) Text(t, "\n/C1 "), PDFWrite_NumArrayText(t, f.c1.data(), f.n);
  } else if (f.type == 3) {
    Text(t, "\n/Functions ");
    // Pieces 12 and 15 become "[12 0 R 15 0 R]" in PDF and "[Func12 Func15]" in PostScript, where
    // the names are looked up as the array is built; the pieces must therefore be defined earlier
    // in the output.
    for (size_t i = 0; i < f.pieces.size(); i++) {
      Text(t, i ? " " : "[");
      if (ps) Text(t, "Func");
      Int(t, f.pieces[i]);
      if (!ps) Text(t, " 0 R");
    }
    // The loop writes the opening bracket with its first piece, so without pieces it has to come
    // from here.
    if (f.pieces.empty()) Text(t, "[");
    Text(t, "]\n/Bounds ");
    PDFWrite_NumArrayText(t, f.bounds.data(), f.k - 1);
    Text(t, "\n/Encode ");
    PDFWrite_NumArrayText(t, f.encode.data(), 2 * f.k);
  } else if (f.type == 0) {
    if (f.order != 1) Text(t, "\n/Order 3");
    Text(t, "\n/BitsPerSample ");
    Int(t, f.bits);
    Text(t, "\n/Size ");
    PDFWrite_NumArrayText(t, f.size.data(), f.m);
    if (f.own_decode) Text(t, "\n/Decode "), PDFWrite_NumArrayText(t, f.decode.data(), 2 * f.n);
    if (f.encode.present) Text(t, "\n/Encode "), PDFWrite_NumArrayText(t, f.encode.data(), 2 * f.m);
  }
}

bool Write(const StoredFunction& f) {
  PSFile* s = PDFW.main_stream;
  std::string t;
  if (PDFW.kind == PDF_KIND_PS) {
    t = "/Func" + std::to_string(f.object) + " <<";
    Entries(t, f, true);
    if (f.type == 0) {
      Text(t, "\n/Length ");
      Int(t, static_cast<int64_t>(f.samples.size()));
      Text(t, "\n/DataSource <");
      // The text so far must go out before Shading_HexLines writes the samples straight to the
      // stream; clearing it keeps it from being written again with the closing lines.
      PDFWrite_String(s, t.c_str());
      t.clear();
      Shading_HexLines(s, f.samples.data(), f.samples.size(), 36);
      Text(t, ">");
    }
    Text(t, "\n>> def\n");
    PDFWrite_String(s, t.c_str());
    return true;
  }
  if (f.type == 0) {
    // The sample table is a stream: PDFWrite_StreamObject encrypts it and counts what it stores.
    Entries(t, f, false);
    t += "\n";
    return PDFWrite_StreamObject(f.object, t, f.samples.data(), f.samples.size()) != 0;
  }
  PDFWrite_BeginObject(f.object);
  t = "<<";
  Entries(t, f, false);
  Text(t, "\n>>\nendobj\n");
  PDFWrite_String(s, t.c_str());
  return true;
}

float AsFloat(const PSObject& o) {
  switch (PS_type(&o)) {
    case PS_INTEGER:
      return static_cast<float>(o.value.i);
    case PS_REAL:
      return o.value.r;
    default:
      return static_cast<float>(o.value.i);  // by its raw value, as an integer
  }
}

}  // namespace

// Compares by value across types, so integer 1 equals real 1.0. Two null arrays are equal, a null
// and a non-null one are not, even for n = 0. A NaN element makes the arrays unequal.
int PS_EqualNumArrays(const PSObject* a, const PSObject* b, int n) {
  if (!a) return b ? 0 : 1;
  if (!b) return 0;
  for (int i = 0; i < n; i++) {
    float x = AsFloat(a[i]), y = AsFloat(b[i]);
    if (!(x == y)) return 0;
  }
  return 1;
}

void PDFWrite_NumArrayText(std::string& out, const PSObject* a, int n) {
  out += "[";
  // A null array comes out as "[]".
  for (int i = 0; a && i < n; i++) {
    if (i) out += " ";
    switch (PS_type(&a[i])) {
      case PS_INTEGER:
        out += std::to_string(a[i].value.i);
        break;
      case PS_REAL: {
        char number[48];
        PDFWrite_FormatReal(number, a[i].value.r);
        out += number;
        break;
      }
      default:
        PS_message("PDFWrite-ERROR: ", "wrong type (internal error)");
        // The placeholder keeps the number of elements, so those that follow hold their positions.
        out += "0";
    }
  }
  out += "]";
}

void PDFWrite_NumArray(PSFile* stream, const PSObject* a, int n) {
  std::string t;
  PDFWrite_NumArrayText(t, a, n);
  PDFWrite_String(stream, t.c_str());
}

// Builds a full copy of the description, then returns the object number of an equal stored
// function or writes a new one. Returns 0 on failure.
int PDFWrite_RegisterFunction(const FunctionDesc* f) {
  StoredFunction c;
  c.type = f->FunctionType, c.m = f->Inputs, c.n = f->Outputs;
  c.domain = Copy(f->Domain, 2 * c.m);
  c.range = Copy(f->Range, 2 * c.n);
  if (c.type == 0) {
    c.order = f->Order, c.bits = f->BitsPerSample;
    if (f->Samples && f->SampleBytes > 0) c.samples.assign(f->Samples, f->Samples + f->SampleBytes);
    c.encode = Copy(f->Encode, 2 * c.m);
    c.decode = Copy(f->Decode, 2 * c.n);
    // A Decode that is the very same array as Range is not written, as Range is the default for
    // Decode in PDF.
    c.own_decode = f->Decode && f->Decode != f->Range;
    c.size = Copy(f->Size, c.m);
  } else if (c.type == 2) {
    c.N = f->N;
    c.c0 = Copy(f->C0, c.n);
    c.c1 = Copy(f->C1, c.n);
  } else if (c.type == 3) {
    c.k = f->Count;
    if (c.k > PDFWRITE_MAXSUBFUNCTIONS) {
      PS_message("PDFWrite_RegisterFunction ERROR: ", "Too many subfunctions");
      // The lowered count also sizes Bounds and Encode below, keeping them in step with the
      // pieces.
      c.k = PDFWRITE_MAXSUBFUNCTIONS;
    }
    for (int i = 0; i < c.k; i++) {
      int piece = PDFWrite_RegisterFunction(&f->Subfunctions[i]);
      // One failed piece gives up the whole function; pieces registered before it stay stored and
      // can still be shared.
      if (!piece) return 0;
      c.pieces.push_back(piece);
    }
    c.bounds = Copy(f->Bounds, c.k - 1);
    c.encode = Copy(f->Encode, 2 * c.k);
  }
  for (auto it = g_functions.rbegin(); it != g_functions.rend(); ++it)
    if (Equal(*it, c)) return it->object;
  // The number is needed before Write, which puts it in the object's header or the /Func name.
  c.object = PDFWrite_NewObject();
  g_functions.push_back(std::move(c));
  // `c` has been moved from, so the stored element is used from here on.
  if (!Write(g_functions.back())) {
    Shading_Failed();
    return 0;
  }
  return g_functions.back().object;
}

// Pieces of stitching functions count too, as each is stored in its own right.
int PDFFunctions_Count(void) { return static_cast<int>(g_functions.size()); }

// The stored numbers hold for one document only; kept longer, they would let the next document
// refer to objects it never wrote.
void PDFFunctions_StartDoc(void) { g_functions.clear(); }
