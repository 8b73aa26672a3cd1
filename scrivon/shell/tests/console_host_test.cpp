// The frame's console through shellhost on the harness's virtual X server: a TeX run queued by
// smartshell behind another command, the script's "ConsoleState" events, and --dump-console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "[memory]\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ConsoleHost, TeXThroughTheFramesConsoleAndItsDump) {
  testsupport::Installation inst = testsupport::MakeInstallation("console-host", {"shellhost"}, kIni);
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  testsupport::WriteFile(inst.root + "/doc.tex",
                         "\\hsize=1in \\hbox to 10pt{Overfull material}\n"
                         "\\message{Warning: ours}\n"
                         "\\undefinedcontrolsequence\n"
                         "\\end\n");
  // The script ends the program once the console is idle again ("ConsoleState" 0 or 2).
  std::string prolog = inst.root + "/prolog.ps";
  testsupport::WriteFile(prolog,
                         "/CommandLine { pop } def /DefaultCommandLine { } def\n"
                         "/ConsoleState { (state ) print dup == 1 ne { App.Exit } if } def\n"
                         "(/bin/echo first) smartshell\n"
                         "(tex -interaction=scrollmode -output-directory=" + inst.root + " " + inst.root +
                             "/doc.tex) smartshell\n");
  std::string out;
  int rc = testsupport::Run({inst.bin + "/shellhost", "--batch", "--dump-console", prolog},
                            testsupport::GuiEnvironment(&inst), &out);
  EXPECT_EQ(rc, 0) << out;
  // Running once for both (the second starts as the first completes), then ended with errors.
  EXPECT_TRUE(Has(out, "state 1\n")) << out;
  EXPECT_TRUE(Has(out, "state 2\n")) << out;
  EXPECT_FALSE(Has(out, "state 0")) << out;
  EXPECT_TRUE(Has(out, "console 2 Run [/bin/echo first]\nconsole 1 first\nconsole 3 PROCESS COMPLETED [Code=0]\n"
                       "console 2 Run [tex ")) << out;
  EXPECT_TRUE(Has(out, "console 4 Overfull \\hbox")) << out;
  EXPECT_TRUE(Has(out, "console 4 Warning: ours")) << out;
  EXPECT_TRUE(Has(out, "console 5 ! Undefined control sequence.")) << out;
  EXPECT_TRUE(Has(out, "console 3 PROCESS COMPLETED [Code=1]")) << out;
  EXPECT_TRUE(fs::exists(inst.root + "/doc.dvi"));
  testsupport::RemoveTree(inst.root);
}

}  // namespace
