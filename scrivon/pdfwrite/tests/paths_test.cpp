// Paths and clips as the writer puts them into a page: PDF content operators and SVG elements,
// byte for byte, with the graphics state set by hand.
#include <cstring>
#include <string>
#include <vector>

#include "pdftest.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psgstate.h"

namespace {

using pdftest::OutFile;

constexpr float kPoint = 1000.0f / 72.0f;  // device units of one point

// A page of the given kind open on two scratch files: the content (SVG: the body) and, for SVG,
// the definitions.  The graphics state draws 1-point lines in black without a clip, its user
// space in points.
class Page {
 public:
  explicit Page(PDFKind kind) : body_("paths-body.txt"), defs_("paths-defs.txt") {
    saved_height_ = PageSize[1];
    saved_gc_ = GC;
    PageSize[1] = 792;
    PDFW.kind = kind;
    PDFW.next_object = 10;
    PDFW.main_stream = defs_.stream();
    PDFW.cur_stream = body_.stream();
    PDFPrimitives_BeginPage();
    PDFW.crlf = false;
    PDFPaths_StartDoc();
    PDFPaths_BeginPage();
    const float ctm[6] = {kPoint, 0, 0, kPoint, 0, 0};
    memcpy(GC.CTM, ctm, sizeof ctm);
    saved_clip_ = GC.Clip;
    saved_clip_count_ = GC.ClipCount;
    GC.ClipCount = 0;
    GC.LineWidth = 1;
    GC.MiterLimit = 10;
    GC.LineCap = GC.LineJoin = 0;
    GC.DashCount = 0;
    GC.DashOffset = 0;
    GC.DevColor = 0;
    GC.RGB[0] = GC.RGB[1] = GC.RGB[2] = 0;
  }
  ~Page() {
    Close();
    // The line parameters, matrix and colour go back as they were for the tests that follow.
    memcpy(GC.CTM, saved_gc_.CTM, sizeof GC.CTM);
    GC.LineWidth = saved_gc_.LineWidth;
    GC.MiterLimit = saved_gc_.MiterLimit;
    GC.LineCap = saved_gc_.LineCap;
    GC.LineJoin = saved_gc_.LineJoin;
    GC.DashCount = saved_gc_.DashCount;
    GC.DashOffset = saved_gc_.DashOffset;
    memcpy(GC.Dash, saved_gc_.Dash, sizeof GC.Dash);
    GC.DevColor = saved_gc_.DevColor;
    memcpy(GC.RGB, saved_gc_.RGB, sizeof GC.RGB);
    GC.Clip = saved_clip_;
    GC.ClipCount = saved_clip_count_;
    PageSize[1] = saved_height_;
  }
  // Puts a clip path of the graphics state in place (kept by the page).
  void Clip(std::vector<PathElem> clip) {
    clip_ = std::move(clip);
    GC.Clip = clip_.data();
    GC.ClipCount = static_cast<int>(clip_.size());
  }
  std::string Body() {
    Close();
    return body_.Text();
  }
  std::string Defs() {
    Close();
    return defs_.Text();
  }

 private:
  void Close() {
    if (PDFW.next_object == 0) return;
    PDFPaths_EndDoc();
    PDFW.main_stream = PDFW.cur_stream = nullptr;
    PDFW.next_object = 0;
    PDFW.kind = PDF_KIND_NONE;
    PDFW.crlf = true;
  }
  OutFile body_, defs_;
  float saved_height_;
  GCState saved_gc_;
  PathElem* saved_clip_;
  int saved_clip_count_;
  std::vector<PathElem> clip_;
};

PathElem E(int kind, float x, float y) { return PathElem{kind, x, y}; }

// The device triangle 0 0, 1000 0, 1000 1000, closed.
const std::vector<PathElem> kTriangle = {E(0, 0, 0), E(1, 1000, 0), E(1, 1000, 1000), E(4, 0, 0)};

// A device rectangle from (x0, y0) to (x1, y1), closed, with a clip marker of kind marker after
// it (none for 0).
std::vector<PathElem> Rect(float x0, float y0, float x1, float y1, int marker = 0) {
  std::vector<PathElem> r = {E(0, x0, y0), E(1, x1, y0), E(1, x1, y1), E(1, x0, y1), E(4, x0, y0)};
  if (marker) r.push_back(E(marker, 0, 0));
  return r;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST(Paths, CircularAndEllipticalPen) {
  {
    // Scaling both axes alike (and rotating) keeps the reader's circular pen.
    Page page(PDF_KIND_PDF);
    GC.LineWidth = 2;
    const std::vector<PathElem> line = {E(0, 0, 0), E(1, 1000, 0)};
    PDFWrite_Stroke(line.data(), 2);
    const float rotated[6] = {0, kPoint, -kPoint, 0, 0, 0};
    memcpy(GC.CTM, rotated, sizeof rotated);
    PDFWrite_Stroke(line.data(), 2);
    EXPECT_EQ(page.Body(), "2 w\n0 792 m\n72 792 l\nS\n0 792 m\n72 792 l\nS\n");
  }
  {
    // y scaled twice as much as x: the stroke is written in the normalised space of the CTM.
    Page page(PDF_KIND_PDF);
    const float ctm[6] = {kPoint, 0, 0, 2 * kPoint, 0, 0};
    memcpy(GC.CTM, ctm, sizeof ctm);
    const std::vector<PathElem> line = {E(0, 0, 0), E(1, 1000, 0)};
    PDFWrite_Stroke(line.data(), 2);
    EXPECT_EQ(page.Body(), "1.4142 w\nq\n0.70711 0 0 1.4142 0 0 cm\n0 560.03 m\n101.82 560.03 l\nS\nQ\n");
  }
  {
    Page page(PDF_KIND_SVG);
    const float ctm[6] = {kPoint, 0, 0, 2 * kPoint, 0, 0};
    memcpy(GC.CTM, ctm, sizeof ctm);
    const std::vector<PathElem> line = {E(0, 0, -1000), E(1, 1000, -1000)};
    PDFWrite_Stroke(line.data(), 2);
    EXPECT_EQ(page.Body(),
              "<path stroke=\"#000000\" stroke-width=\"1.4142\" fill=\"none\" "
              "transform=\"matrix(0.70711 0 0 -1.4142 0 0)\" d=\"M0 -50.912 L101.82 -50.912 \"/>\n");
  }
  {
    // A singular CTM cannot shape a pen: the circular one serves, with a warning.
    Page page(PDF_KIND_PDF);
    const float flat[6] = {kPoint, 0, 0, 0, 0, 0};
    memcpy(GC.CTM, flat, sizeof flat);
    pdftest::ClearMessages();
    PDFWrite_Stroke(kTriangle.data(), 4);
    EXPECT_TRUE(pdftest::Logged("Elliptical Pen rounded because of rudimental matrix"));
    EXPECT_EQ(page.Body().find("cm"), std::string::npos);
  }
}

TEST(Paths, LineParametersOncePerPage) {
  Page page(PDF_KIND_PDF);
  const std::vector<PathElem> line = {E(0, 0, 0), E(1, 1000, 0)};
  GC.LineCap = 1;
  GC.LineJoin = 2;
  GC.MiterLimit = 4;
  GC.DashCount = 2;
  GC.Dash[0] = 3;
  GC.Dash[1] = 2;
  PDFWrite_Stroke(line.data(), 2);
  PDFWrite_Stroke(line.data(), 2);
  GC.DashCount = 0;
  PDFWrite_Stroke(line.data(), 2);
  EXPECT_EQ(page.Body(),
            "4 M\n1 J\n2 j\n[3 2 ]0 d\n0 792 m\n72 792 l\nS\n"
            "0 792 m\n72 792 l\nS\n"
            "[]0 d\n0 792 m\n72 792 l\nS\n");
}

TEST(Paths, FillRulesAndShapes) {
  {
    Page page(PDF_KIND_PDF);
    PDFWrite_Fill(kTriangle.data(), 4, 6);
    PDFWrite_Fill(kTriangle.data(), 4, 5);
    EXPECT_EQ(page.Body(),
              "0 792 m\n72 792 l\n72 864 l\nh\nf*\n"
              "0 792 m\n72 792 l\n72 864 l\nh\nf\n");
  }
  {
    Page page(PDF_KIND_SVG);
    PDFWrite_Fill(kTriangle.data(), 4, 6);
    PDFWrite_Fill(kTriangle.data(), 4, 5);
    const std::vector<PathElem> curve = {E(0, 0, 0), E(2, 1000, 0), E(2, 1000, 1000), E(3, 0, 1000)};
    PDFWrite_Stroke(curve.data(), 4);
    EXPECT_EQ(page.Body(),
              "<path stroke=\"none\" fill=\"#000000\" fill-rule=\"evenodd\" d=\"M0 0 L72 0 L72 -72 Z\"/>\n"
              "<path stroke=\"none\" fill=\"#000000\" d=\"M0 0 L72 0 L72 -72 Z\"/>\n"
              "<path stroke=\"#000000\" fill=\"none\" d=\"M0 0 C72 0 72 -72 0 -72 \"/>\n");
  }
  {
    // Without a document nothing is written and the driver's slots still succeed.
    Page page(PDF_KIND_PDF);
    PDFW.next_object = 0;
    EXPECT_EQ(PDFWrite_Path(kTriangle.data(), 4, 2, 5), 0);
    EXPECT_EQ(PDFWrite_Fill(kTriangle.data(), 4, 5), 1);
    PDFW.next_object = 10;
    pdftest::ClearMessages();
    PDFWrite_Path(kTriangle.data(), 4, 9, 5);
    EXPECT_TRUE(pdftest::Logged("PDFWrite_Path ERROR: improper operation code"));
    EXPECT_EQ(page.Body(), "0 792 m\n72 792 l\n72 864 l\nh\n");
  }
}

TEST(Paths, AxisRectanglesAsRe) {
  // A rectangle going across first is re's own path, whatever paints it; going up first, only a
  // fill may take re (a stroke's dashes and joins start where the path does); a shape that is no
  // rectangle along the axes, or one without area, stays as it was drawn.
  const std::vector<PathElem> upward = {E(0, 0, 0), E(1, 0, 500), E(1, 1000, 500), E(1, 1000, 0), E(4, 0, 0)};
  const std::vector<PathElem> skewed = {E(0, 0, 0), E(1, 1000, 0), E(1, 1100, 500), E(1, 0, 500), E(4, 0, 0)};
  const std::vector<PathElem> open = {E(0, 0, 0), E(1, 1000, 0), E(1, 1000, 500), E(1, 0, 500), E(1, 0, 0)};
  const std::vector<PathElem> across = Rect(1000, 500, 0, 0), flat = Rect(0, 0, 1000, 0);
  const struct {
    const std::vector<PathElem>* path;
    bool stroke;
    int rule;
    const char* body;
  } cases[] = {
      {&across, false, 5, "72 828 -72 -36 re\nf\n"},
      {&across, false, 6, "72 828 -72 -36 re\nf*\n"},
      {&across, true, 0, "72 828 -72 -36 re\nS\n"},
      {&upward, false, 5, "0 792 72 36 re\nf\n"},
      {&upward, true, 0, "0 792 m\n0 828 l\n72 828 l\n72 792 l\nh\nS\n"},
      {&skewed, false, 5, "0 792 m\n72 792 l\n79.2 828 l\n0 828 l\nh\nf\n"},
      {&open, true, 0, "0 792 m\n72 792 l\n72 828 l\n0 828 l\n0 792 l\nS\n"},
      {&flat, false, 5, "0 792 m\n72 792 l\n72 792 l\n0 792 l\nh\nf\n"},
  };
  for (const auto& c : cases) {
    Page page(PDF_KIND_PDF);
    const int n = static_cast<int>(c.path->size());
    if (c.stroke)
      PDFWrite_Stroke(c.path->data(), n);
    else
      PDFWrite_Fill(c.path->data(), n, c.rule);
    std::string body = page.Body();
    const size_t w = body.find(" w\n");  // the line width before a first stroke
    if (c.stroke && w != std::string::npos) body = body.substr(w + 3);
    EXPECT_EQ(body, c.body);
  }
}

TEST(Paths, ClipWrittenOnceAndChanged) {
  Page page(PDF_KIND_PDF);
  page.Clip(Rect(0, 0, 1000, 1000, 5));
  PDFWrite_Fill(kTriangle.data(), 4, 5);
  GC.LineWidth = 3;
  PDFWrite_Stroke(kTriangle.data(), 4);
  // A part without segments still gives the reader a path to clip by.
  std::vector<PathElem> two = Rect(0, 0, 500, 500, 5);
  two.push_back(E(6, 0, 0));
  page.Clip(two);
  PDFWrite_Fill(kTriangle.data(), 4, 5);
  const std::string body = page.Body();
  const std::string clip1 = "q\n0 792 m\n72 792 l\n72 864 l\n0 864 l\nh\nW n\n";
  const std::string triangle = "0 792 m\n72 792 l\n72 864 l\nh\n";
  const std::string clip2 = "q\n0 792 m\n36 792 l\n36 828 l\n0 828 l\nh\nW n\n0 0 m W* n\n";
  EXPECT_EQ(body, clip1 + triangle + "f\n3 w\n" + triangle + "S\nQ\n" + clip2 + triangle + "f\n");
  // The width set inside the first group went with its "Q": the state is the saved one again.
  EXPECT_EQ(PDFW.written.line_width, 1);
}

TEST(Paths, ClipEndsAndInitGraphics) {
  Page page(PDF_KIND_PDF);
  page.Clip(Rect(0, 0, 1000, 1000, 5));
  PDFWrite_Fill(kTriangle.data(), 4, 5);
  GC.ClipCount = 0;
  PDFWrite_Fill(kTriangle.data(), 4, 5);
  page.Clip(Rect(0, 0, 1000, 1000, 5));
  PDFWrite_Fill(kTriangle.data(), 4, 5);
  // initgraphics removes the clip: what follows is not drawn inside the old group.
  PDFWrite_InitGraphics();
  GC.ClipCount = 0;
  PDFWrite_Fill(kTriangle.data(), 4, 5);
  const std::string body = page.Body();
  EXPECT_EQ(Count(body, "q\n"), 2);
  EXPECT_EQ(Count(body, "Q\n"), 2);
  const std::string tail = "Q\n0 792 m\n72 792 l\n72 864 l\nh\nf\n";
  ASSERT_GT(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
}

TEST(Paths, ClippedFill) {
  {
    // The intersection of the clip parts is filled as the box of their points, then the rest.
    Page page(PDF_KIND_PDF);
    std::vector<PathElem> path = Rect(0, 0, 1000, 1000, 5);
    for (const PathElem& e : kTriangle) path.push_back(e);
    PDFWrite_Fill(path.data(), static_cast<int>(path.size()), 5);
    EXPECT_EQ(page.Body(),
              "q\n0 792 m\n72 792 l\n72 864 l\n0 864 l\nh\nW n\n0 792 m 72 792 l 72 864 l 0 864 l h f\nQ\n"
              "0 792 m\n72 792 l\n72 864 l\nh\nf\n");
  }
  {
    // Ending at its last element, it draws only the clipped box; a leading marker does not
    // start the box (its point is no point of the path).
    Page page(PDF_KIND_PDF);
    std::vector<PathElem> path = {E(5, -99999, 99999)};
    for (const PathElem& e : Rect(0, 0, 1000, 500, 6)) path.push_back(e);
    PDFWrite_Fill(path.data(), static_cast<int>(path.size()), 5);
    EXPECT_EQ(page.Body(),
              "q\n0 0 m W n\n0 792 m\n72 792 l\n72 828 l\n0 828 l\nh\nW* n\n0 792 m 72 792 l 72 828 l 0 828 l h f\nQ\n");
  }
  {
    Page page(PDF_KIND_SVG);
    std::vector<PathElem> path = {E(5, -99999, 99999)};
    for (const PathElem& e : Rect(0, 0, 1000, 500, 6)) path.push_back(e);
    for (const PathElem& e : kTriangle) path.push_back(e);
    pdftest::ClearMessages();
    PDFWrite_Fill(path.data(), static_cast<int>(path.size()), 6);
    EXPECT_TRUE(pdftest::Logged("SVGwrite-Warning: Complex Path is unsupported yet"));
    EXPECT_EQ(page.Body(),
              "<g clip-path=\"url(#Clip1)\"><g clip-path=\"url(#Clip2)\">\n"
              "   <rect fill=\"#000000\" x=\"0\" y=\"-36\" width=\"72\" height=\"36\"/>\n</g></g>\n"
              "<path fill=\"#000000\" fill-rule=\"evenodd\" d=\"M0 0 L72 0 L72 -72 Z\"/>\n");
    EXPECT_EQ(page.Defs(),
              "  <clipPath id=\"Clip1\">\n    <path d=\"\"/>\n  </clipPath>\n"
              "  <clipPath id=\"Clip2\">\n    <path d=\"M0 0 L72 0 L72 -36 L0 -36 Z\" clip-rule=\"evenodd\"/>\n"
              "  </clipPath>\n");
  }
}

TEST(Paths, SVGClipGroups) {
  Page page(PDF_KIND_SVG);
  std::vector<PathElem> clip = Rect(0, 0, 1000, 1000, 5);
  for (const PathElem& e : Rect(0, 0, 500, 500, 6)) clip.push_back(e);
  page.Clip(clip);
  PDFWrite_Fill(kTriangle.data(), 4, 5);
  PDFWrite_Fill(kTriangle.data(), 4, 5);
  GC.ClipCount = 0;
  PDFWrite_Fill(kTriangle.data(), 4, 5);
  const std::string path = "<path stroke=\"none\" fill=\"#000000\" d=\"M0 0 L72 0 L72 -72 Z\"/>\n";
  EXPECT_EQ(page.Body(), "<g clip-path=\"url(#Clip1)\">\n<g clip-path=\"url(#Clip2)\">\n" + path + path +
                             "</g>\n</g>\n" + path);
  EXPECT_EQ(page.Defs(),
            "  <clipPath id=\"Clip1\">\n    <path d=\"M0 0 L72 0 L72 -72 L0 -72 Z\"/>\n  </clipPath>\n"
            "  <clipPath id=\"Clip2\">\n    <path d=\"M0 0 L36 0 L36 -36 L0 -36 Z\" clip-rule=\"evenodd\"/>\n"
            "  </clipPath>\n");
}

TEST(Paths, SVGMatrix) {
  OutFile out("matrix.txt");
  const float m[6] = {1, 0, 0, -1, 12.5f, 0};
  PDFW.crlf = false;
  SVGWrite_Matrix(out.stream(), m);
  PDFW.crlf = true;
  EXPECT_EQ(out.Text(), "matrix(1 0 0 -1 12.5 0)");
}

}  // namespace
