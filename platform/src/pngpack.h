// The page images' own PNG packer: a deflate stream made for pictures of pages, written by hand.
//
// A page image is mostly flat: whole rows of the page colour, runs of one ink, rows that repeat
// the row above them (rules, stems, the blank between lines).  The packer takes the filtered rows
// (each a filter byte 0 and its samples) as one buffer and looks at two places only: the pixel to
// the left (a run of one colour) and the pixel above (a repeated row or part of one), taking the
// longer match where it reaches 3 bytes and a literal byte elsewhere, Huffman-coded in one block
// with codes made for the page.  It reads every byte about once, where a general deflate searches a
// hash chain for every byte; files come out somewhat larger than zlib's on photographs and about
// as small on text pages.  The result is an ordinary zlib stream that every PNG reader takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// The zlib stream (header, one Huffman-coded block, Adler-32) of `size` bytes at `data`, appended
// to *out.  `pixelBytes` (1 to 4) is the distance to the pixel on the left, `rowBytes` the distance
// to the one above (0 or above 32768: no matches with the row above).  False, with *out as it
// was, when the data takes more than `maxSteps` literals and matches (it does not pack well).
// `check`, when given, is the data's Adler-32 (PNG_Adler32 from 1), found by the caller on the
// way.  Memory running out throws std::bad_alloc, as the vectors do.
bool PNG_PackRows(const uint8_t* data, size_t size, size_t pixelBytes, size_t rowBytes, size_t maxSteps,
                  std::vector<uint8_t>* out, const uint32_t* check = nullptr);

// The Adler-32 check of `size` bytes at `data` continuing `adler` (1 to begin), as zlib's adler32
// computes it, 16 bytes a step.
uint32_t PNG_Adler32(uint32_t adler, const uint8_t* data, size_t size);

// A whole PNG file in memory: signature, IHDR (8-bit samples, colour type 0 for gray, 2 for RGB),
// one IDAT holding `zlib` and IEND.
void PNG_File(uint32_t width, uint32_t height, int colorType, const std::vector<uint8_t>& zlib,
              std::vector<uint8_t>* file);

}  // namespace platform
