// Icon descriptions turned into images.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "Parvex.h"
#include "shell/icons.h"
#include "shell/shell.h"

// Composes an image from a description whose parts are separated by ';'. Get_IconBitmap walks the
// parts from left to right: one starting with '-' changes the image built so far through
// Operation, any other names a file that LayFile lays on top, so their order decides the result.
// Files come in through the replaceable Icon_LoadPart, by default Icon_LoadFile, which recognises
// the format by content. Icon_WritePng saves a finished image with its mask turned into alpha.
bool (*Icon_LoadPart)(const char* kind, const char* name, wxImage& image, std::string& path) = Icon_LoadFile;

namespace {

constexpr size_t kDescriptionBound = 255;  // bytes after the kind prefix
constexpr size_t kCountedBound = 127;      // Get_IconBitmapN
// Counted from the '<', so the '>' must be at index 59 or lower.
constexpr size_t kPrefixBound = 60;        // the prefix's ">" lies within these

bool EndsWithBmp(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  // The cast to unsigned char is needed because tolower is undefined for negative char values,
  // which non-ASCII bytes can be.
  for (char& c : end) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return end == ".bmp";
}

bool SameTextNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// "#rrggbb" or "r,g,b"; numbers that are missing keep the defaults.
void ReadColour(const char* text, int rgb[3]) {
  // Set first, since sscanf writes only the numbers it finds: "#ff80" gives 255, 128 and keeps
  // 109, and "10,20" gives 10, 20, 109.
  rgb[0] = 86, rgb[1] = 93, rgb[2] = 109;
  if (text[0] == '#') {
    unsigned r = 0, g = 0, b = 0;
    int n = sscanf(text + 1, "%02x%02x%02x", &r, &g, &b);
    if (n >= 1) rgb[0] = static_cast<int>(r);
    if (n >= 2) rgb[1] = static_cast<int>(g);
    if (n >= 3) rgb[2] = static_cast<int>(b);
  } else {
    sscanf(text, "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]);
  }
}

// Channel c times factor / 256 (64 bits, toward zero), keeping the low 8 bits.
unsigned char Multiply(unsigned char c, int factor) {
  // A factor of 256 leaves the channel alone and 128 halves it. Larger results wrap: 200 * 512 /
  // 256 = 400 becomes 144.
  int64_t v = static_cast<int64_t>(c) * factor / 256;
  return static_cast<unsigned char>(static_cast<uint64_t>(v) & 0xff);
}

void MultiplyColours(wxImage& image, const int rgb[3]) {
  unsigned char mr = 0, mg = 0, mb = 0;
  bool masked = image.HasMask();
  if (masked) image.GetOrFindMaskColour(&mr, &mg, &mb);
  unsigned char* p = image.GetData();
  size_t n = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
  for (size_t i = 0; i < n; i++, p += 3) {
    // Pixels in the mask colour stay as they are; multiplied, they would no longer match it and
    // would become visible.
    if (masked && p[0] == mr && p[1] == mg && p[2] == mb) continue;
    p[0] = Multiply(p[0], rgb[0]);
    p[1] = Multiply(p[1], rgb[1]);
    p[2] = Multiply(p[2], rgb[2]);
  }
}

void Operation(wxImage& result, const std::string& part, const std::string& description) {
  // part[0] is the '-'. A lone "-" yields 0 and ends in the warning.
  char op = static_cast<char>(toupper(static_cast<unsigned char>(part.size() > 1 ? part[1] : 0)));
  if (op != 'B' && op != 'C' && op != 'M') {
    Shell_Log("WARNING: Unsupported image operation: ", description.c_str(), 4);
    return;
  }
  // An operation that comes before the first loaded file has nothing to work on and is skipped.
  if (!result.IsOk()) return;
  // Two characters are certain here, because an accepted letter must have come from part[1].
  const char* arg = part.c_str() + 2;
  while (*arg == ' ' || *arg == '\t') arg++;
  int rgb[3];
  switch (op) {
    case 'B': {
      // The library's box blur reads past the row or column for a radius as large as the image:
      // the radius stays below the smaller side.
      long radius = strtol(arg, nullptr, 10);
      // For a 16 by 16 image a radius of 40 becomes 15. Text without a number gives 0, which like
      // a negative radius means no blur.
      radius = std::min<long>(radius, std::min(result.GetWidth(), result.GetHeight()) - 1);
      if (radius > 0) result = result.Blur(static_cast<int>(radius));
      break;
    }
    case 'C':
      ReadColour(arg, rgb);
      MultiplyColours(result, rgb);
      break;
    case 'M':
      ReadColour(arg, rgb);
      // Only marks this colour as transparent; the pixels themselves do not change.
      result.SetMaskColour(static_cast<unsigned char>(rgb[0] & 0xff), static_cast<unsigned char>(rgb[1] & 0xff),
                           static_cast<unsigned char>(rgb[2] & 0xff));
      break;
  }
}

void AddHandlers() {
  // The lookup prevents registering a handler twice when this runs again. wxImage takes ownership
  // of the new object.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP)) wxImage::AddHandler(new wxBMPHandler);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
}

// Alpha to a mask at 127 as the library does it (the first unused colour from 1,0,0 on), with a
// plain search in place of its colour histogram for the small images icons are.
void AlphaToMask(wxImage& image) {
  constexpr int kSmall = 4096;
  // kSmall is the pixel count of a 64 by 64 image; anything larger is left to the library's own
  // search.
  int n = image.GetWidth() * image.GetHeight();
  if (n > kSmall) {
    image.ConvertAlphaToMask(127);
    return;
  }
  const unsigned char* p = image.GetData();
  auto used = [&](unsigned char r, unsigned char g, unsigned char b) {
    for (int i = 0; i < n; i++)
      if (p[3 * i] == r && p[3 * i + 1] == g && p[3 * i + 2] == b) return true;
    return false;
  };
  unsigned char r = 1, g = 0, b = 0;
  // Red runs fastest, up to 254, then green and blue. An image of n pixels holds at most n
  // colours, so at most n + 1 candidates are tried.
  while (used(r, g, b)) {
    if (++r >= 255) {
      r = 0;
      if (++g >= 255) {
        g = 0;
        if (++b >= 255) return;  // every colour in use: cannot be in an image this small
      }
    }
  }
  // Pixels with alpha below 127 take the free colour and become masked, the rest turn opaque, and
  // the alpha channel goes. An unused colour is needed so that no visible pixel vanishes.
  image.ConvertAlphaToMask(r, g, b, 127);
}

void LayFile(wxImage& result, const std::string& name, const std::string& kind) {
  wxImage image;
  std::string path;
  // A file that cannot be loaded is left out, and the description goes on with its next part.
  if (!Icon_LoadPart(kind.c_str(), name.c_str(), image, path) || !image.IsOk()) return;
  // Bitmap files have their light grey 192,192,192 treated as transparent, judged by the path's
  // ending.
  if (EndsWithBmp(path)) image.SetMaskColour(192, 192, 192);
  if (!result.IsOk()) {
    result = image;
    int h = result.GetHeight();
    // Squeezes a wide menu icon to a square, for example 32 by 16 to 16 by 16. This happens only
    // to the first layer, which also fixes the size of the whole image.
    if (SameTextNoCase(kind, "MenuIcon") && result.GetWidth() > h) result.Rescale(h, h, wxIMAGE_QUALITY_HIGH);
    return;
  }
  // Both layers are brought from alpha to a mask, so that Paste can leave out the upper layer's
  // transparent pixels.
  if (result.HasAlpha()) AlphaToMask(result);
  if (image.HasAlpha()) AlphaToMask(image);
  // The mask is off only during the paste. Switching it on again brings back the stored mask
  // colour, so masked areas the upper layer does not cover stay transparent.
  result.SetMask(false);
  result.Paste(image, 0, 0);
  result.SetMask(true);
}

}  // namespace

bool Icon_ReadImageFile(const char* path, wxImage& image) {
  // The file is read once into memory; its first bytes say which of the three readers takes it.
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  std::string data;
  char buffer[16384];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) data.append(buffer, n);
  fclose(f);
  const auto* magic = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  wxBitmapType type;
  // The content decides, not the file name, so a PNG named .bmp is still read as PNG.
  if (n >= 8 && !memcmp(magic, "\x89PNG\r\n\x1a\n", 8)) {
    type = wxBITMAP_TYPE_PNG;
  } else if (n >= 2 && magic[0] == 'B' && magic[1] == 'M') {
    type = wxBITMAP_TYPE_BMP;
  } else if (n >= 3 && magic[0] == 0xff && magic[1] == 0xd8 && magic[2] == 0xff) {
    type = wxBITMAP_TYPE_JPEG;
  } else {
    return false;
  }
  AddHandlers();
  // Silences wxWidgets' log messages while it is in scope; a broken file shows only in the return
  // value.
  wxLogNull quiet;
  wxMemoryInputStream stream(data.data(), data.size());
  return image.LoadFile(stream, type) && image.IsOk();
}

bool Icon_LoadFile(const char* kind, const char* name, wxImage& image, std::string& path) {
  // A name starting with a slash or backslash, or with ':' as its second character as in
  // "C:\a.png", skips the search. Testing name[0] first keeps an empty name from being read past
  // its end.
  bool absolute = name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':');
  if (absolute) {
    path = name;
  } else {
    const char* found = TNSearch(kind, name);
    // A null or empty result, or one that begins with '[', counts as not found.
    if (!found || !found[0] || found[0] == '[') return false;
    path = found;
  }
  return Icon_ReadImageFile(path.c_str(), image);
}

void Get_IconBitmap(wxImage& result, const char* kind, const char* description) {
  // Cleared first, so a null description or one whose files all fail leaves an invalid image and
  // not the caller's old one.
  result = wxImage();
  if (!description) return;
  std::string searchKind = kind ? kind : "";
  const char* text = description;
  if (text[0] == '<') {
    // "<MenuIcon>open.png" searches for open.png under MenuIcon in place of kind. If no '>' is
    // near enough, the '<' stays part of the first name.
    const char* close = static_cast<const char*>(memchr(text, '>', strnlen(text, kPrefixBound)));
    if (close) {
      searchKind.assign(text + 1, close);
      text = close + 1;
    }
  }
  // Longer descriptions are cut here, which can shorten the last part.
  std::string proper(text, strnlen(text, kDescriptionBound));
  size_t start = 0;
  while (start <= proper.size()) {
    size_t end = proper.find(';', start);
    if (end == std::string::npos) end = proper.size();
    std::string part = proper.substr(start, end - start);
    // An empty part ends the work: in "a.png;;-B 2" the blur is never reached. A trailing ';'
    // stops here as well.
    if (part.empty()) break;
    if (part[0] == '-') {
      Operation(result, part, proper);
    } else {
      LayFile(result, part, searchKind);
    }
    start = end + 1;
  }
}

void Get_IconBitmapN(wxImage& result, const char* kind, const char* bytes, size_t count) {
  // For text that need not end in a zero: at most kCountedBound bytes are copied, and null gives
  // an empty description. A zero byte inside the range ends the text, since it is passed on as a C
  // string.
  std::string text(bytes ? bytes : "", bytes ? std::min(count, kCountedBound) : 0);
  Get_IconBitmap(result, kind, text.c_str());
}

bool Icon_WritePng(const wxImage& image, const char* path) {
  if (!image.IsOk()) return false;
  AddHandlers();
  // wxImage objects share their data when assigned, so a real copy keeps the caller's image
  // unchanged.
  wxImage out = image.Copy();
  if (out.HasMask()) {
    unsigned char mr = 0, mg = 0, mb = 0;
    out.GetOrFindMaskColour(&mr, &mg, &mb);
    if (!out.HasAlpha()) {
      out.InitAlpha();  // masked pixels become transparent, the mask goes
    } else {
      // InitAlpha must not be called on an image that already has alpha. Here only the pixels in
      // the mask colour are made transparent, and all others keep their alpha.
      for (int y = 0; y < out.GetHeight(); y++)
        for (int x = 0; x < out.GetWidth(); x++)
          if (out.GetRed(x, y) == mr && out.GetGreen(x, y) == mg && out.GetBlue(x, y) == mb) out.SetAlpha(x, y, 0);
      out.SetMask(false);
    }
  }
  wxLogNull quiet;
  return out.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}
