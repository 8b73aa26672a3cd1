// What the DVI fuzz targets share: a quiet font pool whose metric search knows one TFM of the
// scratch folder ("tst10") and the input itself under the name "self", and files in that folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dvifuzz {

// Silences messages, empties the pool and the documents, and installs the metric search.
void Start();
// Writes the bytes into the scratch folder under name; the path.
std::string Write(const std::string& name, const uint8_t* data, size_t size);
// Interprets every page of the document (at most 32) into the recording table with a null sink.
void DrawAll(struct DVI_Document* doc);

}  // namespace dvifuzz
