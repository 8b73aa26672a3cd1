// The TIFF and PNG predictors of the decode parameters of FlateDecode and LZWDecode.
#pragma once

#include "pscodecs/codec.h"

extern "C" {

// Parameters, as the DecodeParms dictionary gives them.
//   predictor        1 none, 2 TIFF predictor 2, 10..15 PNG (each row starts with its PNG
//                    filter type: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth; the value 10..15
//                    only says that PNG rows come; the encoder uses the type predictor - 10,
//                    and for 15 picks the best type for each row);
//   colors           components per pixel, 1..PSC_PREDICTOR_MAX_COLORS;
//   bitsPerComponent 1, 2, 4, 8 or 16 (16-bit components are big-endian);
//   columns          pixels per row, at least 1.
// A row has (bitsPerComponent x colors x columns + 7) / 8 bytes, at most PSC_PREDICTOR_MAX_ROW.
// PNG works on bytes: the left neighbour of a byte lies one pixel, (colors x bitsPerComponent +
// 7) / 8 bytes, before it (0 at the start of the row); the neighbour above is the byte at the
// same place in the previous decoded row (0 for the first row).  TIFF predictor 2 adds each
// component to the component one pixel before it, in its own width (modulo 2^bitsPerComponent).
// Any other value: PSC_ERROR_RANGE.
typedef struct PSC_PredictorParams {
  int predictor;
  int colors;
  int bitsPerComponent;
  int columns;
} PSC_PredictorParams;

enum {
  PSC_PREDICTOR_MAX_COLORS = 256,
  PSC_PREDICTOR_MAX_ROW = 1 << 24
};

// The defaults of a dictionary without the keys: predictor 1, colors 1, 8 bits, 1 column.
PSC_PredictorParams PSC_PredictorDefaults(void);
// PSC_OK or PSC_ERROR_RANGE; the row length through rowBytes when not null.
int PSC_PredictorCheck(const PSC_PredictorParams* params, size_t* rowBytes);

// Decoder: undoes the predictor, row by row.  A PNG row whose type byte is not 0..4 passes
// unchanged.  A last row cut short by the end of the input is decoded as far as it goes.  Init
// leaves the line "INFO: Filter " "Predictor=%d, Cols=%d, Colors=%d, BPC=%d" as its message.
// in and out must not overlap.
typedef struct PSC_PredictorDecode {
  PSCodec head;
  PSC_PredictorParams params;
  size_t rowBytes;
  size_t pixelBytes;  // the PNG left-neighbour distance
  uint8_t* row;       // the row being filled and decoded (allocated by Init)
  uint8_t* previous;  // the previous decoded row
  size_t fill;        // bytes of row received
  size_t emitPos, emitLen;  // the decoded bytes of row still to write
  int wantType;       // a PNG row's type byte comes next
  int type;
  int ended;
} PSC_PredictorDecode;

int PSC_PredictorDecode_Init(PSC_PredictorDecode* codec, const PSC_PredictorParams* params);

// Encoder: applies the predictor (the writer's side of the same parameters).
typedef struct PSC_PredictorEncode {
  PSCodec head;
  PSC_PredictorParams params;
  size_t rowBytes;
  size_t pixelBytes;
  uint8_t* row;       // raw bytes of the row being filled
  uint8_t* previous;  // the previous raw row
  uint8_t* coded;     // the coded row: type byte (PNG) and bytes
  size_t fill;
  size_t emitPos, emitLen;
  int ended;
} PSC_PredictorEncode;

int PSC_PredictorEncode_Init(PSC_PredictorEncode* codec, const PSC_PredictorParams* params);

}  // extern "C"
