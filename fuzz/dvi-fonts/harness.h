// What the DVI fuzz targets share: a quiet font pool whose metric search knows one TFM of the
// scratch folder ("tst10") and the input itself under the name "self", and files in that folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct DVI_Document;

namespace dvifuzz {

// Silences messages, empties the pool and the documents, and installs the metric search.
void Start();
// Writes the bytes into the scratch folder under name; the path.
std::string Write(const std::string& name, const uint8_t* data, size_t size);
// Open_DVI, with the process's folder put back afterwards (opening makes the document's current).
DVI_Document* Open(const std::string& path);
// Interprets every page of the document (at most 32) into the recording table with a null sink.
void DrawAll(DVI_Document* doc);

}  // namespace dvifuzz
