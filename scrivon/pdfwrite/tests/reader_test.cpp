// The PDF reader against files other programs wrote (pdfTeX with object streams and a
// cross-reference stream, Ghostscript, qpdf's QDF form, a hand-appended incremental update): its
// table and objects agree with qpdf's.  Then damaged and hostile files, each of which must end in
// a clear error or a usable file, quickly.
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <zlib.h>

#include "pdftest.h"
#include "pdfwrite/cos.h"
#include "pdfwrite/pdfimport.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfreader.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

// Returns what the command writes to standard output; standard error goes to the test's own unless
// the command redirects it. *status receives pclose's raw wait status, not an exit code, and stays
// untouched when popen fails, which also gives an empty string.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  // A count of 0 ends the loop at end of output or on a read error. Appending by count keeps zero
  // bytes.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// Replaces any file already at path. It returns void because ASSERT_TRUE leaves by a plain return,
// which a function with a value could not compile.
void Write(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// ---- The reader's values in qpdf's written form ------------------------------------------------

std::string NameText(uint32_t id) {
  std::string out = "/";
  for (const char* p = PS_namestring(id); *p; p++) {
    // Without the cast a byte above 127 could be negative where char is signed, and would print as
    // more than two hex digits.
    unsigned char c = static_cast<unsigned char>(*p);
    // Everything outside 33 to 126 is escaped, and so are the PDF delimiters, '#' and '%'. A name
    // held as "A B" becomes /A#20B, and "x/y" becomes /x#2fy, with lower-case digits.
    if (c < 33 || c > 126 || strchr("#()<>[]{}/%", c)) {
      char hex[4];
      snprintf(hex, sizeof hex, "#%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One byte outside 32 to 126 puts the whole string into hexadecimal: the bytes 'a', 10 give
// <610a>. Otherwise it stays literal, with a backslash before parentheses and backslashes, so a(b
// gives (a\(b).
std::string StringText(const PSObject& s) {
  bool binary = false;
  for (int i = 0; i < s.length; i++)
    if (s.value.bytes[i] < 32 || s.value.bytes[i] > 126) binary = true;
  std::string out;
  if (binary) {
    out = "<";
    for (int i = 0; i < s.length; i++) {
      char hex[3];
      snprintf(hex, sizeof hex, "%02x", s.value.bytes[i]);
      out += hex;
    }
    return out + ">";
  }
  out = "(";
  for (int i = 0; i < s.length; i++) {
    char c = static_cast<char>(s.value.bytes[i]);
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// Writes a value recursively through arrays and dictionaries. References are printed, not
// followed, so a page and the parent that lists it cannot send this round in circles.
std::string Text(const PSObject& o) {
  switch (PS_type(&o)) {
    case PS_NULL: return "null";
    case PS_BOOLEAN: return o.value.i ? "true" : "false";
    case PS_INTEGER: return std::to_string(o.value.i);
    case PS_REAL: {
      char t[32];
      snprintf(t, sizeof t, "%.6g", o.value.r);
      return t;
    }
    case PS_NAME: return NameText(o.value.u);
    case PS_STRING: return StringText(o);
    case PS_ARRAY: {
      // The loop below would give "[ ]", which SameText counts as two tokens; this form is one.
      if (!o.length) return "[]";
      std::string out = "[";
      for (int i = 0; i < o.length; i++) out += " " + Text(o.value.elements[i]);
      return out + " ]";
    }
    case PS_DICT: {
      // SameText compares by position, so the entries need a fixed order. The map sorts them by
      // written name, whatever order the dictionary holds them in.
      std::map<std::string, std::string> entries;
      for (int i = 0; i < o.value.dict->count; i++) {
        const PSDictEntry& e = o.value.dict->entries[i];
        // This entry is how the reader marks a dictionary as belonging to a stream. It is no part
        // of the dictionary as written in the file, so it would spoil the comparison.
        if (e.key == PDFRead_Names.stream) continue;
        entries[NameText(e.key)] = Text(e.value);
      }
      if (entries.empty()) return "<< >>";
      std::string out = "<<";
      for (auto& [k, v] : entries) out += " " + k + " " + v;
      return out + " >>";
    }
    default:
      // A reference keeps its object number in value.u and its generation in length, so object 12
      // of generation 0 prints as "12 0 R".
      if (o.tag == PDF_REF) return std::to_string(o.value.u) + " " + std::to_string(o.length) + " R";
      return "?";
  }
}

// Splits at white space only, without regard to PDF syntax. A string with blanks becomes several
// tokens, and the number of blanks between them is lost.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) i++;
    size_t j = i;
    while (j < text.size() && !isspace(static_cast<unsigned char>(text[j]))) j++;
    // The token is empty only when trailing white space ran to the end of the text.
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Token by token; numbers within float precision.
bool SameText(const std::string& a, const std::string& b) {
  // Equal counts are needed first, since the loop indexes both lists together.
  auto ta = Tokens(a), tb = Tokens(b);
  if (ta.size() != tb.size()) return false;
  for (size_t i = 0; i < ta.size(); i++) {
    if (ta[i] == tb[i]) continue;
    char *ea = nullptr, *eb = nullptr;
    double x = strtod(ta[i].c_str(), &ea), y = strtod(tb[i].c_str(), &eb);
    // Both tokens must be numbers to their last character; a leftover such as the R of a reference
    // or a bracket makes the difference final.
    if (*ea || *eb || ea == ta[i].c_str()) return false;
    // The tolerance is relative above 1 and absolute below: 0.0595 for 595.276, but 0.0001 for
    // 0.5. It absorbs the reader's float values and the six digits Text prints.
    if (std::fabs(x - y) > 1e-4 * std::max(1.0, std::fabs(y))) return false;
  }
  return true;
}

// ---- Fixtures ------------------------------------------------------------------------------------

// The fixtures, each made on first use (every test runs in a process of its own).
struct Fixtures {
  std::string dir;
  Fixtures() {
    dir = pdftest::ScratchDir() + "/reader";
    mkdir(dir.c_str(), 0755);
  }
  // An empty member means the file is not made yet. The tool's exit status is not looked at, so a
  // failed run shows up when a test opens the path.
  const std::string& Pdftex() {
    if (pdftex.empty()) {
      Write(dir + "/doc.tex",
            "\\pdfoutput=1 \\pdfobjcompresslevel=2 \\pdfminorversion=5 \\pdfcompresslevel=9\n"
            "Hello reader world. \\vfill\\eject Page two text. \\bye\n");
      Shell("cd " + dir + " && pdftex -interaction=batchmode doc.tex >/dev/null 2>&1");
      pdftex = dir + "/doc.pdf";
    }
    return pdftex;
  }
  const std::string& Gs() {
    if (gs.empty()) {
      Write(dir + "/gs.ps", "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Ghostscript page) show\n"
                            "0 0 1 setrgbcolor 72 72 200 100 rectfill showpage\n");
      gs = dir + "/gs.pdf";
      Shell("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" + gs + " " + dir + "/gs.ps");
    }
    return gs;
  }
  // qpdf's QDF form of the pdfTeX file (a classic table) with a new version of its Info
  // dictionary appended in a section whose /Prev is the old one.
  const std::string& Update() {
    // The steps below need the pdfTeX file, which Pdftex() makes if no test has asked for it yet.
    // They also set info.
    if (!update.empty()) return update;
    std::string qdf = dir + "/doc-qdf.pdf";
    Shell("qpdf --qdf --object-streams=disable " + Pdftex() + " " + qdf);
    std::string old = pdftest::ReadFile(qdf);
    std::string trailer = Shell("qpdf --show-object=trailer " + qdf);
    std::smatch m;
    std::regex info_re("/Info (\\d+) 0 R"), root_re("/Root (\\d+) 0 R"), size_re("/Size (\\d+)"),
        start_re("startxref\\s+(\\d+)");
    // Only the last 200 bytes are searched, so that the offset found is the one at the end of the
    // file. The test on the size keeps the unsigned subtraction from wrapping on a shorter file.
    std::string last = old.substr(old.size() > 200 ? old.size() - 200 : 0);
    if (std::regex_search(trailer, m, info_re)) info = std::stoi(m[1]);
    std::string r = std::regex_search(trailer, m, root_re) ? m[1].str() : "0";
    std::string sz = std::regex_search(trailer, m, size_re) ? m[1].str() : "0";
    std::string prev = std::regex_search(last, m, start_re) ? m[1].str() : "0";
    // The old bytes stay in front unchanged, so every offset in the old table still holds. The new
    // object's offset is taken after the added newline.
    std::string u = old + "\n";
    size_t object = u.size();
    u += std::to_string(info) + " 0 obj\n<< /Title (Updated) /Producer (by hand) >>\nendobj\n";
    size_t xref = u.size();
    char entry[32];
    // A classic table entry is exactly 20 bytes: ten digits, a blank, five digits, a blank, the
    // letter, and a two-byte line end, here blank and newline.
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", object);
    // Two subsections: the free head, then the one replaced object. /Size is carried over because
    // no new object number appears, and all other objects are reached through /Prev.
    u += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(info) + " 1\n" + entry + "trailer\n<< /Size " + sz +
         " /Root " + r + " 0 R /Info " + std::to_string(info) + " 0 R /Prev " + prev + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
    update = dir + "/update.pdf";
    Write(update, u);
    return update;
  }
  // Stays 0 until Update() has run, so a test must call Update() before it reads this.
  int info = 0;  // the Info object the update replaces

 private:
  std::string pdftex, gs, update;
};

// Built on the first call and kept for the whole process, so the paths the accessors return by
// reference stay valid.
Fixtures& Files() {
  static Fixtures f;
  return f;
}

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    level_ = PS_save();
    ASSERT_GE(level_, 0);
    pdftest::ClearMessages();
  }
  void TearDown() override {
    // The reader is closed before the restore, while the values made since PS_save still exist.
    // Tests that have already closed their file reach this as well, so closing must work with
    // nothing open.
    PDFRead_Close();
    PS_restore(level_, 1);
  }
  int level_ = -1;
};

// Every entry of qpdf's table is ours, and every object it shows is the value we fetch.
void ExpectAgreesWithQpdf(const std::string& path, bool objects = true) {
  SCOPED_TRACE(path);
  ASSERT_EQ(PDFRead_Open(path.c_str()), nullptr);
  std::string xref = Shell("qpdf --show-xref " + path);
  // Group 4 matches only for an uncompressed object and decides the branch below. Groups 5 and 6
  // are the object stream's number and the index within it.
  std::regex line("(\\d+)/(\\d+): (uncompressed; offset = (\\d+)|compressed; stream = (\\d+), index = (\\d+))");
  int checked = 0;
  for (std::sregex_iterator it(xref.begin(), xref.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    int n = std::stoi(m[1]), g = std::stoi(m[2]);
    ASSERT_LT(n, static_cast<int>(PDFR.xref.size()));
    const XRefEntry& e = PDFR.xref[n];
    if (m[4].matched) {
      EXPECT_EQ(e.type, 1) << n;
      EXPECT_EQ(e.offset, std::stoll(m[4])) << n;
      EXPECT_EQ(e.generation, g) << n;
    } else {
      // For a packed object the entry's fields change meaning: offset holds the number of the
      // object stream and generation the index inside it. "7/0: compressed; stream = 5, index = 2"
      // must give type 2, offset 5, generation 2.
      EXPECT_EQ(e.type, 2) << n;
      EXPECT_EQ(e.offset, std::stoll(m[5])) << n;
      EXPECT_EQ(e.generation, std::stoi(m[6])) << n;
    }
    checked++;
    if (!objects) continue;
    // Read afresh: the open resolved some references in place (the catalog's /Pages ...).
    PDFR.xref[n].value = PDFRead_MakeRef(0, 0);
    // Dropping the kept object streams makes a packed object be parsed again too, not taken from
    // an earlier fetch.
    PDFR.object_streams.clear();
    PSObject v{};
    // A packed object has generation 0 by definition; its entry's generation field is an index and
    // must not be passed here.
    ASSERT_EQ(Fetch_Object(n, m[4].matched ? g : 0, &v), nullptr) << n;
    std::string theirs = Shell("qpdf --show-object=" + std::to_string(n) + " " + path);
    const std::string stream = "Object is stream.  Dictionary:\n";
    // rfind from position 0 is a test for the prefix. For a stream qpdf puts this line before the
    // dictionary, and only the dictionary is compared.
    if (theirs.rfind(stream, 0) == 0) {
      theirs = theirs.substr(stream.size());
      EXPECT_EQ(PS_type(&v), PS_DICT) << n;
    }
    EXPECT_TRUE(SameText(Text(v), theirs)) << n << "\nours:   " << Text(v) << "\ntheirs: " << theirs;
  }
  // If qpdf is missing or its output changes form, the loop matches nothing; this keeps such a run
  // from passing.
  EXPECT_GT(checked, 5);
  std::string pages = Shell("qpdf --show-npages " + path);
  EXPECT_EQ(static_cast<int>(PDFR.page_list.size()), std::stoi(pages));
}

TEST_F(Reader, TablesAndObjectsAgreeWithQpdf) {
  for (const std::string& path : {Files().Pdftex(), Files().Gs()}) {
    ExpectAgreesWithQpdf(path);
    PDFRead_Close();
  }
  // The update's objects are the pdfTeX file's: its table through /Prev is what is new.
  ExpectAgreesWithQpdf(Files().Update(), false);
}

// Every packed object of this small file lies in one object stream, so after fetching them all
// exactly one stream may be held. The count of packed objects shows that the loop really fetched
// some.
TEST_F(Reader, ObjectStreamIsReadOnce) {
  ASSERT_EQ(PDFRead_Open(Files().Pdftex().c_str()), nullptr);
  int packed = 0;
  for (size_t n = 0; n < PDFR.xref.size(); n++) {
    if (PDFR.xref[n].type != 2) continue;
    PSObject v{};
    ASSERT_EQ(Fetch_Object(static_cast<int>(n), 0, &v), nullptr);
    packed++;
  }
  EXPECT_GT(packed, 3);
  EXPECT_EQ(PDFR.object_streams.size(), 1u);
}

// The same object number stands in both sections, and the appended one must be found. The two
// pages are described only in the older section, so their count shows that /Prev was followed as
// well.
TEST_F(Reader, NewerSectionWins) {
  ASSERT_EQ(PDFRead_Open(Files().Update().c_str()), nullptr);
  PSObject info{};
  ASSERT_EQ(Fetch_Object(Files().info, 0, &info), nullptr);
  ASSERT_EQ(PS_type(&info), PS_DICT);
  EXPECT_NE(Text(info).find("/Title (Updated)"), std::string::npos) << Text(info);
  EXPECT_EQ(PDFR.page_list.size(), 2u);
}

TEST_F(Reader, PagesAndStreams) {
  ASSERT_EQ(PDFRead_Open(Files().Pdftex().c_str()), nullptr);
  PSObject page{};
  // Pages count from 0, so this is the second page. Index 2 is past the end of a two-page file and
  // must give 1, as the last line of the test expects.
  ASSERT_EQ(PDFRead_GetPage(&page, 1), 0);
  EXPECT_EQ(Text(PDFRead_PageBox), "[ 0 0 595.276 841.89 ]");
  PSObject contents{};
  ASSERT_EQ(Fetch_Ref(page.value.dict, PDFRead_Names.Contents, &contents), 1);
  std::vector<int> filters;
  // Open_PDF_Stream notes in filters what it opened, and PDFRead_CloseFilters takes that list to
  // close it again once the data is read.
  PSFile* in = Open_PDF_Stream(contents.value.dict, filters);
  ASSERT_TRUE(in);
  std::string data;
  for (int c; (c = PS_getc(in)) >= 0;) data += static_cast<char>(c);
  PDFRead_CloseFilters(filters);
  // pdfTeX was told to compress, so the text operators BT and ET can be found only if the stream
  // was decoded.
  EXPECT_NE(data.find("BT"), std::string::npos) << data;
  EXPECT_NE(data.find("ET"), std::string::npos);
  EXPECT_EQ(PDFRead_GetPage(&page, 2), 1);
}

// ---- Damaged and hostile files -----------------------------------------------------------------

// A file with a classic table over the given object bodies (object i + 1), the trailer's own
// extra entries, and optionally a raw tail in place of the table.
std::string ClassicFile(const std::vector<std::string>& bodies, const std::string& trailer = "",
                        const std::string& size = "") {
  std::string f = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < bodies.size(); i++) {
    // The offset is noted before the object is appended, as the table needs the position of its "n
    // 0 obj" line.
    at.push_back(f.size());
    f += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  size_t xref = f.size();
  f += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t a : at) {
    char e[32];
    snprintf(e, sizeof e, "%010zu 00000 n \n", a);
    f += e;
  }
  // A given size changes only the trailer's /Size; the subsection header still counts the real
  // entries, one per body and the free head. So /Size can contradict the table.
  std::string sz = size.empty() ? std::to_string(bodies.size() + 1) : size;
  std::string prev = trailer;
  // "@XREF@" stands for the offset of this very table, letting "/Prev @XREF@" build a chain that
  // returns to itself. The trailer comes after the table, so the replacement moves no recorded
  // offset.
  size_t p = prev.find("@XREF@");
  if (p != std::string::npos) prev.replace(p, 6, std::to_string(xref));
  f += "trailer\n<< /Size " + sz + " /Root 1 0 R " + prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return f;
}

// A file with an uncompressed cross-reference stream over the object bodies (object i + 1), the
// stream itself last; entries (type, field 2, field 3) are computed unless `overrides` gives one;
// field widths w.
std::string StreamFile(const std::vector<std::string>& bodies, const std::map<int, std::array<uint64_t, 3>>& overrides,
                       std::array<int, 3> w = {1, 4, 2}) {
  std::string f = "%PDF-1.5\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < bodies.size(); i++) {
    at.push_back(f.size());
    f += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  size_t xref = f.size();
  // Entry 0 and the cross-reference stream itself come on top of the bodies. With four bodies n is
  // 6, and the stream is object 5.
  size_t n = bodies.size() + 2;
  std::vector<std::array<uint64_t, 3>> entries{{0, 0, 65535}};
  for (size_t a : at) entries.push_back({1, a, 0});
  entries.push_back({1, xref, 0});
  // Applied last, over the computed entries; a key must be below n. {4, {2, 4, 0}} turns object 4
  // into a packed object at index 0 of object stream 4, that is, of itself.
  for (auto& [k, e] : overrides) entries[static_cast<size_t>(k)] = e;
  // Each field is written high byte first in its width: 300 in four bytes is 00 00 01 2C. Bytes
  // from the ninth up are written as 0, because shifting a 64-bit value by 64 or more is
  // undefined.
  std::string data;
  for (auto& e : entries)
    for (int k = 0; k < 3; k++)
      for (int b = w[k] - 1; b >= 0; b--) data += static_cast<char>(b >= 8 ? 0 : (e[k] >> (8 * b)) & 0xFF);
  f += std::to_string(n - 1) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(n) + " /W [" + std::to_string(w[0]) +
       " " + std::to_string(w[1]) + " " + std::to_string(w[2]) + "] /Root 1 0 R /Length " +
       std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) +
       "\n%%EOF\n";
  return f;
}

// These bodies refer to each other by fixed numbers, so they must be passed in this order: catalog
// 1, page tree 2, page 3, contents 4.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << >> >>";
const std::string kContents = "<< /Length 18 >>\nstream\n0 0 m 10 10 l S\n\nendstream";

// Opens, fetches every object, walks the pages and opens every stream: whatever the file, this
// ends, and quickly.
const char* Exercise(const std::string& path) {
  // Returns the open's error, or null once the file has opened. Failures of single fetches,
  // streams and pages are ignored, as a damaged file may well have them; what counts is that each
  // call returns.
  const char* e = PDFRead_Open(path.c_str());
  if (e) return e;
  for (size_t n = 0; n < PDFR.xref.size(); n++) {
    PSObject v{};
    Fetch_Object(static_cast<int>(n), PDFR.xref[n].type == 1 ? PDFR.xref[n].generation : 0, &v);
    // v starts zeroed because its type is tested here even after a failed fetch.
    if (PS_type(&v) == PS_DICT && PS_known(v.value.dict, PDFRead_Names.stream) >= 0) {
      std::vector<int> filters;
      // At most 1 << 20 bytes, 1048576, are read from each stream, so a very long one cannot hold
      // up the test. The filters are closed even when the open gave no file.
      if (PSFile* in = Open_PDF_Stream(v.value.dict, filters))
        for (int i = 0; i < 1 << 20 && PS_getc(in) >= 0; i++) {
        }
      PDFRead_CloseFilters(filters);
    }
  }
  for (size_t i = 0; i < PDFR.page_list.size(); i++) {
    PSObject page{};
    PDFRead_GetPage(&page, static_cast<int>(i));
  }
  return nullptr;
}

TEST_F(Reader, HostileFilesEndQuickly) {
  // Brackets 100000 deep would exhaust the stack of a parser that recursed without limit. The
  // object is not used by the page, so the file must still open.
  std::string nested(100000, '[');
  nested += std::string(100000, ']');
  // The data is laid out as a true object stream: the header "4 0 " is 4 bytes, hence /First 4,
  // and names object 4 at offset 0, where "null" stands. With the newline it is 10 bytes. Only the
  // entry given to StreamFile makes it contain itself.
  std::string self = "<< /Type /ObjStm /N 1 /First 4 /Length 10 >>\nstream\n4 0 null \nendstream";
  // An error must match word for word, while a logged message need only be found. With both null,
  // as for an object placed in stream 99999, the case asks only that the file opens and the walk
  // ends in time.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;  // the open's error, null: opens
    const char* logged;  // a message that must have been logged, or null
  } cases[] = {
      {"page tree loop", ClassicFile({kCatalog, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>", kPage, kContents}),
       nullptr, "A page tree node is met again"},
      {"kid that is its own parent", ClassicFile({kCatalog, kPages, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kContents}),
       nullptr, "A page tree node is met again"},
      {"prev loop", ClassicFile({kCatalog, kPages, kPage, kContents}, "/Prev @XREF@"), nullptr, "/Prev chain returns"},
      {"huge size", ClassicFile({kCatalog, kPages, kPage, kContents}, "", "2000000000"), nullptr, "cut to the file's length"},
      {"negative size", ClassicFile({kCatalog, kPages, kPage, kContents}, "", "-5"), "wrong type of 'Size' in trailer dict", nullptr},
      {"truncated", ClassicFile({kCatalog, kPages, kPage, kContents}).substr(0, 150), "can't locate `startxref'", nullptr},
      {"nested arrays", ClassicFile({kCatalog, kPages, kPage, kContents, nested}), nullptr, nullptr},
      {"huge length", ClassicFile({kCatalog, kPages, kPage, "<< /Length 999999999 >>\nstream\nq Q\nendstream"}), nullptr,
       "reaches past the end of the file"},
      {"negative length", ClassicFile({kCatalog, kPages, kPage, "<< /Length -7 >>\nstream\nq Q\nendstream"}), nullptr,
       "negative"},
      {"length loop", ClassicFile({kCatalog, kPages, kPage, "<< /Length 4 0 R >>\nstream\nq Q\nendstream"}), nullptr, nullptr},
      {"nine-byte field", StreamFile({kCatalog, kPages, kPage, kContents}, {}, {1, 9, 1}),
       "a field of 'W' in XRef dict is wider than 8 bytes", nullptr},
      {"object stream inside itself", StreamFile({kCatalog, kPages, kPage, self}, {{4, {2, 4, 0}}}),
       nullptr, "Object stream is no object of the file itself"},
      {"stream numbers out of range", StreamFile({kCatalog, kPages, kPage, kContents}, {{4, {2, 99999, 0}}}),
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages from an earlier case must not satisfy this one's check.
    pdftest::ClearMessages();
    std::string path = Files().dir + "/hostile.pdf";
    Write(path, c.bytes);
    auto t0 = std::chrono::steady_clock::now();
    const char* e = Exercise(path);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 5.0);
    if (c.error) {
      ASSERT_TRUE(e);
      EXPECT_STREQ(e, c.error);
    } else {
      EXPECT_EQ(e, nullptr) << e;
    }
    if (c.logged) {
      EXPECT_TRUE(pdftest::Logged(c.logged)) << c.logged;
    }
    // The table may not grow beyond one entry per byte of the file, whatever /Size claims. This is
    // checked after a failed open too, and before the close.
    EXPECT_LE(PDFR.xref.size(), c.bytes.size());
    PDFRead_Close();
  }
}

TEST_F(Reader, RepairsAndValues) {
  // A first subsection "1 n" that begins with the free head reads as starting at 0; names with
  // #XX, references inside arrays, and a dictionary whose key is no name.
  std::string f = ClassicFile({kCatalog, kPages, kPage, kContents,
                               "<< /A#20B [1 2 0 R /x#2Fy] (str) 7 /K >>"});
  // Five bodies and the free head make the header "0 6". The search cannot stop at "startxref",
  // which comes later and is followed by an offset.
  size_t xref = f.find("xref\n0 6");
  f.replace(xref, 8, "xref\n1 6");
  std::string path = Files().dir + "/repair.pdf";
  // The startxref position is unchanged by the same-length replacement.
  Write(path, f);
  ASSERT_EQ(PDFRead_Open(path.c_str()), nullptr);
  PSObject v{};
  ASSERT_EQ(Fetch_Object(5, 0, &v), nullptr);
  // The array holds the integer 1 and then the reference 2 0 R. The pair with the string key is
  // dropped with a message, /K has no value and leaves no entry, and the good entry before them
  // survives.
  EXPECT_EQ(Text(v), "<< /A#20B [ 1 2 0 R /x#2fy ] >>");
  EXPECT_TRUE(pdftest::Logged("wrong dictionary key type"));
  EXPECT_EQ(PDFR.page_list.size(), 1u);
}

// ---- The page import and pdfmark into a document being written -----------------------------------

// Runs body between StartDoc and EndDoc of a one-page PDF document; the document's bytes.
template <typename Body>
std::string Document(const std::string& name, Body body) {
  // The body runs while the page is open, and the file is read only after PDFWrite_EndDoc has
  // finished it. EXPECT is used because ASSERT cannot return from a function with a result.
  std::string out = Files().dir + "/" + name;
  EXPECT_EQ(PDFWrite_StartDoc(out.c_str(), 1), 1);
  PDFWrite_BeginPage(0, 1.0f, nullptr, nullptr);
  body();
  PDFWrite_EndPage();
  PDFWrite_EndDoc();
  return pdftest::ReadFile(out);
}

TEST(Import, RotationGivesTheMatrix) {
  // The matrix turns the page and moves it back to the origin. For 90, (x, y) goes to (y, 612 -
  // x): the corner (612, 0) lands on (0, 0) and (0, 792) on (792, 612). 450 is 90 after a full
  // turn. A bad angle or box only warns; the import still succeeds.
  const struct {
    const char* rotate;
    const char* box;
    const char* matrix;  // null: no /Matrix
    const char* warning;
  } cases[] = {
      {"90", "[0 0 612 792]", "/Matrix [0 -1 1 0 0 612]", nullptr},
      {"-90", "[0 0 612 792]", "/Matrix [0 1 -1 0 792 0]", nullptr},
      {"450", "[0 0 612 792]", "/Matrix [0 -1 1 0 0 612]", nullptr},
      {"180", "[0 0 612 792]", "/Matrix [-1 0 0 -1 612 792]", nullptr},
      {"45", "[0 0 612 792]", nullptr, "no multiple of 90"},
      {"90", "[0 0 612 (x)]", nullptr, "not four numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rotate) + " " + c.box);
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(c.box) + " /Rotate " + c.rotate +
                       " /Contents 4 0 R /Resources << /ProcSet [/PDF] >> >>";
    std::string source = Files().dir + "/rotated.pdf";
    Write(source, ClassicFile({kCatalog, kPages, page, kContents}));
    pdftest::ClearMessages();
    uint32_t name = PS_name("RotatedPage", 0);
    std::string out = Document("rotated-out.pdf", [&] { EXPECT_EQ(Import_PDF(name, source.c_str(), 0), 0); });
    if (c.matrix) {
      EXPECT_NE(out.find(c.matrix), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("/Matrix"), std::string::npos) << out;
      EXPECT_TRUE(pdftest::Logged(c.warning));
    }
    // The single content stream keeps its own bytes.
    EXPECT_NE(out.find("0 0 m 10 10 l S"), std::string::npos);
    // Shell returns output, so the exit status is echoed; "0" means qpdf found neither errors nor
    // warnings.
    EXPECT_EQ(Shell("qpdf --check " + Files().dir + "/rotated-out.pdf >/dev/null 2>&1; echo $?"), "0\n");
  }
}

TEST(Import, ContentArrayIsDecodedAndJoined) {
  // The second part hexadecimal, with a length given by reference; the parts joined in order.
  std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents [4 0 R 5 0 R] /Resources << >> >>";
  // The digits decode to the 8 bytes "1 0 0 RG". With the closing '>' they take 17 bytes, the
  // number object 6 holds.
  std::string hex = "<< /Length 6 0 R /Filter /ASCIIHexDecode >>\nstream\n3120302030205247>\nendstream";
  std::string source = Files().dir + "/parts.pdf";
  Write(source, ClassicFile({kCatalog, kPages, page, "<< /Length 13 >>\nstream\n0 0 m 9 9 l S\nendstream", hex, "17"}));
  // The parameter is global, so it is put back after the second document.
  const int compression = PDFWrite_Params.PDF_Compression;
  PDFWrite_Params.PDF_Compression = 0;
  std::string out = Document("parts-out.pdf", [&] { EXPECT_EQ(Import_PDF(PS_name("Parts", 0), source.c_str(), 0), 0); });
  // 13 bytes, a newline, 8 bytes and a newline make 23. The newline between the parts keeps the
  // last operator of one from running into the first operand of the next.
  EXPECT_NE(out.find("/Length 23>>"), std::string::npos) << out;
  EXPECT_NE(out.find("0 0 m 9 9 l S\n1 0 0 RG\n"), std::string::npos) << out;
  // Compressing, the joined parts are deflated again.
  PDFWrite_Params.PDF_Compression = 9;
  out = Document("parts-flate.pdf", [&] { EXPECT_EQ(Import_PDF(PS_name("Parts", 0), source.c_str(), 0), 0); });
  PDFWrite_Params.PDF_Compression = compression;
  // This takes the first Flate stream in the output, so the test relies on the imported form being
  // written before any other.
  size_t filter = out.find("/Filter /FlateDecode");
  ASSERT_NE(filter, std::string::npos) << out;
  size_t length = out.find("/Length ", filter), data = out.find("stream", filter);
  ASSERT_NE(length, std::string::npos);
  ASSERT_NE(data, std::string::npos);
  // "stream" has 6 letters, followed by CR LF or by LF alone, hence 8 or 7.
  data += out.compare(data + 6, 2, "\r\n") == 0 ? 8 : 7;  // after the line end
  const size_t n = std::stoul(out.substr(length + 8));
  ASSERT_LE(data + n, out.size());
  // uncompress reads the room available from size and leaves the real length there; 64 is ample
  // for 23 bytes.
  uLongf size = 64;
  std::string plain(size, '\0');
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &size, reinterpret_cast<const Bytef*>(out.data() + data),
                       static_cast<uLong>(n)),
            Z_OK);
  EXPECT_EQ(plain.substr(0, size), "0 0 m 9 9 l S\n1 0 0 RG\n");
}

TEST(Import, EncryptedAndMissingFilesAreRefused) {
  std::string encrypted = Files().dir + "/encrypted.pdf";
  // The user password is not empty, so the file cannot be opened without one.
  Shell("qpdf --encrypt u o 256 -- " + Files().Pdftex() + " " + encrypted);
  pdftest::ClearMessages();
  // The two refusals have different results, 1 for the encrypted file and 2 for the missing one,
  // and the document around them is still finished.
  Document("refused.pdf", [&] {
    EXPECT_EQ(Import_PDF(PS_name("E", 0), encrypted.c_str(), 0), 1);
    EXPECT_EQ(Import_PDF(PS_name("M", 0), (Files().dir + "/none.pdf").c_str(), 0), 2);
  });
  EXPECT_TRUE(pdftest::Logged("Import of Encrypted PDF is impossible"));
  EXPECT_TRUE(pdftest::Logged("there is no file "));
}

// {name}
PSObject ObjRef(const char* name) {
  PSObject a{};
  EXPECT_EQ(PS_newarray(&a, 1), 0);
  // The executable bit makes the array a procedure, the form in which a pdfmark names an object.
  a.tag |= PS_EXEC;
  a.value.elements[0] = PS_makename(PS_name(name, 1), 0);
  return a;
}

TEST(Pdfmark, OperandErrors) {
  Cos_InternAtoms();
  PSObject n = PS_makename(PS_name("_objdef", 0), 0), type = PS_makename(PS_name("type", 0), 0);
  PSObject dict = PS_makename(PS_name("dict", 0), 0), one = PS_makeint(1);
  // PDFWrite_DeviceMark returns the name id of the error, or 0. The rangecheck cases have a key
  // without a value, lack the type or the _objdef, or give an unknown type. A key that is no name
  // is a typecheck, and {never} was not defined before its PUT.
  const struct {
    const char* mark;
    std::vector<PSObject> operands;
    uint32_t error;
  } cases[] = {
      {"DOCINFO", {PS_makename(PS_name("Title", 0), 0), one}, PS_Errors.unregistered},
      {"OBJ", {n, ObjRef("a"), type}, PS_Errors.rangecheck},
      {"OBJ", {n, ObjRef("a")}, PS_Errors.rangecheck},
      {"OBJ", {type, dict}, PS_Errors.rangecheck},
      {"OBJ", {n, ObjRef("a"), type, PS_makename(PS_name("file", 0), 0)}, PS_Errors.rangecheck},
      {"OBJ", {one, dict}, PS_Errors.typecheck},
      {"BP", {PS_makename(PS_name("BBox", 0), 0), one}, PS_Errors.typecheck},
      {"PUT", {ObjRef("never"), one}, PS_Errors.undefinedresult},
      {"ANN", {PS_makename(PS_name("Rect", 0), 0)}, PS_Errors.rangecheck},
      {"OBJ", {n, ObjRef("a"), type, dict}, 0},
  };
  Document("marks.pdf", [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.mark);
      EXPECT_EQ(PDFWrite_DeviceMark(PS_name(c.mark, 1), c.operands.data(), static_cast<int>(c.operands.size()), 0, nullptr),
                static_cast<int>(c.error));
    }
  });
  // IMPORT: a page without contents makes no form (undefinedresult); untrusted code embeds only
  // files it may read.
  std::string empty_page = Files().dir + "/nocontents.pdf";
  Write(empty_page, ClassicFile({kCatalog, kPages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"}));
  // The string object borrows the path's bytes without copying them, so the path must outlive the
  // mark; that is why each caller passes a named variable. The length field has 16 bits.
  auto file = [](const std::string& path) {
    PSObject s{};
    s.tag = PS_STRING;
    s.length = static_cast<uint16_t>(path.size());
    s.value.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(path.c_str()));
    return s;
  };
  PSObject file_key = PS_makename(PS_name("File", 0), 0);
  Document("imports.pdf", [&] {
    std::vector<PSObject> ops = {n, ObjRef("empty"), file_key, file(empty_page)};
    EXPECT_EQ(PDFWrite_DeviceMark(PS_name("IMPORT", 0), ops.data(), 4, 0, nullptr),
              static_cast<int>(PS_Errors.undefinedresult));
    const std::string secret = "/etc/hostname";
    ops = {n, ObjRef("secret"), file_key, file(secret)};
    // Only the second import runs in untrusted mode. EXPECT does not leave the function on
    // failure, so PS_LeaveUntrusted is reached either way.
    PS_EnterUntrusted();
    EXPECT_EQ(PDFWrite_DeviceMark(PS_name("IMPORT", 0), ops.data(), 4, 0, nullptr),
              static_cast<int>(PS_Errors.invalidfileaccess));
    PS_LeaveUntrusted();
  });
  // Without a document every mark is nothing.
  EXPECT_EQ(PDFWrite_DeviceMark(PS_name("DOCINFO", 0), nullptr, 0, 0, nullptr), 0);
}

}  // namespace
