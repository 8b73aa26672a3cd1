// vectrix: the program's entry: the command line, the EPS header and rotation, the fatal errors
// with their visible error page, and the resource query of -f.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Parvex.h"
#include "fonts/number_text.h"
#include "pdfreader/pdfreader.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "vectrix/vectrix.h"

namespace {

const char kUsage[] =
    "Varnel Vectrix -- Vector Import Filter\n"
    "\n"
    "\n"
    "Usage:\n"
    "   Vectrix [Options] <src-file> [epsfile]\n"
    "Options are:\n"
    "   Geometry:\n"
    "      -g#,#,#,# defines desired geometry (Bounding Box)\n"
    "      -g?\toutputs only `%%%%BoundingBox: ....' into output file\n"
    "      -p#\tspecify page to output (default is 1)\n"
    "   Output:\n"
    "      -s#\tOutput PostScript Level (Default=%d)\n"
    "      -a        ASCII85:  outputs 7 bit data in ASCII85 encoding %s\n"
    "      -h        ASCIIHex: outputs 7 bit data in ASCIIHex encoding %s\n"
    "      -b        BINARY:\t  outputs 8 bit data %s\n";

struct FilterRun {
  int page = 0;
  int level = 3;
  int data_mode = 1;
  bool header_only = false;
  const char* query = nullptr;
  bool echo = false;
  const char* input = nullptr;
  std::string title;
  const char* output_name = nullptr;
  FILE* output = nullptr;
  float box[4] = {0, 0, 612, 792};
  int rotation = 0;
} R;

std::string N(double v) { return Number_G(v); }

// A decimal number at the start of text as atoi reads it, but clamped to int (0 when none).
int Decimal(const char* text) {
  long long v = strtoll(text, nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// A text as it may stand in a comment line of a 7-bit file: control and 8-bit bytes become '?'.
std::string CommentText(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  return out;
}

[[noreturn]] void Vectrix_Fatal(const char* error, const char* hint) {
  for (char& c : R.title)
    if (c == '\\') c = '/';
  fprintf(stderr, "Vectrix: %s - %s.\n", R.title.c_str(), error);
  if (R.output) {
    const float* b = R.box;
    std::string midy = N((b[1] + b[3]) / 2);
    Vectrix_Printf("\n%%%%Error: %s\n", CommentText(error).c_str());
    Vectrix_Printf(
        "\n%%%%Page: 1 1\nnewpath\n%s %s moveto %s %s lineto %s %s lineto %s %s lineto closepath\n"
        "1 0 0 setrgbcolor stroke\n0 0 0.5 setrgbcolor\n/Times-Roman findfont 30 scalefont setfont\n"
        "%s %s  moveto 0 90 rmoveto \n"
        "gsave (Filter:) gsave show grestore 120 0 rmoveto (Vectrix) show grestore\n"
        "0 -30 rmoveto gsave (File:) gsave show grestore 120 0 rmoveto (",
        N(b[0]).c_str(), N(b[1]).c_str(), N(b[0]).c_str(), N(b[3]).c_str(), N(b[2]).c_str(), N(b[3]).c_str(),
        N(b[2]).c_str(), N(b[1]).c_str(), N(b[0]).c_str(), midy.c_str());
    Vectrix_WriteEscaped(R.title.c_str());
    Vectrix_Write(
        ") show grestore\n1 0 0 setrgbcolor\n0 -30 rmoveto gsave (Error:) gsave show grestore \n"
        "   /Times-Roman findfont 24 scalefont setfont 120 0 rmoveto (");
    Vectrix_WriteEscaped(error);
    Vectrix_Write(
        ") show grestore\n0 0.5 0 setrgbcolor\n0 -60 rmoveto gsave (Hint:) show grestore\n"
        "/Times-Roman findfont 24 scalefont setfont\n0 -30 rmoveto gsave 20 0 rmoveto (");
    Vectrix_WriteEscaped(hint);
    Vectrix_Write(") show grestore\n%%EndPage\n(\\nVectrix Error: ");
    Vectrix_WriteEscaped(R.title.c_str());
    Vectrix_Write(" - ");
    Vectrix_WriteEscaped(error);
    Vectrix_Write("\\n) print flush\n%%EndDocument\n");
    fflush(R.output);
    if (R.output != stdout) fclose(R.output);
  }
  exit(1);
}

[[noreturn]] void CannotWrite() {
  fprintf(stderr, "Vectrix: cannot write %s.\n", R.output_name ? R.output_name : "standard output");
  exit(2);
}

// The prolog: through the library's search in the format "VM", else where the kernel finds its
// own start-up files.
std::string FindProlog() {
  const char* found = TNSearch("VM", "Vectrix.PL");
  if (found && found[0] != '[' && access(found, R_OK) == 0) return found;
  found = PS_FindStartupFile("Vectrix.PL", "VM");
  return found ? std::string(found) : std::string();
}

bool SameFile(const char* a, const char* b) {
  struct stat sa {}, sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void WriteHeader() {
  time_t now = time(nullptr);
  const float* b = R.box;
  Vectrix_Write("%!PS-Adobe-3.0 EPSF-3.0\n");
  Vectrix_Write("%%Creator: Vectrix - Lgsigq HbV Portable Document Format (PDF) Import Filter.\n");
  Vectrix_Printf("%%%%Title: %s\n", CommentText(R.title).c_str());
  Vectrix_Printf("%%%%CreationDate: %s", ctime(&now));
  Vectrix_Printf("%%%%LanguageLevel: %d\n", R.level);
  Vectrix_Write("%%DocumentData: Clean7Bit\n");
  Vectrix_Printf("%%%%BoundingBox: %.0f %.0f %.0f %.0f\n", std::floor(b[0]), std::floor(b[1]), std::ceil(b[2]),
                 std::ceil(b[3]));
  Vectrix_Printf("%%%%Rotate: %d\n", R.rotation);
  Vectrix_Write("%%EndComments\n");
}

void WriteRotation() {
  int r = R.rotation % 360;
  if (r < 0) r += 360;
  const float* b = R.box;
  if (r == 90) Vectrix_Printf("-90 rotate %s 0 translate %% Rotate 90\n", N(b[1] - b[3]).c_str());
  if (r == 180)
    Vectrix_Printf("180 rotate %s %s translate %% Rotate 180\n", N(b[0] - b[2]).c_str(), N(b[1] - b[3]).c_str());
  if (r == 270) Vectrix_Printf("90 rotate 0 %s translate %% Rotate 270\n", N(b[0] - b[2]).c_str());
}

void ResourceQuery() {
  std::string text = R.query;
  std::string category = text, name;
  size_t comma = text.find(',');
  if (comma != std::string::npos) {
    category = text.substr(0, comma);
    name = text.substr(comma + 1);
  }
  uint32_t category_id = PS_namen(category.data(), category.size(), 1);
  uint32_t name_id = name.empty() ? 0 : PS_namen(name.data(), name.size(), 1);
  const char* shown = name.empty() ? "(any)" : name.c_str();
  fprintf(stderr, "Searching Resource Type=%s, Name=%s\n", category.c_str(), shown);
  for (size_t n = 0; n < PDFR.page_list.size(); n++)
    if (Fetch_Page_Resources(static_cast<int>(n), category_id, name_id))
      fprintf(stderr, "Page %d includes %s.%s\n", static_cast<int>(n) + 1, category.c_str(), shown);
}

}  // namespace

int main(int argc, char** argv) {
  if (!PS_init("Vectrix", nullptr, 0)) {
    fputs("ERROR: Interpreter Initialization error.\n", stderr);
    return 1;
  }
  std::string prolog = FindProlog();
  if (prolog.empty()) {
    fputs("WARNING: Can't locate prolog 'Vectrix.pl'.\n", stderr);
    PS_message("ERROR: Can't locate prolog: ", "<VM>Vectrix.PL");
  } else if (int r = PS_exec_File(prolog.c_str())) {
    PS_handleerror(r);
    fprintf(stderr, "ERROR: Problems with prolog execution '%s'.\n", prolog.c_str());
    PS_message("ERROR: Problem with executing prolog: ", prolog.c_str());
    return 1;
  }
  PDFRead_InitNames();
  Vectrix_InitNames();
  if (argc < 2) {
    fprintf(stderr, kUsage, R.level, "", "(Default)", "");
    return 1;
  }
  if (const char* level = getenv("PSLevel")) {
    R.level = Decimal(level);
    fprintf(stderr, "Env PSLevel=%d\n", R.level);
  }
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    const char* o = argv[i];
    if (R.echo) fprintf(stderr, "In [%s]\n", o);
    switch (o[1]) {
      case 'a':
        R.data_mode = 2;
        break;
      case 'b':
        R.data_mode = 0;
        break;
      case 'h':
        R.data_mode = 1;
        break;
      case 's':
        R.level = Decimal(o + 2);
        R.data_mode = R.level >= 2 ? 2 : 1;
        break;
      case 'p':
        if (isdigit(static_cast<unsigned char>(o[2]))) R.page = std::max(Decimal(o + 2), 1) - 1;
        break;
      case 'g': {
        if (o[2] == '?') {
          R.header_only = true;
          break;
        }
        float g[4];
        char end = 0;
        if (sscanf(o + 2, "%g,%g,%g,%g%c", &g[0], &g[1], &g[2], &g[3], &end) != 4) {
          fprintf(stderr, "Vectrix: Illegal geometry: `%s'\n", o);
          return 1;
        }
        break;
      }
      case 'f':
        R.query = o + 2;
        break;
      case 'v':
        R.echo = true;
        break;
      default:
        fprintf(stderr, "Vectrix: Unknown option: '%s'\n", o);
        return 1;
    }
  }
  if (i >= argc) {
    fputs("Vectrix: Missing input file name.\n", stderr);
    return 1;
  }
  R.input = argv[i];
  R.output_name = i + 1 < argc ? argv[i + 1] : nullptr;

  // The input: as given, else by the library's search for figures.
  std::string path;
  const char* pending = nullptr;
  if (access(R.input, R_OK) == 0) {
    path = R.input;
  } else if (const char* found = TNSearch("graphic/figure", R.input); found && found[0] != '[' && access(found, R_OK) == 0) {
    path = found;
  }
  R.title = path.empty() ? R.input : path;
  if (path.empty()) pending = "Can't find image";

  // The output; never the input itself, which "wb" would empty before it is read.
  if (R.output_name) {
    if (!path.empty() && SameFile(path.c_str(), R.output_name)) {
      fprintf(stderr, "Vectrix: the output file %s is the input file.\n", R.output_name);
      return 2;
    }
    R.output = fopen(R.output_name, "wb");
    if (!R.output) {
      fprintf(stderr, "Vectrix: cannot open output file %s.\n", R.output_name);
      return 2;
    }
  } else {
    R.output = stdout;
  }
  Vectrix_SetOutput(R.output);

  if (!pending) {
    if (const char* e = PDFRead_Open(path.c_str())) pending = e;
  }
  // From here on nothing starts a program or opens another file.
  PS_ConfineProcess(nullptr);
  bool page_found = false;
  if (!pending) {
    PSObject page{};
    page_found = PDFRead_GetPage(&page, R.page) == 0;
    R.rotation = PDFRead_PageRotation;
    const PSObject& b = PDFRead_PageBox;
    if ((PS_type(&b) == PS_ARRAY || PS_type(&b) == PS_PACKEDARRAY) && b.length == 4) {
      float a[4];
      for (int k = 0; k < 4; k++) {
        PSObject e{};
        PSObject array = b;
        Fetch_ArrayElement(&array, k, &e);
        a[k] = PS_type(&e) == PS_INTEGER ? static_cast<float>(e.value.i) : PS_type(&e) == PS_REAL ? e.value.r : 0.0f;
      }
      if (R.rotation % 180 == 0) {
        for (int k = 0; k < 4; k++) R.box[k] = a[k];
      } else {
        R.box[0] = a[1], R.box[1] = a[0], R.box[2] = a[3], R.box[3] = a[2];
      }
    }
  }
  WriteHeader();
  if (pending) Vectrix_Fatal(pending, "Open the file by Acrobat and then save");
  if (!R.header_only) {
    if (R.level < 2)
      Vectrix_Fatal("Import PDF into PostScript Level 1 is impossible",
                    "Choose PostScript Level 2, in PostScript generation dialog.");
    if (PDFRead_Encrypted())
      Vectrix_Fatal("Import of Encrypted PDF is impossible", "Open PDF by Acrobat, disable encryption, and save");
    if (!page_found) {
      char hint[64];
      snprintf(hint, sizeof hint, "Choose a page from 1 to %d", static_cast<int>(PDFR.page_list.size()));
      Vectrix_Fatal("No such page", hint);
    }
    WriteRotation();
    Write_Page(R.page);
  }
  if (R.query) ResourceQuery();
  PDFRead_Close();
  if (Vectrix_OutputFailed() || fflush(R.output) != 0 || ferror(R.output)) CannotWrite();
  if (R.output != stdout && fclose(R.output) != 0) CannotWrite();
  return 0;
}
