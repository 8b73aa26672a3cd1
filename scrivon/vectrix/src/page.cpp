// One page: its resources as definitions in the dictionary Resources, its fonts as calls of the
// ProcSet's font procedures (Type 1 programs embedded), then its contents.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "names.h"
#include "vectrix/truetype.h"
#include "vectrix/vectrix.h"

namespace {

// Loads the value under key of a resource dictionary, reporting a failure as the reader does.
bool FetchResource(PSDict* d, uint32_t key, PSObject* out) {
  // A missing key is no error and stays silent; only a present value that fails to load is
  // reported.
  if (!V_Lookup(d, key)) return false;
  if (!Fetch_Ref(d, key, out)) {
    PS_message("ERROR: Can't fetch object: ", PS_namestring(key));
    return false;
  }
  return true;
}

// Copies n bytes of the font file, CR and CR LF as LF.
void CopyClearText(const uint8_t* bytes, long n) {
  std::string out;
  bool cr = false;
  for (long i = 0; i < n; i++) {
    int c = bytes[i];
    if (c == '\r') {
      out += '\n';
      // Remembers that the last byte was CR, so that only an LF directly after it is dropped: CR
      // CR LF gives two line ends, not three.
      cr = true;
      continue;
    }
    if (!(c == '\n' && cr)) out += static_cast<char>(c);
    cr = false;
  }
  Vectrix_WriteBytes(out.data(), out.size());
}

int EmbedType1(PSDict* file) {
  PSObject* at = V_Lookup(file, PDFRead_Names.stream);
  PSObject l1 = V_Get(file, VN.Length1), l2 = V_Get(file, VN.Length2), l3 = V_Get(file, VN.Length3);
  // Everything that can refuse the font is tested before the first write, so a return of 0 leaves
  // the output untouched and the caller can still name a substitute.
  if (!at || !V_IsInt(*at) || !V_IsInt(l1) || !V_IsInt(l2) || !V_IsInt(l3)) return 0;
  V_FileMark mark;
  std::vector<int> filters;
  PSFile* f = Open_PDF_Stream(file, filters);
  if (!f) return 0;
  // The parts are cut to what the stream holds.
  std::vector<uint8_t> data;
  uint8_t chunk[4096];
  // The whole stream is decoded into memory first, because the three lengths can only be checked
  // against the number of bytes it really yields.
  for (int n; (n = PS_read(f, chunk, sizeof chunk)) > 0;) data.insert(data.end(), chunk, chunk + n);
  PDFRead_CloseFilters(filters);
  const long total = static_cast<long>(data.size());
  // Each part gets at most what the parts before it left. With 1000 bytes and lengths 700, 500 and
  // 500, the parts are 700, 300 and 0, so the three never reach past the data.
  long n1 = std::clamp<long>(l1.value.i, 0, total);
  long n2 = std::clamp<long>(l2.value.i, 0, total - n1);
  long n3 = std::clamp<long>(l3.value.i, 0, total - n1 - n2);
  Vectrix_Write("SaveStacks\n");
  CopyClearText(data.data(), n1);
  Vectrix_Write("\n");
  int column = 0;
  V_WriteHex(data.data() + n1, static_cast<size_t>(n2), 32, &column);
  // A column other than zero means the last hex line is still open.
  if (column) Vectrix_Write("\n");
  // With no trailer in the data, one is made of zeros and cleartomark, which an eexec section
  // needs behind it to end properly.
  if (n3 < 1 || l3.value.i < 1) {
    for (int i = 0; i < 8; i++) Vectrix_Write("\n0000000000000000000000000000000000000000000000000000000000000000");
    Vectrix_Write("\ncleartomark\n");
  } else {
    // The trailer is text (zeros and cleartomark); other bytes have no place in the file.
    std::string out;
    for (long i = 0; i < n3; i++) {
      unsigned char c = data[static_cast<size_t>(n1 + n2 + i)];
      if ((c >= 32 && c <= 126) || c == '\n' || c == '\t') out += static_cast<char>(c);
      else if (c == '\r') out += '\n';
    }
    Vectrix_WriteBytes(out.data(), out.size());
    Vectrix_Write("\n");
  }
  Vectrix_Write("RestoreStacks\n");
  return 1;
}

}  // namespace

// The first of the three keys that is present decides. A FontFile that is not a dictionary gives 0
// and the later keys are not tried. The name is handed on for TrueType and CFF programs, while a
// Type 1 program is copied with the name it defines itself. Write_Font_Resource takes 0 as not
// embedded.
int Embed_Font_Program(PSDict* font, const char* name) {
  PSObject descriptor = V_Get(font, VN.FontDescriptor);
  if (!V_IsDict(descriptor)) return 0;
  PSDict* fd = descriptor.value.dict;
  if (V_Lookup(fd, VN.FontFile)) {
    PSObject file = V_Get(fd, VN.FontFile);
    return V_IsDict(file) ? EmbedType1(file.value.dict) : 0;
  }
  if (V_Lookup(fd, VN.FontFile2)) {
    PSObject file = V_Get(fd, VN.FontFile2);
    return V_IsDict(file) ? Embed_FontFile2(font, file.value.dict, name) : 0;
  }
  if (V_Lookup(fd, VN.FontFile3)) {
    PSObject file = V_Get(fd, VN.FontFile3);
    return V_IsDict(file) ? Vectrix_EmbedCFF(font, file.value.dict, name) : 0;
  }
  return 0;
}

// Writes the last two operands of a MakeFont line: the base encoding as a name or null, then the
// array of differences. A named encoding gives its name and [], and a font without a usable
// Encoding gives null [].
void Write_Encoding(PSDict* font) {
  PSObject e = V_Get(font, VN.Encoding);
  if (V_IsName(e)) {
    Vectrix_WriteName(e.value.u, true);
    Vectrix_Write(" []");
    return;
  }
  if (!V_IsDict(e)) {
    Vectrix_Write("null []");
    return;
  }
  PSObject base = V_Get(e.value.dict, VN.BaseEncoding);
  PSObject differences = V_Get(e.value.dict, VN.Differences);
  if (V_IsName(base)) Vectrix_WriteName(base.value.u, true);
  else Vectrix_Write("null");
  if (!V_IsArray(differences)) {
    Vectrix_Write(" []");
    return;
  }
  Vectrix_Write(" [\n");
  // Numbers and names keep their order, because a number sets the code for the names that follow
  // it: 39 and quotesingle come out as 39/quotesingle. An element that cannot be fetched is left
  // out.
  for (int i = 0; i < differences.length; i++) {
    PSObject x{};
    if (!Fetch_ArrayElement(&differences, i, &x)) continue;
    if (V_IsInt(x)) {
      Vectrix_Printf(" %d", x.value.i);
    } else if (V_IsName(x)) {
      Vectrix_WriteName(x.value.u, true);
    } else {
      PS_message("WARNING: Wrong Type in encoding dict", nullptr);
    }
  }
  Vectrix_Write("\n]");
}

void Write_Font_Resource(PSDict* fonts) {
  // The count is an upper bound, since fonts skipped below leave their places unused.
  Vectrix_Printf("%d dict begin\n", fonts->count);
  for (int i = 0; i < fonts->count; i++) {
    uint32_t k = fonts->entries[i].key;
    PSObject font{};
    if (!Fetch_Ref(fonts, k, &font) || !V_IsDict(font)) {
      PS_message("WARNING: Can't get font: ", Vectrix_CommentName(k));
      continue;
    }
    PSDict* f = font.value.dict;
    PSObject subtype = V_Get(f, VN.Subtype);
    if (!V_IsName(subtype)) {
      PS_message("WARNING: Skip embedding unknown type font: ", Vectrix_CommentName(k));
      continue;
    }
    // Ties the resource key to a font defined just before: key F1 and font name Foo give /F1 /Foo
    // null [] MakeFont. The null and [] stand where Write_Encoding would put an encoding.
    auto make_font_line = [&](uint32_t font_name) {
      Vectrix_Write("  ");
      Vectrix_WriteName(k, true);
      Vectrix_Write(" ");
      Vectrix_WriteName(font_name, true);
      Vectrix_Write(" null [] MakeFont\n");
    };
    if (subtype.value.u == VN.Type3) {
      if (!V_Lookup(f, VN.Name)) {
        PS_message("WARNING: Adding font name into T3 font: ", Vectrix_CommentName(k));
        PSObject n = PS_makename(k, 0);
        // This changes the loaded dictionary itself, and must come before Write_PS_Value so that
        // the added name is written with the font.
        PS_def(f, VN.Name, &n);
      }
      Write_PS_Value(&font, 0);
      Vectrix_Write(" MakeT3Font\n");
      make_font_line(k);
    } else if (subtype.value.u == VN.Type0) {
      PSObject descendants = V_Get(f, VN.DescendantFonts);
      if (!V_IsArray(descendants)) {
        PS_message("WARNING: Skip embedding Composite font without Descendants: ", Vectrix_CommentName(k));
        continue;
      }
      // The descendant must be defined before the Type 0 dictionary is written, since that
      // dictionary looks it up with findfont under the fixed name DescendantFont.
      for (int j = 0; j < descendants.length; j++) {
        PSObject d{};
        if (Fetch_ArrayElement(&descendants, j, &d) && V_IsDict(d)) {
          if (!Embed_Font_Program(d.value.dict, "DescendantFont")) PS_message("ERROR: Can't embed Descendant font", nullptr);
        } else {
          PS_message("WARNING: Skip invalid type descendant font: ", Vectrix_CommentName(k));
        }
      }
      Vectrix_Printf("%d dict begin\n", f->count + 1);
      for (int j = 0; j < f->count; j++) {
        uint32_t key = f->entries[j].key;
        // ToUnicode only serves to get text back out of a document and has no part in showing
        // glyphs.
        if (key == VN.ToUnicode) continue;
        Vectrix_WriteName(key, true);
        Vectrix_Write(" ");
        if (key == VN.DescendantFonts) {
          Vectrix_Write("[ /DescendantFont findfont ] def\n");
          continue;
        }
        PSObject v{};
        // After a failed fetch v is reset to an empty object, so that the key just written still
        // gets a value before its def.
        if (!Fetch_Ref(f, key, &v)) v = PSObject{};
        Write_PS_Value(&v, key);
        Vectrix_Write(" def\n");
      }
      Vectrix_Write("currentdict end MakeT0Font\n");
      PSObject base = V_Get(f, VN.BaseFont);
      // The font goes by its BaseFont, or by the resource key if it has none.
      make_font_line(V_IsName(base) ? base.value.u : k);
    } else {
      PSObject base = V_Get(f, VN.BaseFont);
      if (!V_IsName(base)) {
        PS_message("WARNING: Missed or invalid type name of font: ", Vectrix_CommentName(k));
        continue;
      }
      std::string name = PS_namestring(base.value.u);
      // When nothing was embedded, ABCDEF+Arial,Bold turns into Arial-Bold. When a program was
      // embedded the name stays whole, tag included, because that is the name passed along for its
      // definition.
      if (!Embed_Font_Program(f, name.c_str())) {
        // The reader's own font stands in: the subset tag goes, a style after ',' joins with '-'.
        if (name.size() >= 8 && name[6] == '+') name.erase(0, 7);
        size_t comma = name.find(',');
        if (comma != std::string::npos) name[comma] = '-';
      }
      Vectrix_Write("  ");
      Vectrix_WriteName(k, true);
      Vectrix_Write(" ");
      Vectrix_WriteName(PS_namen(name.data(), name.size(), 1), true);
      Vectrix_Write(" ");
      Write_Encoding(f);
      Vectrix_Write(" MakeFont\n");
    }
  }
  Vectrix_Write(" currentdict end\n");
}

void Write_Page_Resources(PSDict* resources) {
  // Five places: the four categories of the loop and Font. Resources is begun on top of the
  // ProcSet, so the definitions land in it while the ProcSet's procedures stay reachable; the "end
  // end" below takes both off again.
  Vectrix_Write("/Resources 5 dict def\n/PDF /ProcSet findresource begin Resources begin\n");
  for (uint32_t category : {VN.ExtGState, VN.ColorSpace, VN.Shading, VN.Pattern}) {
    PSObject v{};
    if (!FetchResource(resources, category, &v)) continue;
    Vectrix_Printf("%% Page Resource `%s'\n", PS_namestring(category));
    if (V_IsDict(v)) {
      Vectrix_Printf("/%s \n", PS_namestring(category));
      Write_PS_Value(&v, category);
      Vectrix_Write(" def\n");
    } else {
      PS_message("WARNING: Wrong Type of resource: ", PS_namestring(category));
    }
  }
  PSObject fonts{};
  // Fonts are kept out of the loop above because they are written as calls that build fonts, not
  // as plain values.
  if (FetchResource(resources, VN.Font, &fonts)) {
    if (V_IsDict(fonts)) {
      Vectrix_Write("/Font ");
      Write_Font_Resource(fonts.value.dict);
      Vectrix_Write(" def\n");
    } else {
      PS_message("WARNING: Wrong Type of `Font' in resource dict", nullptr);
    }
  }
  Vectrix_Write("end end\n");
}

// The index counts from 0. The result is 0 only when the page object itself cannot be had; missing
// resources give a warning, and a page without Contents still returns 1.
int Write_Page(int index) {
  if (index < 0 || static_cast<size_t>(index) >= PDFR.page_list.size()) return 0;
  PSObject page{};
  if (!PDFRead_Resolve(&PDFR.page_list[static_cast<size_t>(index)], &page)) {
    PS_message("WARNING: Can't load indirect object ", nullptr);
    return 0;
  }
  if (!V_IsDict(page)) {
    PS_message("WARNING: Wrong type of page object", nullptr);
    return 0;
  }
  // The resources: the page's own, else the nearest ancestor's (the walk ends at a loop).
  PSDict* xobjects = nullptr;
  PSDict* found = nullptr;
  std::vector<PSDict*> seen;
  for (PSDict* node = page.value.dict; node && !found && seen.size() < 1024;) {
    // A Parent chain that leads back to a node already visited would never end without this test;
    // the limit of 1024 nodes bounds the walk as well.
    if (std::find(seen.begin(), seen.end(), node) != seen.end()) break;
    seen.push_back(node);
    PSObject r = V_Get(node, PDFRead_Names.Resources);
    // A Resources entry that is not a dictionary counts as absent, and the search goes on to the
    // parent.
    if (V_IsDict(r)) {
      found = r.value.dict;
      break;
    }
    PSObject parent = V_Get(node, PDFRead_Names.Parent);
    node = V_IsDict(parent) ? parent.value.dict : nullptr;
  }
  if (found) {
    Write_Page_Resources(found);
    // XObjects are not written with the other resources; the dictionary goes to
    // Write_Page_Contents along with the contents.
    PSObject x = V_Get(found, VN.XObject);
    if (V_IsDict(x)) xobjects = x.value.dict;
  } else {
    PS_message("WARNING: Page has no resources dictionary", nullptr);
  }
  // Without Contents the resources have been written, but no BeginPage and EndPage pair follows.
  if (!V_Lookup(page.value.dict, PDFRead_Names.Contents)) return 1;
  PSObject contents = V_Get(page.value.dict, PDFRead_Names.Contents);
  // Write_Page_Resources has closed its own begin of the ProcSet, so it is begun again here and
  // closed by the end after EndPage.
  Vectrix_Write("/PDF /ProcSet findresource begin\n1 BeginPage\n");
  Write_Page_Contents(&contents, xobjects);
  Vectrix_Write("EndPage\nend\n");
  return 1;
}
