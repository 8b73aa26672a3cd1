// The main frame, its status bar and icon descriptions in the test process itself, on the
// harness's virtual X server: source pages and their notebooks, the focus, the close protocol,
// the status bar's fields and windows, and icons built from Debian's Adwaita PNGs and BMPs
// written by PIL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <wx/aui/aui.h>
#include <wx/bmpbuttn.h>
#include <wx/config.h>
#include <wx/imaglist.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "attach.h"
#include "gui.h"
#include "store.h"
#include "platform/msgbox.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/controlbars.h"
#include "shell/events.h"
#include "shell/frame.h"
#include "shell/icons.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "Icon=$SELFAUTOPARENT/icons//+.bmp.png\n"
    "MenuIcon=$SELFAUTOPARENT/icons//+.bmp.png\n"
    "[common]\n"
    "ICONROOT=$SELFAUTOPARENT/texmf/images/icons\n"
    "[memory]\n";

const char kAdwaita[] = "/usr/share/icons/Adwaita/16x16/places/folder.png";
const char kAdwaitaWide[] = "/usr/share/icons/Adwaita/32x32/places/user-trash.png";

using testsupport::StoreHas;

// Boxes answered by the test: the texts asked, and the answer for Yes/No questions.
std::vector<std::string> g_boxes;
int g_yesNoAnswer = 0;
int RecordBox(const char* text, const char* caption, int yesNo, int, int) {
  g_boxes.push_back(std::string(caption) + ": " + text);
  return yesNo ? g_yesNoAnswer : 1;
}

// Views as the editor would hand them over: a buffer name and the window.
struct TestView {
  std::string name;
  wxWindow* window = nullptr;
  int x = 0, y = 0, w = 0, h = 0;
};
void* g_previewView = nullptr;
void InstallViewHooks() {
  Frame_ViewHooks.BufferName = [](void* v) { return static_cast<TestView*>(v)->name; };
  Frame_ViewHooks.StoreGeometry = [](void* v, int x, int y, int w, int h) {
    auto* t = static_cast<TestView*>(v);
    t->x = x, t->y = y, t->w = w, t->h = h;
  };
  Frame_ViewHooks.GetWindow = [](void* v) { return static_cast<TestView*>(v)->window; };
  Frame_ViewHooks.SetWindow = [](void* v, wxWindow* w) { static_cast<TestView*>(v)->window = w; };
  Frame_ViewHooks.PreviewSourceView = [] { return g_previewView; };
  Frame_ViewHooks.ClearPreviewSourceView = [] { g_previewView = nullptr; };
}

class FrameGui : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  std::string icons;
  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("frame-gui", kIni);
    ASSERT_FALSE(inst.root.empty());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    icons = inst.root + "/icons";
    fs::create_directories(icons);
    ASSERT_TRUE(testsupport::StartGuiInProcess()) << "the GUI library does not start on the virtual display";
    g_boxes.clear();
    platform::SetMessageBoxHook(RecordBox);
  }
  void TearDown() override { testsupport::DetachInstallation(inst); }

  // A picture written by PIL (the system's python3 with python3-pil).
  void Pil(const std::string& script) {
    std::string path = inst.root + "/pil.py";
    testsupport::WriteFile(path, "from PIL import Image, ImageDraw\n" + script);
    std::string out;
    ASSERT_EQ(testsupport::Run({"/usr/bin/python3", path}, {}, &out), 0) << out;
  }
  bool Start(const std::string& prolog) {
    ShellRunOptions options;
    options.prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(options.prolog, prolog);
    bool started = Shell_Start(Scrivon_Description, options);
    platform::SetMessageBoxHook(RecordBox);
    testsupport::PumpEvents(200);
    return started;
  }
};

// ---- Icon descriptions -------------------------------------------------------------------------

wxImage Load(const std::string& path) {
  wxImage image;
  EXPECT_TRUE(Icon_ReadImageFile(path.c_str(), image)) << path;
  return image;
}

// Same size, pixels, alpha and mask.
bool Same(const wxImage& a, const wxImage& b) {
  if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize() || a.HasAlpha() != b.HasAlpha() || a.HasMask() != b.HasMask())
    return false;
  size_t n = static_cast<size_t>(a.GetWidth()) * a.GetHeight();
  if (memcmp(a.GetData(), b.GetData(), n * 3)) return false;
  if (a.HasAlpha() && memcmp(a.GetAlpha(), b.GetAlpha(), n)) return false;
  return !a.HasMask() || (a.GetMaskRed() == b.GetMaskRed() && a.GetMaskGreen() == b.GetMaskGreen() &&
                          a.GetMaskBlue() == b.GetMaskBlue());
}

wxImage Icon(const char* kind, const std::string& description) {
  wxImage image;
  Get_IconBitmap(image, kind, description.c_str());
  return image;
}

TEST_F(FrameGui, IconsAreLaidOverOneAnotherThroughTheirMasks) {
  fs::copy_file(kAdwaita, icons + "/folder.png");
  // A tick in a transparent ground with alpha just either side of the threshold, by PIL.
  Pil("im = Image.new('RGBA', (16, 16), (0, 0, 0, 0))\n"
      "d = ImageDraw.Draw(im)\n"
      "d.rectangle([2, 2, 5, 5], fill=(255, 0, 0, 255))\n"
      "im.putpixel((8, 8), (0, 0, 255, 126))\n"
      "im.putpixel((9, 8), (0, 0, 255, 128))\n"
      "im.save('" + icons + "/tick.png')\n"
      // A BMP in the grey that BMP parts treat as transparent, with a green square.
      "b = Image.new('RGB', (16, 16), (192, 192, 192))\n"
      "ImageDraw.Draw(b).rectangle([10, 10, 13, 13], fill=(0, 200, 0))\n"
      "b.save('" + icons + "/over.bmp')\n");
  wxImage base = Load(kAdwaita);
  ASSERT_TRUE(base.HasAlpha());
  wxImage both = Icon("Icon", "folder.png;tick.png");
  ASSERT_TRUE(both.IsOk());
  ASSERT_TRUE(both.HasMask());
  EXPECT_FALSE(both.HasAlpha());
  auto same = [](const wxImage& a, int ax, int ay, const wxImage& b, int bx, int by) {
    return a.GetRed(ax, ay) == b.GetRed(bx, by) && a.GetGreen(ax, ay) == b.GetGreen(bx, by) &&
           a.GetBlue(ax, ay) == b.GetBlue(bx, by);
  };
  // The tick's opaque pixels cover the folder; elsewhere the folder shows, its own transparent
  // pixels (alpha below 127) masked.
  EXPECT_EQ(both.GetRed(3, 3), 255);
  EXPECT_EQ(both.GetGreen(3, 3), 0);
  EXPECT_FALSE(both.IsTransparent(3, 3));
  EXPECT_EQ(both.GetBlue(9, 8), 255) << "alpha 128 is above the threshold";
  EXPECT_TRUE(same(both, 8, 8, base, 8, 8)) << "alpha 126 leaves the folder visible";
  for (int y = 0; y < 16; y++)
    for (int x = 7; x < 16; x++) {
      if (y == 8 && (x == 8 || x == 9)) continue;
      EXPECT_EQ(both.IsTransparent(x, y), base.GetAlpha(x, y) < 127) << x << "," << y;
      if (!both.IsTransparent(x, y)) {
        EXPECT_TRUE(same(both, x, y, base, x, y)) << x << "," << y;
      }
    }
  // A BMP part's grey lets the earlier parts through.
  wxImage bmp = Icon("Icon", "folder.png;over.bmp");
  ASSERT_TRUE(bmp.IsOk());
  EXPECT_EQ(bmp.GetGreen(11, 11), 200);
  EXPECT_TRUE(same(bmp, 8, 4, base, 8, 4));
  wxImage alone = Icon("Icon", "over");
  ASSERT_TRUE(alone.HasMask());
  EXPECT_TRUE(alone.IsTransparent(0, 0));
  EXPECT_FALSE(alone.IsTransparent(11, 11));
}

TEST_F(FrameGui, IconPartsKindsAndBounds) {
  fs::copy_file(kAdwaita, icons + "/folder.png");
  Pil("Image.new('RGB', (32, 16), (10, 20, 30)).save('" + icons + "/wide.png')\n");
  wxImage folder = Load(kAdwaita);
  // An empty part ends the list; a first part not found leaves the next as the base, squared to
  // its height for menu icons only.
  EXPECT_TRUE(Same(Icon("Icon", "folder.png;;wide.png"), Icon("Icon", "folder.png")));
  wxImage menu = Icon("MenuIcon", "nosuch.png;wide.png");
  ASSERT_TRUE(menu.IsOk());
  EXPECT_EQ(menu.GetWidth(), 16);
  EXPECT_EQ(menu.GetHeight(), 16);
  EXPECT_EQ(Icon("menuicon", "wide.png").GetWidth(), 16);
  EXPECT_EQ(Icon("Icon", "nosuch.png;wide.png").GetWidth(), 32);
  EXPECT_FALSE(Icon("Icon", "nosuch.png").IsOk());
  EXPECT_FALSE(Icon("Icon", "-C").IsOk()) << "an operation on no image does nothing";
  // The kind between angle brackets replaces the caller's; an absolute path needs no kind.
  EXPECT_TRUE(Icon("Icon", "<Logo>scrivon.png").IsOk());
  EXPECT_FALSE(Icon("Icon", "scrivon.png").IsOk());
  EXPECT_TRUE(Icon("NoKind", kAdwaita).IsOk());
  std::string far = "<" + std::string(60, 'x') + ">folder.png";
  EXPECT_FALSE(Icon("Icon", far).IsOk()) << "a '>' past the first 60 bytes is no prefix";
  // At most 255 bytes after the prefix, 127 for a counted text.
  EXPECT_FALSE(Icon("Icon", "<Icon>" + std::string(246, 'a') + ";folder.png").IsOk());  // cut in the name
  std::string fits = std::string(240, 'a') + ";folder.png";  // 251 bytes
  EXPECT_TRUE(Icon("Icon", "<Icon>" + fits).IsOk());
  std::string counted = std::string(117, 'a') + ";folder.png";  // 129 bytes: cut inside the name
  wxImage n;
  Get_IconBitmapN(n, "Icon", counted.data(), counted.size());
  EXPECT_FALSE(n.IsOk());
  std::string shorter = std::string(110, 'a') + ";folder.png";
  Get_IconBitmapN(n, "Icon", shorter.data(), shorter.size());
  EXPECT_TRUE(n.IsOk());
  // An unknown operation is logged with the whole description and skipped.
  EXPECT_TRUE(Icon("Icon", "folder.png;-Q 3;-C #808080").IsOk());
  EXPECT_TRUE(StoreHas("WARNING: Unsupported image operation: folder.png;-Q 3;-C #808080", 4));
  // Files are image data only, PNG, BMP or JPEG: a text file, a GIF and a TIFF named .png are no
  // icons (the library knows those formats; icons do not use them).
  testsupport::WriteFile(icons + "/text.png", "/* XPM */ not an image\n");
  Pil("im = Image.new('RGB', (16, 16), (250, 10, 10))\n"
      "im.save('" + icons + "/photo.jpg', 'JPEG')\n"
      "im.save('" + icons + "/gif.png', 'GIF')\n"
      "im.save('" + icons + "/tiff.png', 'TIFF')\n");
  for (const char* name : {"text.png", "gif.png", "tiff.png"}) EXPECT_FALSE(Icon("Icon", name).IsOk()) << name;
  wxImage photo = Icon("Icon", "photo.jpg");
  ASSERT_TRUE(photo.IsOk());
  EXPECT_GT(photo.GetRed(8, 8), 230);
}

TEST_F(FrameGui, IconOperations) {
  Pil("im = Image.new('RGB', (16, 16), (200, 100, 50))\n"
      "im.putpixel((0, 0), (255, 255, 255))\n"
      "im.save('" + icons + "/plain.png')\n");
  struct {
    const char* ops;
    int x, y, r, g, b;
  } cases[] = {
      {"-C #808080", 1, 1, 100, 50, 25},                       // halving
      {"-c", 1, 1, 200 * 86 / 256, 100 * 93 / 256, 50 * 109 / 256},  // the defaults
      {"-C 512", 1, 1, (200 * 512 / 256) & 0xff, 100 * 93 / 256, 50 * 109 / 256},  // low 8 bits; rest defaults
      {"-C 2147483647,-2147483647,0", 1, 1, static_cast<int>((200LL * 2147483647 / 256) & 0xff),
       static_cast<int>(static_cast<uint64_t>(100LL * -2147483647 / 256) & 0xff), 0},  // 64 bits, no overflow
      {"-C #808080", 0, 0, 127, 127, 127},
  };
  for (auto c : cases) {
    wxImage image = Icon("Icon", std::string("plain.png;") + c.ops);
    ASSERT_TRUE(image.IsOk()) << c.ops;
    EXPECT_EQ(image.GetRed(c.x, c.y), c.r) << c.ops;
    EXPECT_EQ(image.GetGreen(c.x, c.y), c.g) << c.ops;
    EXPECT_EQ(image.GetBlue(c.x, c.y), c.b) << c.ops;
  }
  // A mask colour (numbers modulo 256) keeps its pixels out of the multiplication.
  wxImage masked = Icon("Icon", "plain.png;-M 511,-1,255;-C #808080");
  ASSERT_TRUE(masked.HasMask());
  EXPECT_EQ(masked.GetMaskRed(), 255);
  EXPECT_EQ(masked.GetMaskGreen(), 255);
  EXPECT_EQ(masked.GetMaskBlue(), 255);
  EXPECT_EQ(masked.GetRed(0, 0), 255);
  EXPECT_EQ(masked.GetRed(1, 1), 100);
  // The blur: a radius as large as the image stays below its smaller side (the library's blur
  // would read past the rows).
  fs::copy_file(kAdwaita, icons + "/folder.png");
  wxImage blurred = Icon("Icon", "folder.png;-B 2");
  EXPECT_TRUE(Same(blurred, Load(kAdwaita).Blur(2)));
  EXPECT_TRUE(Same(Icon("Icon", "folder.png;-B 16"), Icon("Icon", "folder.png;-B 15")));
  EXPECT_TRUE(Same(Icon("Icon", "folder.png;-B 2000000000"), Icon("Icon", "folder.png;-B 15")));
  EXPECT_TRUE(Same(Icon("Icon", "folder.png;-B -4"), Load(kAdwaita)));
}

TEST_F(FrameGui, IconsAgainstPil) {
  // Three 32 x 32 parts of Adwaita laid over one another, multiplied and blurred, here and by a
  // PIL script that composes them its own way (paste with a thresholded mask, multiply, box blur).
  std::vector<std::string> parts = {"/usr/share/icons/Adwaita/32x32/places/folder.png",
                                    "/usr/share/icons/Adwaita/32x32/places/user-trash.png",
                                    "/usr/share/icons/Adwaita/32x32/places/network-workgroup.png"};
  std::string description = parts[0] + ";" + parts[1] + ";" + parts[2] + ";-C 200,150,100";
  wxImage ours = Icon("Icon", description);
  ASSERT_TRUE(ours.IsOk());
  std::string out = inst.root + "/pil.png";
  Pil("def load(p):\n"
      "    return Image.open(p).convert('RGBA')\n"
      "base = load('" + parts[0] + "')\n"
      "rgb = base.convert('RGB')\n"
      "visible = base.getchannel('A').point(lambda a: 255 if a >= 127 else 0)\n"
      "for p in ['" + parts[1] + "', '" + parts[2] + "']:\n"
      "    top = load(p)\n"
      "    m = top.getchannel('A').point(lambda a: 255 if a >= 127 else 0)\n"
      "    rgb.paste(top.convert('RGB'), (0, 0), m)\n"
      "    visible.paste(m, (0, 0), m)\n"
      "r, g, b = rgb.split()\n"
      "rgb = Image.merge('RGB', (r.point(lambda c: (c * 200 // 256) & 255), g.point(lambda c: (c * 150 // 256) & 255),"
      " b.point(lambda c: (c * 100 // 256) & 255)))\n"
      "rgb.putalpha(visible)\n"
      "rgb.save('" + out + "')\n");
  wxImage pil;
  ASSERT_TRUE(pil.LoadFile(out, wxBITMAP_TYPE_PNG));
  int differ = 0;
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      bool hidden = pil.GetAlpha(x, y) == 0;
      // The mask colour of the result is black: black pixels of ours count as hidden there.
      if (hidden) continue;
      if (ours.GetRed(x, y) != pil.GetRed(x, y) || ours.GetGreen(x, y) != pil.GetGreen(x, y) ||
          ours.GetBlue(x, y) != pil.GetBlue(x, y))
        differ++;
    }
  EXPECT_EQ(differ, 0);
}

// ---- The status bar ----------------------------------------------------------------------------

wxWindow* Button(wxWindow* parent, int id) { return new wxButton(parent, id, wxString::Format("%d", id), wxDefaultPosition, wxSize(30 + id, 20)); }

TEST_F(FrameGui, StatusBarFieldsAndWindows) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "status", wxPoint(20, 20), wxSize(900, 200));
  wxStatusBar* wide = Create_StatusBar(frame, 20, 30);
  EXPECT_EQ(StatusBar_TextFields(wide), 16);
  EXPECT_EQ(wide->GetFieldsCount(), 17);
  wide->Destroy();
  wxStatusBar* bar = Create_StatusBar(frame, 8, 30);
  frame->SetStatusBar(bar);
  frame->Show();
  testsupport::PumpEvents(200);
  for (int id : {1, 2, 3}) EXPECT_EQ(Add_StatusWindow(bar, Button(bar, id)), id);
  auto x = [&](int id) { return bar->FindWindow(id)->GetPosition().x; };
  EXPECT_LT(x(3), x(2));
  EXPECT_LT(x(2), x(1));
  EXPECT_GT(x(3), 0);
  EXPECT_EQ(bar->GetFieldsCount(), 8 + 3 + 1);
  // Shown again, 2 moves to the leftmost window field; the field is as wide as its window.
  EXPECT_EQ(Add_StatusWindow(bar, Button(bar, 2)), 3);
  EXPECT_LT(x(2), x(3));
  EXPECT_LT(x(3), x(1));
  EXPECT_EQ(bar->GetStatusWidth(8), 32);
  EXPECT_EQ(bar->GetStatusWidth(10), 31);
  wxRect field;
  ASSERT_TRUE(bar->GetFieldRect(8, field));
  EXPECT_EQ(bar->FindWindow(2)->GetRect().GetLeft(), field.x + (field.width - 32) / 2);
  // Hiding 2 leaves two window fields; an id that no window has changes nothing.
  EXPECT_EQ(Remove_StatusWindow(bar, 2), 1);
  EXPECT_EQ(bar->GetFieldsCount(), 8 + 3);
  EXPECT_EQ(bar->FindWindow(2), nullptr);
  EXPECT_EQ(Remove_StatusWindow(bar, 2), 0);
  EXPECT_EQ(StatusBar_WindowCount(bar), 2);
  // The 33rd window is refused and left to the caller.
  for (int id = 10; id < 40; id++) EXPECT_EQ(Add_StatusWindow(bar, Button(bar, id)), id - 7);
  wxWindow* extra = Button(bar, 99);
  EXPECT_EQ(Add_StatusWindow(bar, extra), 0);
  EXPECT_EQ(StatusBar_WindowCount(bar), 32);
  extra->Destroy();
  frame->Destroy();
  testsupport::PumpEvents(50);
}

// ---- The frame -------------------------------------------------------------------------------

const char kProlog[] =
    "/CommandLine { pop } def /DefaultCommandLine { } def\n"
    "/ConsoleState { /States exch States add def } def /States 10 def\n"
    "/CloseMode 0 def\n"
    "/Close { (Close ran\\n) print CloseMode 1 eq { App.Exit } if CloseMode 2 eq { nosuchname } if } def\n"
    "/setclose { /CloseMode exch def } def\n";

TEST_F(FrameGui, SourcePagesFocusStatusAndClosing) {
  InstallViewHooks();
  ASSERT_TRUE(Start(kProlog));
  auto* frame = Shell_Frame();
  ASSERT_NE(frame, nullptr);
  wxAuiNotebook* sources = Frame_Notebook(0);
  wxAuiNotebook* working = Frame_Notebook(1);
  ASSERT_TRUE(sources && working);

  // The GUI set's check-mark images: the suite's selection icon, then the same with its tick.
  wxImageList* checks = MenuCheckImages();
  ASSERT_NE(checks, nullptr);
  ASSERT_EQ(checks->GetImageCount(), 2);
  wxImage plain = checks->GetBitmap(0).ConvertToImage(), ticked = checks->GetBitmap(1).ConvertToImage();
  EXPECT_EQ(plain.GetSize(), wxSize(16, 16));
  wxImage own = Load(inst.root + "/texmf/images/icons/office-2003/16x16/edit-select.png");
  EXPECT_EQ(plain.GetRed(7, 7), own.GetRed(7, 7));
  EXPECT_EQ(ticked.GetGreen(6, 12), 140) << "the tick's green";
  EXPECT_FALSE(StoreHas("WARNING: Can't build the check-mark image", 4));

  // AttachWindow by kind: boxes and answers.
  struct {
    int kind;
    int answer;
    int sources, working;
    const char* box;
  } kinds[] = {
      {5, 0, 0, 0, "Unsupported AttachWindow(flag < 10, ....) under Scrivon/WX"},
      {15, 0, 0, 0, "Unsupported AttachWindow(flag < 20, ....) under Scrivon/WX"},
      {25, 1, 1, 0, nullptr},
      {35, 1, 1, 1, nullptr},
      {45, 0, 1, 1, "Invalid AttachWindow(flag >= 40, ....) under Scrivon/WX"},
  };
  std::vector<TestView> views(5);
  for (size_t i = 0; i < 5; i++) {
    views[i].name = "/home/user/docs/file" + std::to_string(i) + ".tex";
    g_boxes.clear();
    EXPECT_EQ(AttachWindow(&views[i], 1, 2, 3, 4, kinds[i].kind), kinds[i].answer) << kinds[i].kind;
    EXPECT_EQ(views[i].w, 3);
    EXPECT_EQ(sources->GetPageCount(), static_cast<size_t>(kinds[i].sources)) << kinds[i].kind;
    EXPECT_EQ(working->GetPageCount(), static_cast<size_t>(kinds[i].working)) << kinds[i].kind;
    if (kinds[i].box) {
      ASSERT_EQ(g_boxes.size(), 1u) << kinds[i].kind;
      EXPECT_EQ(g_boxes[0], std::string("Scrivon ERROR: ") + kinds[i].box);
    } else {
      EXPECT_TRUE(g_boxes.empty()) << g_boxes[0];
    }
  }
  EXPECT_EQ(sources->GetPageText(0), "file2.tex");
  EXPECT_EQ(views[2].window, sources->GetPage(0));
  EXPECT_EQ(views[2].window->GetToolTipText(), "/home/user/docs/file2.tex");
  // Tab texts after the last separator of either kind; the console buffer's tooltip.
  struct {
    const char* name;
    const char* tab;
  } names[] = {{"C:\\TeX\\a.tex", "a.tex"}, {"dir/sub/", "sub"}, {"plain", "plain"}, {"* Console *", "* Console *"}};
  std::vector<TestView> more(4);
  for (size_t i = 0; i < 4; i++) {
    more[i].name = names[i].name;
    ASSERT_EQ(AttachWindow(&more[i], 0, 0, 0, 0, 22), 1);
    EXPECT_EQ(sources->GetPageText(sources->GetPageIndex(more[i].window)), names[i].tab);
  }
  EXPECT_EQ(more[3].window->GetToolTipText(),
            "* Console *\nshows TeX messages commonly appeared in Terminal/Command Prompt");

  // A tab's close is refused: pages leave only through Close_ViewPage.
  wxAuiNotebookEvent close(wxEVT_AUINOTEBOOK_PAGE_CLOSE, sources->GetId());
  close.SetEventObject(sources);
  close.SetSelection(0);
  sources->GetEventHandler()->ProcessEvent(close);
  EXPECT_FALSE(close.IsAllowed());
  EXPECT_TRUE(StoreHas("INFO: MyFrame::OnPageClose ...", 2));
  size_t pages = sources->GetPageCount();
  g_previewView = &more[0];
  Close_ViewPage(&more[0]);
  EXPECT_EQ(sources->GetPageCount(), pages - 1);
  EXPECT_EQ(g_previewView, nullptr);
  // A window outside the notebooks, and one without parent: a box each, nothing closed.
  TestView loose;
  loose.window = new wxPanel(frame);
  auto* top = new wxFrame(nullptr, wxID_ANY, "alone");
  TestView orphan;
  orphan.window = top;
  g_boxes.clear();
  Close_ViewPage(&loose);
  Close_ViewPage(&orphan);
  Close_ViewPage(nullptr);
  std::vector<std::string> expected = {"Scrivon ERROR: Can't find our control among notebook pages",
                                       "Scrivon ERROR: Can't find container of closing page."};
  EXPECT_EQ(g_boxes, expected);
  loose.window->Destroy();
  top->Destroy();

  // Ctrl+Tab twice: to the sources and back, with the stable focus following.
  auto ctrlTab = [&](wxWindow* at) {
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_TAB;
    key.m_controlDown = true;
    key.SetEventObject(at);
    at->GetEventHandler()->ProcessEvent(key);
    testsupport::PumpEvents(50);
  };
  sources->SetSelection(0);
  Frame_SetFocusToView();
  testsupport::PumpEvents(100);
  int start = Get_StableFocus();
  EXPECT_EQ(start, 1);
  ctrlTab(Frame_PageView());
  EXPECT_EQ(Get_StableFocus(), 2);
  EXPECT_TRUE(StoreHas("INFO: Stable Focus changed to TeXEdit", 2));
  ctrlTab(sources->GetPage(0));
  EXPECT_EQ(Get_StableFocus(), 1);
  EXPECT_TRUE(StoreHas("INFO: Stable focus changed to TeXView", 2));
  EXPECT_TRUE(StoreHas("INFO: MyFrame::KeyDown:CTRL+TAB ...", 2));
  // The restore-focus command follows the stable focus.
  Set_StableFocus(2);
  Post_FrameRestoreFocus();
  testsupport::PumpEvents(100);
  EXPECT_TRUE(StoreHas("INFO: MyFrame::SetFocusToSource: ...", 2));

  // Status fields by control id; an empty text only reads.
  struct {
    int id, field;
  } ids[] = {{301, 1}, {303, 2}, {304, 3}, {302, 4}, {306, 5}, {307, 6}, {305, 7}, {999, 0}};
  wxStatusBar* bar = Frame_StatusBar();
  for (auto c : ids) {
    std::string before = bar->GetStatusText(c.field).utf8_str().data();
    EXPECT_EQ(Status_FieldText(c.id, ""), before) << c.id;
    EXPECT_EQ(Status_FieldText(c.id, "new text"), before) << c.id;
    EXPECT_EQ(bar->GetStatusText(c.field), "new text") << c.id;
  }

  // isshownpanel with a number asks the control bar's pane "toolbar_N"; setwindowtitle -2 titles
  // the CurrentDialog, any other number the frame.
  auto* toolbar = new wxPanel(frame);
  Frame_Manager()->AddPane(toolbar, wxAuiPaneInfo().Name("toolbar_3").Top().Hide());
  Frame_Manager()->Update();
  EXPECT_EQ(PS_exec_String("3 isshownpanel { nosuchname } if"), 0);
  EXPECT_EQ(PS_exec_String("true (toolbar_3) showpanel 3 isshownpanel { } { nosuchname } ifelse 33 isshownpanel { nosuchname } if"), 0);
  auto* dialog = new wxDialog(frame, wxID_ANY, "old");
  CurrentDialog = dialog;
  EXPECT_EQ(PS_exec_String("(Dialog) -2 setwindowtitle (Frame) -3 setwindowtitle"), 0);
  CurrentDialog = nullptr;
  EXPECT_EQ(dialog->GetTitle(), "Dialog");
  EXPECT_EQ(frame->GetTitle(), "Frame");
  dialog->Destroy();

  // A click on an alarm button runs "$AlarmButton" with its id.
  fs::copy_file(kAdwaita, icons + "/bell.png");
  // The procedure may hide the button it was called for.
  EXPECT_EQ(PS_exec_String("/$AlarmButton { dup /Clicked exch def hidealarmbutton } def 41 (bbell) (a tip) showalarmbutton"), 0);
  wxWindow* alarm = Frame_StatusBar()->FindWindow(41);
  ASSERT_NE(alarm, nullptr);
  EXPECT_EQ(alarm->GetToolTipText(), "a tip");
  wxCommandEvent click(wxEVT_BUTTON, 41);
  click.SetEventObject(alarm);
  alarm->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(PS_exec_String("Clicked 41 eq { } { nosuchname } ifelse"), 0);
  EXPECT_EQ(Frame_StatusBar()->FindWindow(41), nullptr);
  EXPECT_EQ(StatusBar_WindowCount(Frame_StatusBar()), 0);
  testsupport::PumpEvents(50);

  // Integer options under "/Options" of the configuration.
  EXPECT_EQ(Read_OptionInt("ZoomStep", 7), 7);
  Write_OptionInt("ZoomStep", 12);
  EXPECT_EQ(Read_OptionInt("ZoomStep", 7), 12);
  EXPECT_EQ(wxConfigBase::Get()->ReadLong("/Options/ZoomStep", 0), 12);

  // The console's state commands become the script's "ConsoleState" event.
  for (int id : {5999, 6001}) {
    wxCommandEvent state(wxEVT_MENU, id);
    frame->GetEventHandler()->ProcessEvent(state);
  }
  EXPECT_TRUE(StoreHas("MyFrame::OnConsoleState(", 2));
  EXPECT_EQ(PS_exec_String("States 12 eq { } { nosuchname } ifelse"), 0) << "states 0 and 2 reach the script";
  // The toolbar mode: without the bars' ids a warning, and the mode counts as shown.
  Set_TextMathMode(1);
  EXPECT_EQ(Frame_ToolbarMode(false), 1);
  wxIdleEvent idle;
  frame->GetEventHandler()->ProcessEvent(idle);
  EXPECT_EQ(Frame_ToolbarMode(true), 1);
  EXPECT_TRUE(StoreHas("WARNING: Can't retrieve LaTeXBarID and MathBarID", 4));
  // With both bars' ids the control bars toggle: the math bar shown in math mode.
  static std::vector<std::pair<int, int>> toggles;
  Frame_Hooks.ToggleBar = [](int show, int hide) { toggles.emplace_back(show, hide); };
  PS_exec_String("/LaTeXBarID 3 def /MathBarID 4 def");
  Set_TextMathMode(0);
  frame->GetEventHandler()->ProcessEvent(idle);
  Set_TextMathMode(1);
  frame->GetEventHandler()->ProcessEvent(idle);
  frame->GetEventHandler()->ProcessEvent(idle);  // nothing new to show
  std::vector<std::pair<int, int>> shown = {{3, 4}, {4, 3}};
  EXPECT_EQ(toggles, shown);
  Frame_Hooks.ToggleBar = nullptr;

  // Each render of the panes runs "UpdateVolatileOptions".
  PS_exec_String("/Renders 0 def /UpdateVolatileOptions { /Renders Renders 1 add def } def");
  frame->Refresh();
  Frame_Manager()->Update();
  testsupport::PumpEvents(300);
  EXPECT_EQ(PS_exec_String("Renders 0 gt { } { nosuchname } ifelse"), 0);

  // Closing with pages open: a "Close" that does not call App.Exit keeps the frame; a failing
  // one asks, and No keeps it; one that calls App.Exit closes it.
  ASSERT_GT(sources->GetPageCount(), 0u);
  EXPECT_FALSE(frame->Close(false));
  EXPECT_EQ(Shell_Frame(), frame);
  PS_exec_String("2 setclose");
  g_boxes.clear();
  g_yesNoAnswer = 0;
  EXPECT_FALSE(frame->Close(false));
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_NE(g_boxes[0].find("Close the program anyway?"), std::string::npos) << g_boxes[0];
  EXPECT_EQ(Shell_Frame(), frame);
  g_yesNoAnswer = 1;
  frame->Close(false);
  testsupport::PumpEvents(100);
  EXPECT_EQ(Shell_Frame(), nullptr);
}

// Each start is a new frame of its own: with no source page the frame closes without "Close";
// with pages, a "Close" that calls App.Exit lets the close go on.
TEST_F(FrameGui, ClosingWithoutPagesAndThroughAppExit) {
  InstallViewHooks();
  ASSERT_TRUE(Start(std::string(kProlog) + "/Close { (Close ran\\n) print /CloseRan true def } def\n"));
  ASSERT_NE(Shell_Frame(), nullptr);
  Shell_Frame()->Close(false);
  testsupport::PumpEvents(100);
  EXPECT_EQ(Shell_Frame(), nullptr);
  EXPECT_NE(PS_exec_String("CloseRan"), 0) << "Close ran";

  // A saved "Max" 1 maximizes the frame.
  wxConfigBase::Get()->Write("/MainWindow/Max", 1);
  ASSERT_TRUE(Start(kProlog));
  ASSERT_NE(Shell_Frame(), nullptr);
  EXPECT_TRUE(Shell_Frame()->IsMaximized());
  TestView view;
  view.name = "a.tex";
  ASSERT_EQ(AttachWindow(&view, 0, 0, 0, 0, 20), 1);
  PS_exec_String("1 setclose");
  Shell_Frame()->Close(false);
  testsupport::PumpEvents(100);
  EXPECT_EQ(Shell_Frame(), nullptr);
}

}  // namespace
