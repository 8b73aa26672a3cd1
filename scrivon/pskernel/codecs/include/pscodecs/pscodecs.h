// All byte codecs of the interpreter's filters and encrypted streams.
#pragma once

#include "pscodecs/ascii85.h"
#include "pscodecs/asciihex.h"
#include "pscodecs/codec.h"
#include "pscodecs/eexec.h"
#include "pscodecs/flate.h"
#include "pscodecs/lzw.h"
#include "pscodecs/pfb.h"
#include "pscodecs/predictor.h"
#include "pscodecs/runlength.h"
#include "pscodecs/subfile.h"
