// Page objects, named destinations, link annotations and the outline as the writer puts them into
// the output, and the page view's outline store that the outline is read from.
#include <cstring>
#include <string>
#include <vector>

#include "pdftest.h"
#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/psstack.h"
#include "psgraph/psgstate.h"
#include "texview/labels.h"
#include "texview/outline.h"

namespace {

using pdftest::OutFile;

// A PDF document open on a scratch file (objects from 20 on), two pages of 612 x 792 whose
// dictionaries are 5 and 6, and an empty outline.
class Document {
 public:
  Document() : out_("links.pdf") {
    saved_[0] = PageSize[0], saved_[1] = PageSize[1];
    PageSize[0] = 612, PageSize[1] = 792;
    PDFW.kind = PDF_KIND_PDF;
    PDFW.next_object = 20;
    PDFW.main_stream = PDFW.cur_stream = out_.stream();
    PDFW.page_count = 2;
    PDFW.page_objects = {5, 6};
    PDFPrimitives_StartDoc();
    PDFW.crlf = false;
    PDFLinks_StartDoc();
    PDFLinks_BeginPage();
    Reset_Outline();
    PDFWrite_LoadProlog();  // PDF.HyperShell and PDF.Destination
    pdftest::ClearMessages();
  }
  ~Document() {
    Close();
    PageSize[0] = saved_[0], PageSize[1] = saved_[1];
    Reset_Outline();
  }
  std::string Text() {
    Close();
    return out_.Text();
  }

 private:
  void Close() {
    if (!PDFW.next_object) return;
    PDFW.main_stream = PDFW.cur_stream = nullptr;
    PDFW.next_object = 0;
    PDFW.kind = PDF_KIND_NONE;
    PDFW.page_objects.clear();
    PDFW.page_count = 0;
    PDFW.crlf = true;
  }
  OutFile out_;
  float saved_[2];
};

void Add(int level, const std::string& title, const char* destination, int pdf = 0) {
  Add_Outline_Item(level, reinterpret_cast<const uint8_t*>(title.data()), static_cast<uint32_t>(title.size()),
                   destination, pdf);
}

std::string Title(const OutlineItem* item) {
  return item ? std::string(reinterpret_cast<const char*>(item->title), item->title_length) : "-";
}

TEST(Links, PageObjectsAndDestinations) {
  EXPECT_EQ(PDFWrite_PageObject(0), 0);  // no document
  Document doc;
  EXPECT_EQ(PDFWrite_PageObject(1), 6);
  EXPECT_EQ(PDFWrite_PageObject(2), 0);
  EXPECT_EQ(PDFWrite_PageObject(-1), 0);
  // An anchor's y is measured downwards from the page top in device units.
  PDFWrite_DefineDest("intro", 1, 1000);
  PDFWrite_DefineDest("Intro", -1, 0);
  EXPECT_EQ(PDFWrite_DestPage("intro"), 1);
  EXPECT_EQ(PDFWrite_DestPage("Intro"), -1);
  EXPECT_TRUE(pdftest::Logged("Found unresolved destination: Intro"));
  EXPECT_EQ(PDFWrite_DestPage("nowhere"), -1);
  // The operator answers rangecheck outside the document's pages.
  PS_VStackCount = 0;
  ASSERT_EQ(pdftest::Run("{ 2 PDFWrite.PageObject } stopped"), 0);
  ASSERT_EQ(PS_VStackCount, 2);
  EXPECT_EQ(PS_VStack[1].value.i, 1);
  PS_restoredepth(0);
}

TEST(Links, Annotations) {
  Document doc;
  const int depth = PS_VStackCount;
  // One outside link over two lines and a local link to a name nothing defines.
  PDFWrite_AddLink(1000, -2000, 3000, -1000, "http://example.org/?a=1&b=2", "/Border[0 0 1]");
  PDFWrite_AddLink(1000, -4000, 2000, -3000, "http://example.org/?a=1&b=2", "/Border[0 0 1]");
  PDFWrite_AddLink(0, -1000, 1000, 0, "#sec", nullptr);
  EXPECT_TRUE(PDFLinks_HasPageLinks());
  std::vector<int> refs;
  PDFLinks_WritePageAnnots(refs);
  EXPECT_EQ(refs, (std::vector<int>{20, 21, 22}));
  EXPECT_EQ(PS_VStackCount, depth);  // what HyperShell left is gone
  ASSERT_TRUE(PDFLinks_HasDests());
  PDFLinks_WriteDests(30);
  EXPECT_TRUE(pdftest::Logged("Found unresolved destination: sec"));
  const std::string text = doc.Text();
  EXPECT_NE(text.find("20 0 obj\n<<\n/Type /Annot\n/Subtype /Link\n/Rect [0 720 72 792]\n/Dest /sec\n>>\nendobj\n"),
            std::string::npos);
  // The link's own /Border takes the place of the shell's: a key appears once.
  const size_t at = text.find("21 0 obj\n<<\n/Type /Annot\n/Subtype /Link\n/Border[0 0 1]\n/Rect [72 504 144 576]");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string annot = text.substr(at, text.find("endobj", at) - at);
  EXPECT_NE(annot.find("/URI (http://example.org/?a=1&b=2)"), std::string::npos) << annot;
  EXPECT_EQ(annot.find("/Border [0 0 0]"), std::string::npos) << annot;
  EXPECT_NE(text.find("22 0 obj\n"), std::string::npos);
  EXPECT_NE(text.find("30 0 obj\n<<\n>>\nendobj\n"), std::string::npos);
}

TEST(Links, OwnKeysLeaveTheShellsValuesAlone) {
  // A key's text inside a value of the shell's (the target) is no entry of the annotation.
  Document doc;
  PDFWrite_AddLink(0, -1000, 1000, 0, "http://x.org/Border (a) <b> /Rect", "/Border[1 1 1] /C [1 0 0]");
  std::vector<int> refs;
  PDFLinks_WritePageAnnots(refs);
  ASSERT_EQ(refs.size(), 1u);
  const std::string text = doc.Text();
  EXPECT_NE(text.find("/Border[1 1 1] /C [1 0 0]\n/Rect [0 720 72 792]"), std::string::npos) << text;
  EXPECT_NE(text.find("/URI (http://x.org/Border \\(a\\) <b> /Rect)"), std::string::npos) << text;
  EXPECT_EQ(text.find("/Border [0 0 0]"), std::string::npos) << text;
}

TEST(Links, DestsDictionary) {
  Document doc;
  PDFWrite_DefineDest("a b", 0, 0);
  PDFWrite_DefineDest("c", 1, 100);
  PDFWrite_DefineDest("page=1", -1, 0);  // a page label: found by the label lookup
  PDFLinks_WriteDests(30);
  EXPECT_EQ(doc.Text(),
            "30 0 obj\n<<\n/page=1 << /D [6 0 R /XYZ 0 0 null] >>\n/c << /D [6 0 R /XYZ 0 784.8 null] >>\n"
            "/a#20b << /D [5 0 R /XYZ 0 792 null] >>\n>>\nendobj\n");
}

TEST(Links, Outline) {
  Document doc;
  PDFWrite_DefineDest("sec1", 0, 0);
  PDFWrite_DefineDest("sec1.1", 0, 100);
  Add(1, "Top", "sec1");
  Add(2, std::string("\xFE\xFF\x00\x41\x00\xE9", 6), "sec1.1");
  Add(2, "\xFE\xFF\x4E\x2D", "page=1");
  Add(2, "Lost", "nowhere");
  ASSERT_TRUE(PDFOutline_Exists());
  PDFW.next_object = 40;
  PDFOutline_Write(30);
  EXPECT_TRUE(pdftest::Logged("WARNING: There is no bookmark destination: nowhere"));
  EXPECT_EQ(doc.Text(),
            "42 0 obj\n<<\n/Title (A\\351)\n/Parent 40 0 R\n/Next 43 0 R\n/Dest /sec1.1\n>>\nendobj\n"
            "43 0 obj\n<<\n/Title <FEFF4E2D>\n/Parent 40 0 R\n/Prev 42 0 R\n/Dest [6 0 R /FitH]\n>>\nendobj\n"
            "40 0 obj\n<<\n/Title (Top)\n/Parent 30 0 R\n/Dest /sec1\n/Count -2\n/First 42 0 R\n/Last 43 0 R\n"
            ">>\nendobj\n"
            "30 0 obj\n<<\n/Type /Outlines\n/Count 2\n/First 40 0 R\n/Last 40 0 R\n>>\nendobj\n");
}

TEST(Links, OutlineStore) {
  Reset_Outline();
  // Levels 1, 2, 2, 1: two top-level items, the first with two children.
  Add(1, "A", "a");
  Add(2, "A1", "a1");
  Add(2, "A2", "a2");
  Add(1, "B", "b");
  const OutlineItem* root = Outline_Root();
  EXPECT_EQ(Title(root), "A");
  EXPECT_EQ(Title(root->first_child), "A1");
  EXPECT_EQ(Title(root->first_child->next_sibling), "A2");
  EXPECT_EQ(Title(root->next_sibling), "B");
  // Level 3 with no level-2 item under B: a placeholder parent; level 0 puts the tree so far
  // under a placeholder beside the new item.
  Add(3, "B11", "b11");
  EXPECT_EQ(Title(root->next_sibling->first_child), "(unnamed)");
  EXPECT_EQ(Title(root->next_sibling->first_child->first_child), "B11");
  Add(0, "Z", "z");
  root = Outline_Root();
  EXPECT_EQ(Title(root), "(unnamed)");
  EXPECT_EQ(Title(root->first_child), "A");
  EXPECT_EQ(Title(root->next_sibling), "Z");
  EXPECT_EQ(Add_Outline_Item(32, reinterpret_cast<const uint8_t*>("x"), 1, "x", 0), 0);

  // Pdf order with counts 2, 0, 0, 0; a negative count expects as many children.
  Reset_Outline();
  EXPECT_EQ(Outline_Root(), nullptr);
  Add(2, "P", "p", 1);
  Add(0, "P1", "p1", 1);
  Add(0, "P2", "p2", 1);
  Add(0, "Q", "q", 1);
  Add(-1, "R", "r", 1);
  Add(0, "R1", "r1", 1);
  root = Outline_Root();
  EXPECT_EQ(Title(root->first_child), "P1");
  EXPECT_EQ(Title(root->first_child->next_sibling), "P2");
  EXPECT_EQ(Title(root->next_sibling), "Q");
  EXPECT_EQ(Title(root->next_sibling->next_sibling->first_child), "R1");
  Reset_Outline();
}

TEST(Links, OutlineOperators) {
  Reset_Outline();
  ASSERT_EQ(pdftest::Run("1 (A) (a) appendoutline 2 (A1) (a1) appendoutline 1 (B) (b) appendoutline"), 0);
  ASSERT_EQ(pdftest::Run("/walk 0 def { pop pop pop /walk walk 1 add def } OutlineForAll walk"), 0);
  ASSERT_GE(PS_VStackCount, 1);
  EXPECT_EQ(PS_VStack[PS_VStackCount - 1].value.i, 3);
  PS_restoredepth(0);
  // exit in the procedure ends the walk after the first item, without error.
  ASSERT_EQ(pdftest::Run("{ exit } OutlineForAll count"), 0);
  ASSERT_EQ(PS_VStackCount, 4);
  EXPECT_EQ(PS_VStack[0].value.i, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(PS_VStack[1].value.bytes), PS_VStack[1].length), "A");
  EXPECT_EQ(PS_VStack[3].value.i, 3);
  PS_restoredepth(0);
  // Operands are checked before any is taken.
  ASSERT_EQ(pdftest::Run("{ (A) (a) (b) appendoutline } stopped { count } if"), 0);
  EXPECT_EQ(PS_VStack[PS_VStackCount - 1].value.i, 3);
  PS_restoredepth(0);
  ASSERT_EQ(pdftest::Run("resetoutline refreshoutline"), 0);
  EXPECT_EQ(Outline_Root(), nullptr);
}

TEST(Links, LabelPages) {
  Find_Label_SetPageCount(3);
  EXPECT_EQ(Find_Label_Page("page=0", 0), 0);
  EXPECT_EQ(Find_Label_Page("page=2", 0), 2);
  EXPECT_EQ(Find_Label_Page("page=3", 0), -1);
  EXPECT_EQ(Find_Label_Page("page=x", 0), -1);
  EXPECT_EQ(Find_Label_Page("sec", 0), -1);
  Find_Label_SetPageCount(-1);
  EXPECT_EQ(Find_Label_Page("page=7", 0), 7);
}

// The page view reaches the writer through its table alone: emptied, names stand for no page and
// the document has no outline, whatever the page view holds.
TEST(Links, PageViewThroughItsTable) {
  Reset_Outline();
  Add(1, "A", "page=1");
  Find_Label_SetPageCount(3);
  EXPECT_EQ(PDFWrite_LabelPage("page=1", 0), 1);
  EXPECT_EQ(PDFWrite_OutlineRoot(), Outline_Root());
  EXPECT_TRUE(PDFOutline_Exists());
  const PDFPageViewHooks filled = PDFWrite_PageView;
  PDFWrite_PageView.label_page = nullptr;
  PDFWrite_PageView.outline_root = nullptr;
  EXPECT_EQ(PDFWrite_LabelPage("page=1", 0), -1);
  EXPECT_EQ(PDFWrite_OutlineRoot(), nullptr);
  EXPECT_FALSE(PDFOutline_Exists());
  PDFWrite_PageView = filled;
  // The scan's old name sets the table's slot.
  EXPECT_EQ(&PDFWrite_CollectTargets, &PDFWrite_PageView.collect_targets);
  Find_Label_SetPageCount(-1);
  Reset_Outline();
}

}  // namespace
