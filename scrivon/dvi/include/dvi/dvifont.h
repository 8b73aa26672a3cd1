// The application font pool and the TeX font metrics.
//
// Every font a DVI or XDV page names is one AppFont record of the process-wide pool, made on its
// first registration and kept to the end of the process: the character widths of its TFM file, or
// the packets and widths of its virtual font (VF or OVF), and, once it has been drawn, the
// PostScript font and its matrix.  Metric files are found through the library's file search in
// the formats "ovf", "vf" and "tfm" (DVI_SetMetricSearch replaces it, for tests and tools).
//
// Widths are in units of 2^-16 of the design size; 0 means "no such character", and a character
// that exists with width 0 is stored as 1.  Nothing here is locked: the main thread only.
#pragma once

#include <cstdint>

// One font of a virtual font's own font table.
struct VFFontEntry {
  uint32_t scale;      // the definition's scaled size >> 4: a 16.16 factor of the virtual font's size
  struct AppFont* font;
};

enum {
  APPFONT_POOL_SIZE = 512,
  VF_FONT_COUNT = 128,         // VF font numbers 0..127
  VF_MAX_CODE = 65535,         // codes above this are refused
  VF_MAX_PACKET = 65535,       // a packet is stored with a 16-bit length
  TFM_MAX_CODE = 255,
  DEFAULT_WIDTH = 0x8000,      // half the design size: fonts without metrics
};

struct AppFont {
  char* name;                  // owned; the pool's sort key (plain unsigned byte order)
  float matrix[6];             // the PostScript font's matrix, taken at the first selection
  void* psfont;                // the PostScript font record (opaque here); null until selected
  uint32_t checksum;           // from the metric file; 0 until loaded
  uint32_t designsize;         // 2^-16 pt; 1000 until loaded
  uint32_t* widths;            // 256 widths, or the shared default vector, or null
  uint32_t** width_super;      // codes 256..65535 by code >> 8; [0] is widths; null until needed
  VFFontEntry* vf_fonts;       // 128 entries for a virtual font; null for a real font
  uint8_t** vf_packets;        // 256 packets (u16 big-endian length, then the commands)
  uint8_t*** vf_super;         // packet tables by code >> 8; [0] is vf_packets
  uint32_t native;             // 1: a native font of an XDV file
  // The letters each code's text ligature stands for (4 bytes a code: "fi", "ffl"; empty for
  // codes that are no ligature of letters), from the font's TFM lig/kern program; null when the
  // font has none.  ligatures_read: 1 once the program was looked at.
  char* ligatures;
  uint32_t ligatures_read;
};

// The shared default width vector (256 x DEFAULT_WIDTH).
extern uint32_t AppFont_DefaultWidths[256];

// Allocates the pool (idempotent).  The page view's operator set calls it once.
void Init_AppFontPool(void);
// The record of that name, inserted when new; never null once the pool exists (a full pool logs
// "IPS ERROR: Application Font mapping Pool overfull on: " and gives the pool's first record).
AppFont* AppFont_Lookup(const char* name);
// Logs, looks up, sets the native flag; native fonts get the default widths, others load their
// metrics once.  The checksum and design size of the caller are neither compared nor stored.
AppFont* APP_RegisterFont(const char* name, uint32_t checksum, uint32_t designsize, uint32_t native);
// "ovf", then "vf", then "tfm": the first kind found is loaded; failing that (or nothing found)
// the default widths.  Always 1.
int Load_Font_Metrics(AppFont* font);
// 1 loaded, 0 refused (logged; the record keeps no widths of its own).
int Load_TFM(AppFont* font, const char* path);
// The letters a code of the font stands for when it is a ligature of letters (ff, fi, fl, ffi,
// ffl as TeX's text fonts make them), else null.  A virtual font's are its TFM's, read on first
// need.  Codes above 255 are never ligatures.
const char* AppFont_Ligature(AppFont* font, uint32_t code);
int Load_VF(AppFont* font, const char* path);
// Makes the font current at size device units through the call-out table (dvicalls.h).
void Select_DVI_Font(AppFont* font, float size);

// The packet table and width table of a plane (code >> 8); null when the font has none.
uint8_t** AppFont_Packets(const AppFont* font, uint32_t plane);
const uint32_t* AppFont_Widths(const AppFont* font, uint32_t plane);

// The metric search: (format, name) -> path or null.  Null restores the library's search.
typedef const char* (*DVIMetricSearch)(const char* format, const char* name);
void DVI_SetMetricSearch(DVIMetricSearch search);
// The search every font file a document names goes through (metrics, virtual fonts, bitmaps):
// the search set above, else the library's search on a document's behalf (TNSearchUntrusted),
// which never runs a generator or a download and finds no name that climbs out with "..".
const char* DVI_FindFontFile(const char* format, const char* name);

// For tests and tools: the records in pool order, and forgetting them all (frees what they own;
// documents whose fonts point at the records must be forgotten first).
int AppFontPool_Count(void);
AppFont* AppFontPool_At(int index);
void AppFontPool_Clear(void);
