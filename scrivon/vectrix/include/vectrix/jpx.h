// vectrix's JPEG 2000 decoding: the data of a JPXDecode image (a JP2 file or a raw J2K
// codestream) decoded with OpenJPEG into 8-bit samples that the EPS carries as hex text.
//
// The data is untrusted: sizes are computed in 64 bits and an image whose samples would pass
// kJPXMaxBytes is refused before it is decoded.  Samples of any precision are scaled to 8 bits
// (signed ones shifted by half their range first), subsampled components are upsampled to the
// image's grid, alpha channels are dropped and sYCC becomes RGB (full range).  Library messages go
// to PS_message ("ERROR: JPXDecode ", "WARNING: JPXDecode ", "INFO: JPXDecode ").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct opj_image;

constexpr uint64_t kJPXMaxBytes = uint64_t{1} << 28;

// The decoded image: width x height pixels of `components` bytes each (1 gray, 3 RGB, 4 CMYK),
// rows top down.
struct JPXImage {
  uint32_t width = 0, height = 0;
  int components = 0;
  std::vector<uint8_t> samples;
};

// Decodes data into *out: 1, or 0 when it is no JPEG 2000 data, does not decode or is too large
// (*out is then empty; the reason went to PS_message).
int JPX_Decode(const uint8_t* data, size_t length, JPXImage* out);

// The conversion step of JPX_Decode over a decoded library image.  1, or 0 (too large, no usable
// component).
int JPX_To_Samples(const opj_image* image, JPXImage* out);
