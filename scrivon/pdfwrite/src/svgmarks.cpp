// A document's own SVG markup on SVG pages: "svg:" specials, svgmark elements built from
// PostScript operands, and animation frames that a use element switches between.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "pdfwrite/svgmarks.h"
#include "pskernel/pserrors.h"
#include "pskernel/psexec.h"
#include "pskernel/psmessage.h"
#include "pskernel/psstack.h"
#include "psgraph/psgraph.h"

namespace {

// A page of an SVG document is open: its body collects apart from the page file.
bool SVGOpen() {
  return PDFWrite_Open() && PDFW.kind == PDF_KIND_SVG && PDFW.cur_stream && PDFW.cur_stream != PDFW.main_stream;
}

// A negative length from the formatter becomes an empty string instead of a huge size.
std::string Number(double v) {
  char text[64];
  int n = PDFWrite_FormatReal(text, v);
  return std::string(text, static_cast<size_t>(n < 0 ? 0 : n));
}

void SVGPoint(float x, float y, float* sx, float* sy) { PDFWrite_ToSVG(x, y, sx, sy); }

// Closes what markup must not land inside: the clip groups of the stored clip, or the open text.
void Prepare() {
  PDFWrite_EndText();
  if (PDFW.svg_clip_groups > 0) PDFWrite_EndClip();  // the clip is written again when next needed
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// An opening g element that is not empty ("<g>", "<g transform=...>", not "<g/>" or "<glyph").
bool OpensGroup(const std::string& text) {
  // The character after "g" separates a group from longer names such as "glyph", and the last two
  // characters reveal a self-closed element. Trailing blanks are ignored, so "/>" followed by a
  // newline still counts as closed.
  if (text.size() < 3 || !StartsWithNoCase(text.c_str(), "<g")) return false;
  char c = text[2];
  if (!(c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) return false;
  size_t end = text.find_last_not_of(" \t\r\n");
  return !(end != std::string::npos && end > 0 && text[end] == '>' && text[end - 1] == '/');
}

// ---- Frames -------------------------------------------------------------------------------------

struct Frame {
  int id;
  double duration;
};

// State of the page's frame sequence. Starting a new sequence clears the table but not ids, so the
// "Fr" ids of two sequences on one page never collide.
struct Frames {
  int position = 0;       // 0 no sequence; else 1 + frames closed
  int64_t start = 0;      // body position where the current frame began
  int repeat = 0;
  int ids = 0;            // frame ids of the page
  double duration = 0.1;  // seconds, kept across frames until changed
  std::vector<Frame> table;
};
Frames g_frames;

// ---- svgmark values ---------------------------------------------------------------------------

struct MarkBuilder {
  std::string out;
  PSExecFrame* frame;
  int error = 0;
};

const char* NameText(uint32_t id) {
  const char* t = PS_namestring(id);
  return t ? t : "";
}

bool IsNumber(const PSObject* o) { return PS_type(o) == PS_INTEGER || PS_type(o) == PS_REAL; }
// Callers test IsNumber first; any other type would be read as a real.
double NumberOf(const PSObject* o) { return PS_type(o) == PS_INTEGER ? o->value.i : o->value.r; }
bool IsArray(const PSObject* o) { return PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY; }
bool IsProc(const PSObject* o) { return IsArray(o) && (o->tag & PS_EXEC); }

std::string IntText(int v) { return std::to_string(v); }

// Declared early because NestedList and Value call each other for nested arrays.
void Value(MarkBuilder& b, const char* key, const PSObject* v);

// Pairs of name and value as " name(value)".
void NestedList(MarkBuilder& b, const char* key, const PSObject* elements, int n) {
  // Pairs without a name in front are skipped, and an odd last element is ignored. The array
  // [/rotate 30 /scale 2] yields " rotate(30) scale(2)".
  for (int i = 0; i + 1 < n && !b.error; i += 2) {
    if (PS_type(&elements[i]) != PS_NAME) continue;
    b.out += ' ';
    b.out += SVG_EscapeAttribute(NameText(elements[i].value.u));
    b.out += '(';
    Value(b, key, &elements[i + 1]);
    b.out += ')';
  }
}

void Procedure(MarkBuilder& b, const char* key, const PSObject* proc) {
  const PSObject* e = proc->value.elements;
  int n = proc->length;
  // The first name decides everything: only procedures that begin with currentpath or currentpoint
  // are accepted, and others leave the value empty with a message.
  if (n == 0 || PS_type(&e[0]) != PS_NAME) {
    PS_message("ERROR: svgmark has wrong type of argument: ", key);
    return;
  }
  const char* first = NameText(e[0].value.u);
  if (strcmp(first, "currentpath") == 0) {
    // Writes the whole path in SVG coordinates; anything after currentpath in the procedure is not
    // run.
    b.out += SVG_PathData(GC.Path, GC.PathCount);
    return;
  }
  if (strcmp(first, "currentpoint") != 0) {
    PS_message("ERROR: svgmark has undefined procedure in argument: ", key);
    return;
  }
  // Marks where the results begin: what lies above this depth after the run becomes the value, and
  // it is cut off again afterwards.
  int depth = PS_VStackCount;
  float x = 0, y = 0;
  SVGPoint(GC.CurrentPoint[0], GC.CurrentPoint[1], &x, &y);
  // The point is pushed in SVG coordinates in place of running currentpoint, so the rest of the
  // procedure computes in the page's SVG space. If the second push fails, the first is undone.
  if (PS_pushreal(x) || PS_pushreal(y)) {
    PS_restoredepth(depth);
    b.error = static_cast<int>(PS_Errors.stackoverflow);
    return;
  }
  // Runs from the second element on. With the point at 50,70, {currentpoint 10 add} leaves 50 and
  // 80 and gives "50,80".
  int r = n > 1 ? PS_exec(e + 1, static_cast<uint32_t>(n - 1), b.frame) : 0;
  if (r) {
    PS_cutdepth(depth);
    b.error = r;
    return;
  }
  // Results are listed from the bottom up, in the order they were pushed.
  for (int i = depth; i < PS_VStackCount; i++) {
    const PSObject* o = &PS_VStack[i];
    if (i > depth) b.out += ',';
    if (PS_type(o) == PS_INTEGER) b.out += IntText(o->value.i);
    else if (PS_type(o) == PS_REAL) b.out += Number(o->value.r);
    else PS_message("ERROR: svgmark has wrong values for argument: ", key);
  }
  PS_cutdepth(depth);
}

void Value(MarkBuilder& b, const char* key, const PSObject* v) {
  switch (PS_type(v)) {
    case PS_NAME:
      b.out += SVG_EscapeAttribute(NameText(v->value.u));
      return;
    case PS_STRING:
      // PostScript strings carry a length and need not end in a zero byte, so the length is passed
      // on.
      b.out += SVG_EscapeAttribute(std::string(reinterpret_cast<const char*>(v->value.bytes), v->length));
      return;
    case PS_INTEGER:
      b.out += IntText(v->value.i);
      return;
    case PS_REAL:
      b.out += Number(v->value.r);
      return;
    default:
      break;
  }
  // Must be tested before IsArray, which is true for procedures as well.
  if (IsProc(v)) {
    Procedure(b, key, v);
    return;
  }
  if (IsArray(v)) {
    const PSObject* e = v->value.elements;
    int n = v->length;
    // A leading name makes the array a list of name and value pairs, as a transform needs;
    // otherwise it has to hold numbers only.
    if (n > 0 && PS_type(&e[0]) == PS_NAME) {
      NestedList(b, key, e, n);
      return;
    }
    // [1 2.5 3] becomes "1,2.5,3". A wrong element ends the value, and the numbers before it stay.
    for (int i = 0; i < n; i++) {
      if (!IsNumber(&e[i])) {
        PS_message("ERROR: svgmark has wrong type of argument: ", key);
        return;
      }
      if (i) b.out += ',';
      b.out += PS_type(&e[i]) == PS_INTEGER ? IntText(e[i].value.i) : Number(e[i].value.r);
    }
    return;
  }
  PS_message("ERROR: svgmark has wrong type of argument: ", key);
}

}  // namespace

// ---- Path data --------------------------------------------------------------------------------

std::string SVG_PathData(const PathElem* path, int count) {
  std::string out;
  for (int i = 0; i < count; i++) {
    const PathElem& e = path[i];
    switch (e.kind) {
      case 0: out += 'M'; break;
      case 1: out += 'L'; break;
      // A curve is stored as three elements of kinds 2, 2 and 3. Only the first has another 2
      // behind it, so one "C" precedes the three points.
      case 2:
        if (i + 1 < count && path[i + 1].kind == 2) out += 'C';
        break;
      case 4: out += 'Z'; break;
      default: break;
    }
    // Kind 4 closes the path and has no point of its own.
    if (e.kind >= 0 && e.kind <= 3) {
      float x, y;
      SVGPoint(e.x, e.y, &x, &y);
      out += Number(x);
      out += ',';
      out += Number(y);
      out += ' ';
    }
  }
  return out;
}

void SVGWrite_PathData(PSFile* stream, const PathElem* path, int count) {
  std::string d = SVG_PathData(path, count);
  PDFWrite_String(stream, d.c_str());
}

// ---- "svg:" specials ----------------------------------------------------------------------------

std::string SVG_ExpandSpecial(const char* text) {
  // Replaces $x and $y by the current point, $-x and $-y by its negated coordinates, and $p by the
  // current path. At SVG point 50,70 "translate($x,$y)" becomes "translate(50,70)".
  std::string out;
  float x = 0, y = 0;
  SVGPoint(GC.CurrentPoint[0], GC.CurrentPoint[1], &x, &y);
  for (const char* p = text; *p; p++) {
    if (*p != '$') {
      out += *p;
      continue;
    }
    char c = p[1];
    // A "$" that ends the text is dropped.
    if (!c) break;
    if (c == 'x') out += Number(x);
    else if (c == 'y') out += Number(y);
    else if (c == 'p') out += SVG_PathData(GC.Path, GC.PathCount);
    else if (c == '-' && (p[2] == 'x' || p[2] == 'y')) {
      out += Number(p[2] == 'x' ? -x : -y);
      // The minus forms are one character longer, so they take an extra step here.
      p++;
    }
    // Skips the character after "$" even when it was not recognised, so an unknown code vanishes
    // from the output.
    p++;
  }
  return out;
}

int SVGWrite_Special(const char* text) {
  if (!text || !SVGOpen()) return 0;
  while (*text && static_cast<unsigned char>(*text) <= ' ') text++;
  PS_message("SVG Special: ", text);
  if (StartsWithNoCase(text, "</g>")) {
    // Without a group opened by the document, this end tag would close an element of the page
    // itself, so it is ignored.
    if (PDFW.svg_group_depth < 1) return 0;
    PDFW.svg_group_depth--;
  }
  Prepare();
  std::string body = SVG_ExpandSpecial(text);
  PDFWrite_String(PDFW.cur_stream, body.c_str());
  PDFWrite_EOL(PDFW.cur_stream);
  // Counted so that SVGMarks_EndPage can close groups the document leaves open.
  if (OpensGroup(text)) PDFW.svg_group_depth++;
  return 0;
}

// ---- svgmark ------------------------------------------------------------------------------------

int SVGWrite_svgmark(uint32_t name, const PSObject* operands, int count, int mode, PSExecFrame* frame) {
  // A copy: the text of a short name lives in a buffer that the next name's text overwrites.
  const std::string elementText = NameText(name);
  const char* element = elementText.c_str();
  // Answered before the page test, so the result is the same whether or not an SVG page is open.
  if (strcmp(element, "SetTransparency") == 0) return static_cast<int>(PS_Errors.unregistered);
  if (!SVGOpen() || name == 0 || !element[0]) return 0;
  // The names become markup: a name that is no XML name would make the page file ill-formed (or
  // carry markup of its own).
  if (!SVG_IsXMLName(element)) return static_cast<int>(PS_Errors.rangecheck);
  for (int i = 0; i + 1 < count; i += 2)
    if (PS_type(&operands[i]) == PS_NAME && !SVG_IsXMLName(NameText(operands[i].value.u)))
      return static_cast<int>(PS_Errors.rangecheck);
  // The mode selects the tag: -1 an end tag, 0 an element closed in itself, 1 a start tag that a
  // later call has to end.
  bool group = strcmp(element, "g") == 0;
  if (mode == -1 && group && PDFW.svg_group_depth < 1) return 0;
  // The operands may be consumed by the procedures that run below: work on a copy.
  std::vector<PSObject> pairs(operands, operands + (count > 0 ? count : 0));
  MarkBuilder b;
  b.frame = frame;
  b.out = "<";
  if (mode == -1) b.out += '/';
  b.out += SVG_EscapeAttribute(element);
  // Each name and value pair becomes an attribute: /x 5 /width 10 gives x="5" width="10". A last
  // operand without a partner is ignored.
  for (size_t i = 0; i + 1 < pairs.size() && !b.error; i += 2) {
    if (PS_type(&pairs[i]) != PS_NAME) continue;
    std::string key = NameText(pairs[i].value.u);
    b.out += ' ';
    b.out += SVG_EscapeAttribute(key);
    b.out += "=\"";
    Value(b, key.c_str(), &pairs[i + 1]);
    b.out += '"';
  }
  if (b.error) return b.error;  // nothing of the element is written
  b.out += mode == 0 ? "/>" : ">";
  // Changed only after the error test, so a failed element leaves the group count as it was.
  if (mode == -1 && group) PDFW.svg_group_depth--;
  // Comes after the values are built, because a procedure among them may run PostScript that opens
  // text or a clip again.
  Prepare();
  PDFWrite_String(PDFW.cur_stream, b.out.c_str());
  PDFWrite_EOL(PDFW.cur_stream);
  if (mode == 1 && group) PDFW.svg_group_depth++;
  return 0;
}

// ---- Frames -------------------------------------------------------------------------------------

int SVGWrite_StartFrames(void) {
  if (!SVGOpen()) return 0;
  PS_message("SVG: ", "Start Frames");
  // Has to precede the position taken below, or the closing tags it writes would be moved along
  // with the first frame.
  Prepare();
  g_frames.position = 1;
  g_frames.repeat = 0;
  g_frames.table.clear();
  g_frames.start = PDFWrite_Position(PDFW.cur_stream);
  return 1;
}

// Returns 1 when no sequence is running or there is no value, and 2 otherwise, even if the key or
// value was not accepted.
int SVGWrite_FrameParams(uint32_t key, const PSObject* value) {
  if (!SVGOpen() || g_frames.position == 0 || !value) return 1;
  PS_message("SVG: ", "Frame Params");
  const char* k = NameText(key);
  if (strcmp(k, "Dur") == 0) {
    if (IsNumber(value)) {
      double d = NumberOf(value);
      // A duration that is not a positive number would leave the animation without a length.
      if (std::isfinite(d) && d > 0) g_frames.duration = d;
      else PS_message("SVGWrite_FrameParams Warning: ", "Wrong value of Dur");
    }
    char text[64];
    snprintf(text, sizeof text, "%g", g_frames.duration);
    PS_message("Frame Duration: ", text);
  } else if (strcmp(k, "repeatCount") == 0) {
    // Zero or a negative count is stored too; SVGWrite_EndFrames then writes "indefinite".
    if (PS_type(value) == PS_INTEGER) g_frames.repeat = value->value.i;
    else PS_message("SVGWrite_FrameParams Warning: Wrong type of repeatCount", nullptr);
  }
  return 2;
}

int SVGWrite_NextFrame(void) {
  if (!SVGOpen() || g_frames.position == 0) return 1;
  PS_message("SVG: ", "Next Frame");
  Prepare();
  int id = ++g_frames.ids;
  // The duration in force when the frame closes is recorded, so a Dur given while the frame is
  // being drawn applies to that frame.
  g_frames.table.push_back({id, g_frames.duration});
  PSFile* defs = PDFW.main_stream;
  PDFWrite_String(defs, "  <g id=\"Fr");
  PDFWrite_Int(defs, id);
  PDFWrite_String(defs, "\">");
  PDFWrite_EOL(defs);
  // The body written since start goes into a group of its own in the main stream, from where the
  // use element can refer to it.
  int r = CopyBuffer(PDFW.cur_stream, static_cast<long>(g_frames.start), defs);
  // The group is still closed and its table entry kept, so the ids in the animation exist even
  // then.
  if (r) PDFWrite_Error("the frame's drawing could not be moved");
  PDFWrite_String(defs, "  </g>");
  PDFWrite_EOL(defs);
  g_frames.start = PDFWrite_Position(PDFW.cur_stream);
  g_frames.position++;
  return 2;
}

int SVGWrite_EndFrames(void) {
  if (!SVGOpen() || g_frames.position == 0) return 1;
  PS_message("SVG: ", "End Frames");
  // No frame was closed, so the drawing stays in the body as ordinary content and no animation is
  // written.
  if (g_frames.position == 1) {
    g_frames.position = 0;
    return 2;
  }
  // Drawing after the last frame change becomes one more frame.
  if (PDFWrite_Position(PDFW.cur_stream) > g_frames.start) SVGWrite_NextFrame();
  const std::vector<Frame>& t = g_frames.table;
  double total = 0;
  for (const Frame& f : t) total += f.duration;
  PSFile* s = PDFW.cur_stream;
  PDFWrite_String(s, "<use x=\"0\" y=\"0\" xlink:href=\"#Fr");
  // The table cannot be empty here: a position above 1 means that SVGWrite_NextFrame has added an
  // entry. The first frame is what shows without animation.
  PDFWrite_Int(s, t.front().id);
  PDFWrite_String(s, "\">");
  PDFWrite_EOL(s);
  // A single frame has nothing to switch to, so the use element stands alone.
  if (t.size() >= 2) {
    PDFWrite_String(s, "  <animate attributeType=\"XML\" attributeName=\"xlink:href\"");
    PDFWrite_EOL(s);
    PDFWrite_String(s, "    begin=\"0s\" dur=\"");
    PDFWrite_Real(s, total);
    PDFWrite_String(s, "s\" repeatCount=\"");
    if (g_frames.repeat > 0) PDFWrite_Int(s, g_frames.repeat);
    else PDFWrite_String(s, "indefinite");
    PDFWrite_String(s, "\" fill=\"freeze\"");
    PDFWrite_EOL(s);
    PDFWrite_String(s, "    values=");
    for (size_t i = 0; i < t.size(); i++) {
      PDFWrite_String(s, i ? ";" : "\"");
      PDFWrite_String(s, "#Fr");
      PDFWrite_Int(s, t[i].id);
    }
    PDFWrite_String(s, "\"");
    PDFWrite_EOL(s);
    PDFWrite_String(s, "    keyTimes=");
    double at = 0;
    for (size_t i = 0; i < t.size(); i++) {
      PDFWrite_String(s, i ? ";" : "\"");
      // Each key time is the frame's start as a share of the total. Durations 0.1 and 0.3 total
      // 0.4 and give "0;0.25", so the second frame holds for the last three quarters.
      PDFWrite_Real(s, total > 0 ? at / total : 0);
      at += t[i].duration;
    }
    PDFWrite_String(s, "\"");
    PDFWrite_EOL(s);
    PDFWrite_String(s, "  />");
    PDFWrite_EOL(s);
  }
  PDFWrite_String(s, "</use>");
  PDFWrite_EOL(s);
  // Makes further frame calls do nothing until the next SVGWrite_StartFrames; the duration and id
  // counter carry on for the page.
  g_frames.position = 0;
  g_frames.table.clear();
  return 2;
}

// ---- Page lifecycle and the graphics module's hooks ----------------------------------------

void SVGMarks_BeginPage(void) {
  // Also restarts the ids at 1 and the duration at 0.1 second, so nothing carries over from the
  // previous page.
  g_frames = Frames();
  PDFW.svg_group_depth = 0;
}

void SVGMarks_EndPage(void) {
  if (!SVGOpen()) return;
  // Frames end before the groups are closed, so a use element for frames inside an open group
  // lands within that group.
  if (g_frames.position) SVGWrite_EndFrames();
  if (PDFW.svg_group_depth > 0) {
    Prepare();
    for (; PDFW.svg_group_depth > 0; PDFW.svg_group_depth--) {
      PDFWrite_String(PDFW.cur_stream, "</g>");
      PDFWrite_EOL(PDFW.cur_stream);
    }
  }
}

void SVGMarks_Install(void) {
  // This hook is installed directly because its error code matters to the caller; the frame hooks
  // are wrapped to drop their results.
  PSGraph_Services.SVGWrite_svgmark = SVGWrite_svgmark;
  PSGraph_Services.SVGWrite_StartFrames = [] { SVGWrite_StartFrames(); };
  PSGraph_Services.SVGWrite_NextFrame = [] { SVGWrite_NextFrame(); };
  PSGraph_Services.SVGWrite_EndFrames = [] { SVGWrite_EndFrames(); };
  PSGraph_Services.SVGWrite_FrameParams = [](uint32_t key, const PSObject* value) { SVGWrite_FrameParams(key, value); };
}
