// Images: the image record the image operators fill and the drivers' image operations read, the
// pipeline from data sources through Decode tables to a driver, the DCTDecode and CCITTFaxDecode
// filters with the pass-through of their encoded data, and the screen image cache.
//
// A driver's Image_Begin gets the record, the encoding (0 plain samples, 1 DCT data, 2 CCITT data)
// with ImagePassThrough, and the palette of a one-component image (256 entries {blue, green, red,
// 0}); its result is the row mode: 0 asks for decoded rows through Image_Data, anything else means
// the driver took the encoded data itself (it set Target, and the filters copy into it every
// encoded byte they read while the rows are read).  Image_End gets the header block: 40 bytes the
// driver may fill, then the palette.
#pragma once

#include <cstdint>

#include "psgraph/pscolor.h"
#include "pskernel/psfile.h"
#include "pskernel/psobject.h"

struct PSDict;
struct PSExecFrame;

enum { IMAGE_MAXSOURCES = 4, IMAGE_MAXCOMPONENTS = 4, IMAGE_HEADERSIZE = 40 + 256 * 4 };

// RowConversion bits a driver sets in Image_Begin.  Any nonzero value runs colour rows through the
// Decode tables (samples of 1, 2 or 4 bits are first widened to bytes); IMAGE_CMYKTORGB turns four
// components into three (red first); IMAGE_BGR writes them blue first.  3 gives 24-bit RGB rows.
// The tints of a DeviceN space of several colorants come, with any nonzero value, as RGB (or BGR)
// through the space's tint transform.
enum : uint32_t { IMAGE_DECODETABLES = 1, IMAGE_CMYKTORGB = 2, IMAGE_BGR = 4 };

struct ImageRec {
  uint32_t ImageType;       // 1, 3 or 4; 0 for the operand forms of imagemask
  uint32_t InterleaveType;  // ImageType 3
  uint32_t ImageMask;       // a stencil mask
  uint32_t MaskInvert;      // the mask paints where the sample is 1 (Decode [1 0])
  uint32_t Width, Height, BitsPerComponent;
  uint32_t SourceCount;  // 1, or the component count for MultipleDataSources
  uint32_t SourceSlot[IMAGE_MAXSOURCES];
  uint32_t SourceOwned[IMAGE_MAXSOURCES];  // opened for this image, closed with it
  float ImageMatrix[6];                    // user space to sample space
  ColorSpaceRec ColorSpace;                // copy of the current colour space
  PSObject MaskColor;                      // ImageType 4 colour-key array
  PSFile* Source;                          // the first source's slot
  uint32_t RowConversion;                  // set by the driver's Image_Begin (IMAGE_* bits)
  float Decode[2 * IMAGE_MAXCOMPONENTS];   // always filled
  // Read by the drivers: the component count, the colour keys as integers (MaskColorCount 0: none;
  // n values, one per component, or 2n ranges lo hi).
  uint32_t Components;
  uint32_t MaskColorCount;
  int32_t MaskColorValues[2 * IMAGE_MAXCOMPONENTS];
  // ImageType 3: whether each sample of the image is painted (1) or masked out (0), Width x
  // Height bytes in the image's sample order, made from the MaskDict's samples when the
  // dictionary is parsed and valid until the next image; null: no mask.
  const uint8_t* SampleMask;
  // The same mask at its own resolution, for drivers that draw it finer than the image: MaskWidth
  // x MaskHeight samples in rows of (MaskWidth + 7) / 8 bytes, a bit 1 where the image is painted
  // (Decode applied), MaskMatrix its user space to mask space; valid with SampleMask.
  const uint8_t* MaskBits;
  uint32_t MaskWidth, MaskHeight;
  float MaskMatrix[6];
};

// Module-wide: the file a driver names to receive the encoded bytes, and the CCITT parameters of
// the image being begun ("/K -1/Columns 100/Rows 20"), empty for other data.
struct ImagePassThrough {
  PSFile* Target;
  char Params[160];
};
extern ImagePassThrough Image_PassThrough;

// Fills the record from an image dictionary and opens its sources: 0 or an error id (nothing left
// open on failure).
int Image_ParseDict(const PSDict* dict, ImageRec* image);
// Reads the rows and hands the image to GC.Dev: 0, undefinedresult (a Pattern space), rangecheck
// (more than 8 bits; a component count other than 1, 3 or 4, where DeviceN also takes 2),
// limitcheck (too large).
int PS_Image(ImageRec* image, PSExecFrame* caller);
// Closes the sources the record owns.
void Image_CloseSources(ImageRec* image);
// Palette re-ordering by a Decode pair, for 2^min(bits, 8) entries of 4 bytes.
void Palette_DecodeRange(float d0, float d1, int bits, uint8_t* palette);
void Palette_DecodeIndex(float d0, float d1, int bits, uint8_t* palette);
// The image record of a row bound (width x height x 4 bytes) above which an image is refused.
enum : uint64_t { IMAGE_MAXBYTES = 1ull << 30 };

// ---- Filters ---------------------------------------------------------------------------------

// True for a slot that is a DCTDecode or a CCITTFaxDecode filter.
bool DCT_IsFilter(const PSFile* file);
bool CCITT_IsFilter(const PSFile* file);
// The CCITT parameter text of a filter slot (as Image_PassThrough.Params holds it) relative to the
// image's mask polarity; false when the slot is no CCITT filter.
bool CCITT_ParamText(const PSFile* file, uint32_t maskInvert, char* text, int size);
// A CCITTFaxDecode slot over a source object: its index, or -1 (a source that cannot be bound,
// Columns outside 1..32767 gives -2, no memory -1).
int CCITTFaxDecodeInit(const PSObject* source, int closeSource, int k, int encodedByteAlign, int columns, int rows,
                       int blackIs1);

// ---- Screen image cache ----------------------------------------------------------------------

// The page view's: caching happens only while CachingAllowed is not 0, for pictures inside
// CacheArea (device pixels x0, y0, x1, y1).
extern int CachingAllowed;
extern int CacheArea[4];

// 1 when the index exists (made once from [memory] MaxImageCacheIndex, MaxImageCacheFiles and
// MaxImageCacheSize).
int Imagecache_Init(void);
// .exec2cache: copies the picture from the cache or runs proc and keeps what it drew.  corners are
// the picture's four corners in the page's logical coordinates.  0 or the procedure's error.
int Imagecache_Draw(const char* file, const char* key, const float corners[8], const PSObject* proc,
                    PSExecFrame* frame);
// Inline graphics, in the page's logical coordinates: Restore draws the graphic kept under key at
// the reference point (1) or finds none (0); Put keeps the device pixels of the box (x0, y0) (x1, y1)
// drawn at the reference point (x, y).
int Imagecache_Restore(const char* key, int x, int y);
void Imagecache_Put(const char* key, int x, int y, int x0, int y0, int x1, int y1);
// Statistics and a full reset for tests: the number of entries, and dropping every entry (their
// bitmaps released) and the index (the limits are read again).
int Imagecache_Count(void);
void Imagecache_Reset(void);
// The limits in force (after Imagecache_Init): index bytes, entries, bytes of bitmaps.
void Imagecache_Limits(int* capacity, int* files, long long* bytes);
