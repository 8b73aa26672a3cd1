// The writers' interned names and small helpers over reader values (private to vectrix).
#pragma once

#include <cstdint>

#include "pdfreader/pdfreader.h"
#include "pskernel/pskernel.h"

struct VectrixNames {
  uint32_t ColorSpace, XObject, Font, ICCBased, N, Do, BI, ID, EI, Image, Form, Subtype, F, Filter,
      W, Width, H, Height, BPC, BitsPerComponent, CS, IM, ImageMask, DP, DecodeParms, AHx,
      ASCIIHexDecode, A85, ASCII85Decode, Fl, FlateDecode, JPXDecode, G, DeviceGray, I, Indexed,
      RGB, DeviceRGB, CMYK, DeviceCMYK, ExtGState, Shading, Pattern, BaseFont, FontDescriptor,
      FontFile, FontFile2, FontFile3, Length1, Length2, Length3, Type0, Type3, Encoding,
      BaseEncoding, Differences, DescendantFonts, ToUnicode, Name, endstream, open_array,
      close_array, open_dict, close_dict, true_, false_, null_;
};
extern VectrixNames VN;

inline bool V_IsInt(const PSObject& o) { return PS_type(&o) == PS_INTEGER; }
inline bool V_IsDict(const PSObject& o) { return PS_type(&o) == PS_DICT && o.value.dict; }
inline bool V_IsArray(const PSObject& o) { return PS_type(&o) == PS_ARRAY || PS_type(&o) == PS_PACKEDARRAY; }
inline bool V_IsName(const PSObject& o) { return PS_type(&o) == PS_NAME; }
inline bool V_IsExecName(const PSObject& o) { return PS_type(&o) == PS_NAME && (o.tag & PS_EXEC); }
// The entry under key without loading it, or null.
PSObject* V_Lookup(PSDict* d, uint32_t key);
// The loaded value under key (null object when absent or not loadable; no message).
PSObject V_Get(PSDict* d, uint32_t key);

// The PDF file's read position, put back when the scope ends (every read of stream data moves the
// one file slot that a content stream may still be reading through its filters).
class V_FileMark {
 public:
  V_FileMark();
  ~V_FileMark();
  V_FileMark(const V_FileMark&) = delete;
  V_FileMark& operator=(const V_FileMark&) = delete;

 private:
  long position_;
};

// Writes bytes as upper-case hex digits, a line end after every `per_line` bytes (counting on
// from *column, which is kept).
void V_WriteHex(const uint8_t* bytes, size_t n, int per_line, int* column);
// Reads n raw bytes of the PDF file from position into a buffer (false when the file is short).
bool V_ReadRaw(long position, size_t n, uint8_t* out);
