// A small edit script over the model for tests and fuzz targets: each step an insertion, a
// deletion, a group close, an undo or a redo at positions taken from the script's bytes, with
// views on the buffer.  Edit_CheckBuffer after each step tells whether the model held together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "editor/editor.h"

// Runs the steps of `bytes` on b (which gets two views): true while every step left the buffer
// consistent; false with the fault in *why.
bool Edit_RunScript(PSEditBuffer* b, const uint8_t* bytes, size_t n, std::string* why);
