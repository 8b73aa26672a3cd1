// Opening (template walk, viewers, the PDF check) in process, and the command language through
// `docurra --batch` and `--open` in a throw-away installation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "docurra/log.h"
#include "docurra/open.h"
#include "docurra/wordindex.h"
#include "docurra_tests.h"
#include "quorvel/log.h"
#include "testsupport.h"

namespace fs = std::filesystem;

// The organiser's log is a channel of its own beside the bibliography editor's, with the editor's
// levels of a severity (a line without one read by the editor's rule) and its 511-byte cut.
TEST(DocurraLog, OwnChannelWithTheEditorsLevels) {
  using messages::Severity;
  // Both observers write into these vectors by reference, so they are removed before the first
  // ASSERT, which could leave the test and end the vectors' life.
  std::vector<std::pair<std::string, int>> organiser, editor;
  docurra::Set_Log_Observer([&](const std::string& text, int level) { organiser.emplace_back(text, level); });
  quorvel::Set_Log_Observer([&](const std::string& text, int level) { editor.emplace_back(text, level); });
  docurra::Log_Message(Severity::Error, "ERROR: Can't open docuement: ", "a.pdf");
  docurra::Log_Message(Severity::Trace, "INFO: Loading: ", "ERROR.pdf");
  docurra::Log_Message("Open document: ", "b.pdf");
  docurra::Log_Text(3, std::string(600, 'x'), "");
  quorvel::Log_Message(Severity::Warning, "WARNING: ", "editor only");
  docurra::Set_Log_Observer(nullptr);
  quorvel::Set_Log_Observer(nullptr);
  ASSERT_EQ(organiser.size(), 4u);
  EXPECT_EQ(organiser[0], (std::pair<std::string, int>{"ERROR: Can't open docuement: a.pdf", 4}));
  // The level comes from the given severity: "ERROR" in the file name does not raise a Trace line
  // above 1.
  EXPECT_EQ(organiser[1].second, 1);
  // This line was logged without a severity and carries no marker such as "ERROR:", which gives
  // level 2.
  EXPECT_EQ(organiser[2].second, 2);
  EXPECT_EQ(organiser[3].first.size(), 511u);
  // The editor's observer saw its own warning and none of the four organiser lines.
  EXPECT_EQ(editor, (std::vector<std::pair<std::string, int>>{{"WARNING: editor only", 3}}));
}

TEST(DocurraOpen, TemplateWalk) {
  // In a template "^" stands for the document's path without its extension and "#" for the target;
  // a part in braces is dropped when the target is null. "~" makes the next character literal, so
  // "~#" gives "#", and at the end of the template it gives nothing.
  const struct {
    const char* templ;
    const char* target;
    const char* line;
  } cases[] = {
      {"x{ -p #}~#", "t", "x -p t#"},
      {"x{ -p #}~#", nullptr, "x#"},
      {"view ^.dvi{ -p #}", "page=3 4 ", "view /d/my file.dvi -p \"page=3 4 \""},
      {"view }^ ignored", nullptr, "view /d/my file"},  // '^' inserts even while skipping
      {"a~", nullptr, "a"},
      {"{~x}y", nullptr, "y"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv;
    std::string error, line;
    docurra::Template_Walk(c.templ, "/d/my file.pdf", c.target, argv, error, &line);
    // the stem is one quoted argument
    std::string expected = c.line;
    // The rows spell the stem without quotes to stay readable. The printed line quotes the 10
    // characters of the stem alone, so ".dvi" follows outside the quotes: "/d/my file".dvi.
    const size_t at = expected.find("/d/my file");
    if (at != std::string::npos) expected.replace(at, 10, "\"/d/my file\"");
    EXPECT_EQ(line, expected) << c.templ;
  }
  std::vector<std::string> argv;
  std::string error;
  ASSERT_TRUE(docurra::Template_Walk("view ^.dvi{ -p #}", "/d/my file.pdf", "x\" y", argv, error));
  // The arguments are built directly and not by splitting the printed line, so the space in the
  // path and the quote and space in the target stay inside one argument each.
  EXPECT_EQ(argv, (std::vector<std::string>{"view", "/d/my file.dvi", "-p", "x\" y"}));
  EXPECT_FALSE(docurra::Template_Walk("{only}", "/d/f.pdf", nullptr, argv, error));  // nothing to run
  EXPECT_TRUE(docurra::Template_Walk("<nosuchprogram", "/d/f.pdf", nullptr, argv, error) == false);
}

TEST(DocurraOpen, ViewersAndPdfCheck) {
  using V = std::vector<std::string>;
  // The program's base name selects the form of the options, with or without a folder in front.
  // The viewers differ in where the page goes: before the file, attached to it after "#", or
  // behind it.
  EXPECT_EQ(docurra::Viewer_Command("/usr/bin/evince", "/f.pdf", "page=12"), (V{"/usr/bin/evince", "--page-label=12", "/f.pdf"}));
  EXPECT_EQ(docurra::Viewer_Command("/usr/bin/evince", "/f.pdf", "nameddest=intro"),
            (V{"/usr/bin/evince", "--named-dest=intro", "/f.pdf"}));
  EXPECT_EQ(docurra::Viewer_Command("/usr/bin/okular", "/f.pdf", "page=12"), (V{"/usr/bin/okular", "--page", "12", "/f.pdf"}));
  EXPECT_EQ(docurra::Viewer_Command("zathura", "/f.pdf", "page=2"), (V{"zathura", "--page=2", "/f.pdf"}));
  EXPECT_EQ(docurra::Viewer_Command("qpdfview", "/f.pdf", "page=2"), (V{"qpdfview", "/f.pdf#2"}));
  EXPECT_EQ(docurra::Viewer_Command("mupdf", "/f.pdf", "page=2"), (V{"mupdf", "/f.pdf", "2"}));
  EXPECT_EQ(docurra::Viewer_Command("xpdf", "/f.pdf", "nameddest=a"), (V{"xpdf", "/f.pdf", "+a"}));
  EXPECT_EQ(docurra::Viewer_Command("xpdf", "/f.pdf", "page=-1"), (V{"xpdf", "/f.pdf"}));  // no option from junk
  // An unknown program gives an empty command, which tells the caller to fall back on the default
  // application.
  EXPECT_TRUE(docurra::Viewer_Command("acroread", "/f.pdf", "page=2").empty());

  // The body is 509 bytes long and "startxref" begins 300 bytes before its end, so the check has
  // to find the word some way back from the end of the file.
  std::string body = "%PDF-1.5\n" + std::string(200, 'x') + "startxref\n" + std::string(290, 'y');
  EXPECT_EQ(docurra::Check_PDF(TempFile("ok.pdf", body)), 1);
  // Only the header differs from the accepted file, so the version alone causes the refusal.
  EXPECT_EQ(docurra::Check_PDF(TempFile("v2.pdf", "%PDF-2.0" + body.substr(8))), 0);
  // The first 100 bytes keep a valid header but lose "startxref", as in a broken transfer.
  EXPECT_EQ(docurra::Check_PDF(TempFile("cut.pdf", body.substr(0, 100))), 0);
  EXPECT_EQ(docurra::Check_PDF("/nonexistent.pdf"), 0);
  // A folder exists and is still no PDF.
  EXPECT_EQ(docurra::Check_PDF("/tmp"), 0);
}

TEST(DocurraCommand, BatchTable) {
  const std::string ini = testsupport::ReadFile(testsupport::InstallationTree() + "/TEXMF.INI");
  testsupport::Installation inst = testsupport::MakeInstallation("docurra-cmd", {"docurra"}, ini.c_str());
  const std::string doc = inst.root + "/texmf/doc";
  const std::string pdf = "%PDF-1.4\nstartxref\n";
  testsupport::WriteFile(doc + "/latex/pkga/pkga.pdf", pdf);
  testsupport::WriteFile(doc + "/latex/pkga/pkga.ddf", "[Keywords]\n.VRL.Help=page=3#nameddest=intro\npkga=page=1\n");
  testsupport::WriteFile(doc + "/latex/pkgb/pkgb.txt", "text");
  testsupport::WriteFile(inst.root + "/texmf/Docurra/Docurra.ini",
                         "[DOC]\nlatex>pkga>pkga.pdf=latex/pkga/pkga.pdf\n[Extensions]\n"
                         "txt=/bin/echo {-n # }^.txt\n");
  std::string index, error;
  // The second number of a reference is the document, counted from 1 in the list of names. The two
  // "\section" references share a document and become one target with the pages "12 15 ".
  ASSERT_TRUE(docurra::Write_WordIndex({{"\\section", 1, 12}, {"\\section", 1, 15}, {"{section}", 2, 3}},
                                       {"latex/pkga/pkga.pdf", "latex/pkgb/pkgb.txt"}, true, index, error));
  testsupport::WriteFile(inst.root + "/Update/command.Index", index);
  const std::string a = doc + "/latex/pkga/pkga.pdf";
  const std::string b = doc + "/latex/pkgb/pkgb.txt";
  // "section" without a prefix finds the command, while "{sec" reaches the environment. .VRL.Help
  // has two targets in pkga.ddf and opens at page=3, the one written first. The txt template shows
  // both forms: with a target "-n" and the page appear, without one the braces drop out. A missing
  // document and a path that climbs out with ".." print their "open" line and end with status 1.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"--batch"}, 0, ""},
      {{"--batch", "section"}, 0, "word \"\\\\section\"\ntarget \"latex/pkga/pkga.pdf#page=12 15 \"\n"},
      {{"--batch", "?#section"}, 0, "word \"\\\\section\"\ntarget \"latex/pkga/pkga.pdf#page=12 15 \"\n"},
      {{"--batch", "{sec"}, 0, "word \"{section}\"\ntarget \"latex/pkgb/pkgb.txt#page=3 \"\n"},
      {{"--batch", "--dry-run", ".VRL.Help"}, 0, "open \"" + a + "\" \"page=3\"\ndefault \"" + a + "\"\n"},
      {{"--batch", "--dry-run", "pkga"}, 0,
       "open \"" + a + "\" \"page=1\"\ndefault \"" + a + "\"\ntarget \"" + a + "#page=1\"\n"},
      {{"--batch", ".nokeyword"}, 0, ""},
      {{"--open", "--dry-run", "latex/pkgb/pkgb.txt#page=3 "}, 0,
       "open \"latex/pkgb/pkgb.txt\" \"page=3 \"\nrun \"/bin/echo\" \"-n\" \"page=3 \" \"" + b + "\"\n"},
      {{"--open", "--dry-run", "latex/pkgb/pkgb.txt"}, 0,
       "open \"latex/pkgb/pkgb.txt\" \"\"\nrun \"/bin/echo\" \"" + b + "\"\n"},
      {{"--open", "--dry-run", "latex/none.pdf#page=1"}, 1, "open \"latex/none.pdf\" \"page=1\"\n"},
      {{"--open", "--dry-run", "../../etc/passwd.txt"}, 1, "open \"../../etc/passwd.txt\" \"\"\n"},
      {{"--open"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {inst.bin + "/docurra"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    // No desktop associations: a PDF viewer installed on the machine is not taken.
    std::vector<std::string> env = inst.Environment();
    // These follow the installation's own variables and all name a folder that is not created, so
    // the expected "default" rows do not depend on the machine.
    for (const char* key : {"XDG_CONFIG_HOME=", "XDG_CONFIG_DIRS=", "XDG_DATA_HOME=", "XDG_DATA_DIRS="})
      env.push_back(key + inst.root + "/no-desktop");
    testsupport::Child child = testsupport::Start(argv, env, false);
    const int status = testsupport::Finish(child, &out);
    EXPECT_EQ(status, c.status) << c.args.back();
    // Status 2 is a wrong call; its output is left out of the comparison.
    if (c.status != 2) {
      EXPECT_EQ(out, c.out) << c.args.back();
    }
  }
  testsupport::RemoveTree(inst.root);
}

// Stand-in viewers made the desktop's default for PDF by a test mimeapps.list: a known viewer
// gets its page or destination option, an unknown one gets the file from the default
// application (xdg-open), and the page is lost.
TEST(DocurraCommand, StandInViewers) {
  const std::string ini = testsupport::ReadFile(testsupport::InstallationTree() + "/TEXMF.INI");
  testsupport::Installation inst = testsupport::MakeInstallation("docurra-view", {"docurra"}, ini.c_str());
  const std::string pdf = inst.root + "/texmf/doc/latex/pkga/pkga.pdf";
  testsupport::WriteFile(pdf, "%PDF-1.4\nstartxref\n");
  const std::string x = inst.root + "/xdg";
  for (const char* viewer : {"evince", "okular", "stand"}) {
    testsupport::WriteFile(x + "/bin/" + viewer, "#!/bin/sh\necho \"$@\" > " + x + "/args." + viewer + "\n");
    // WriteFile makes an ordinary file; without the execute permission the desktop entry could not
    // start it.
    fs::permissions(x + "/bin/" + viewer, fs::perms::owner_all);
    testsupport::WriteFile(x + "/data/applications/" + viewer + ".desktop",
                           std::string("[Desktop Entry]\nType=Application\nName=V\nExec=") + x + "/bin/" + viewer +
                               " %U\n");
  }
  // From the page list "12 15 " only the first page reaches the viewer, because the option takes a
  // single page.
  const struct {
    const char* viewer;
    const char* target;
    std::string args;
  } cases[] = {
      {"evince", "page=12 15 ", "--page-label=12 " + pdf},
      {"evince", "nameddest=intro", "--named-dest=intro " + pdf},
      {"okular", "page=3", "--page 3 " + pdf},
      {"stand", "page=3", pdf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.viewer);
    // Rewritten for each row, since the default viewer is what changes between them.
    testsupport::WriteFile(x + "/cfg/mimeapps.list",
                           std::string("[Default Applications]\napplication/pdf=") + c.viewer + ".desktop\n");
    std::vector<std::string> env = inst.Environment();
    env.push_back("XDG_CONFIG_HOME=" + x + "/cfg");
    env.push_back("XDG_DATA_HOME=" + x + "/data");
    env.push_back("XDG_DATA_DIRS=" + x + "/data");
    env.push_back("DISPLAY=:99");  // xdg-open asks the desktop only with a display
    // An empty value keeps xdg-open from choosing the opener of the desktop the test happens to
    // run under.
    env.push_back("XDG_CURRENT_DESKTOP=");
    const std::string args = x + "/args." + c.viewer;
    // evince has two rows; the first one's file would end the wait below at once and be read as
    // the second one's result.
    fs::remove(args);
    std::string out;
    testsupport::Child child = testsupport::Start(
        {inst.bin + "/docurra", "--open", std::string("latex/pkga/pkga.pdf#") + c.target}, env, false);
    EXPECT_EQ(testsupport::Finish(child, &out), 0) << out;
    // The viewer may still be starting when the program has ended, so its file is awaited for up
    // to 100 times 50 ms, 5 seconds.
    for (int i = 0; i < 100 && !fs::exists(args); ++i) usleep(50000);
    std::string got = fs::exists(args) ? testsupport::ReadFile(args) : "";
    EXPECT_EQ(got, c.args + "\n") << out;
    // Only the fallback is checked for its "default" row, the sign that the file went to the
    // default application.
    if (std::string(c.viewer) == "stand") {
      EXPECT_NE(out.find("default \"" + pdf + "\""), std::string::npos) << out;
    }
  }
  testsupport::RemoveTree(inst.root);
}
