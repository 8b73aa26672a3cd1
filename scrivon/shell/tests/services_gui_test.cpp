// The shell's services on the GUI library in the test process, on the harness's virtual X server:
// the file watcher for real, the outline tree, the DDE server with ddeclient as the client,
// downloads from file:// URLs and from python3's http.server on 127.0.0.1, and the progress
// dialog.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <wx/evtloop.h>
#include <wx/ipc.h>
#include <wx/progdlg.h>
#include <wx/testing.h>
#include <wx/treectrl.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "attach.h"
#include "editor/editor.h"
#include "gui.h"
#include "ParvexTools.h"
#include "platform/cachekey.h"
#include "platform/ipc.h"
#include "platform/localsocket.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "pskernel/pskernel.h"
#include "shell/app.h"
#include "shell/apptimer.h"
#include "shell/dde.h"
#include "shell/download.h"
#include "shell/events.h"
#include "shell/outlinetree.h"
#include "shell/regapply.h"
#include "shell/shell.h"
#include "shell/watcher.h"
#include "texview/outline.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "[memory]\n";

// Start hands Printed to the shell as its console sink, so this collects the console output of the
// shell in this process, one entry per line without the line end: three prints that end in \n make
// one entry. SetUp empties it, and tests clear it again before a step whose output they compare
// whole.
std::vector<std::string> g_printed;
void Printed(const char* line) { g_printed.emplace_back(line); }

// Finds messages by substring, in the reverse of the order TNSGetMessages gives them. The log
// keeps growing during a test, so a count covers all matches since the start, not just those of
// the last step. The pointer table is static to keep 4096 pointers off the stack.
std::vector<std::string> Messages(const std::string& part) {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  std::vector<std::string> found;
  for (int i = n - 1; i >= 0; i--)
    if (strstr(texts[i], part.c_str())) found.emplace_back(texts[i]);
  return found;
}
// The level of a message sits in the byte just before its text, hence the index -1; the cast keeps
// it from turning negative. The first match in TNSGetMessages' order decides, and -1 means that no
// message matches.
int LevelOf(const std::string& part) {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  for (int i = 0; i < n; i++)
    if (strstr(texts[i], part.c_str())) return static_cast<unsigned char>(texts[i][-1]);
  return -1;
}

// Pumps the GUI until the condition holds or the time is up.
template <class F>
bool PumpUntil(F done, int ms = 5000) {
  // The condition is tested before the clock, so one that already holds costs no pumping, and one
  // that comes true during the last 20 ms slice still counts. Once true it is not called again,
  // which lets RunPumping reap a child inside it.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    testsupport::PumpEvents(20);
  }
  return true;
}

// A child run to its end while the GUI keeps serving (the servers are in this process).
int RunPumping(const std::vector<std::string>& argv, std::string* output) {
  // A blocking wait here would deadlock with a client that waits for an answer from a server in
  // this process, so the child is polled with WNOHANG between pumps. Its output is read after its
  // end, which suits children that write little.
  testsupport::Child child = testsupport::Start(argv, {});
  int status = 0;
  bool ended = PumpUntil([&] { return waitpid(child.pid, &status, WNOHANG) == child.pid; }, 20000);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(child.outFd, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  close(child.outFd);
  if (output) *output = out;
  // -100 stands for a child still running after 20 seconds and -1 for one ended by a signal, so
  // neither can be taken for an exit code.
  if (!ended) return -100;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the shell inside the test process on an installation of its own. SetUp attaches the
// installation and starts the GUI, but the shell itself starts when the test calls Start with its
// prolog, so that call comes first in each test. Buffers, messages, hooks and options are
// process-wide, which is why TearDown unwinds the shell and why tests put back the hooks they set.
class Services : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  std::string folder;
  std::string ddeclient;  // the installation's copy: it meets the servers in the installation's folder

  void SetUp() override {
    inst = testsupport::AttachGuiInstallation("shell-services", kIni);
    // A fatal failure in SetUp keeps the test body from running, though TearDown still runs.
    ASSERT_FALSE(inst.root.empty());
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    ddeclient = inst.bin + "/ddeclient";
    fs::copy_file(testsupport::InstallationTree() + "/bin/ddeclient", ddeclient, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(testsupport::StartGuiInProcess());
    folder = inst.root + "/docs";
    fs::create_directories(folder);
    g_printed.clear();
  }
  // The order matters: buffers go while the shell still runs, then the shell quits, then pumping
  // lets pending events finish before the installation they may use is detached. The loop takes
  // the head of the list each time and relies on Kill_Buffer unlinking it.
  void TearDown() override {
    while (Edit_Buffers) Kill_Buffer(Edit_Buffers);
    Shell_Quit();
    testsupport::PumpEvents(100);
    testsupport::DetachInstallation(inst);
  }
  // The two definitions written first serve all tests; the caller's prolog adds at least
  // CommandLine and, coming later, could redefine them. The pumping lets events that the start-up
  // queued be handled before the test goes on.
  bool Start(const std::string& prolog) {
    ShellRunOptions options;
    options.batch = true;
    options.consoleSink = Printed;
    options.prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(options.prolog, "/$MessagesState { pop } def /DefaultCommandLine { } def\n" + prolog);
    bool started = Shell_Start(Scrivon_Description, options);
    testsupport::PumpEvents(200);
    return started;
  }
  // Gives "" for a missing buffer or one without lines, so a polling condition can call it at any
  // moment. The text is taken by the stored length and not up to a NUL.
  std::string Line0(PSEditBuffer* b) {
    if (!b || b->lineCount < 1) return "";
    return std::string(reinterpret_cast<const char*>(LineText(LineAt(b, 0))), LineAt(b, 0)->length);
  }
};

// ---- The watcher ---------------------------------------------------------------------------------

TEST_F(Services, WatchedFilesChangedByAnotherProgramAreReloaded) {
  ASSERT_TRUE(Start("/CommandLine { pop } def\n"));
  // The watcher delivers through the active event loop, which the program's main loop is.
  wxGUIEventLoop loop;
  // Makes the loop active for this scope and restores the former one at its end; it stands after
  // the loop so that it is destroyed first.
  wxEventLoopActivator active(&loop);
  Shell_Options.AutoReload = 1;
  // Called directly, so the test need not wait for the timer to notice the changed option.
  App_TimerTick();
  ASSERT_TRUE(Frame_HasWatcher()) << "the tick makes the watcher";
  std::string a = folder + "/a.tex", b = folder + "/b.tex";
  testsupport::WriteFile(a, "alpha\n");
  testsupport::WriteFile(b, "beta\n");
  PSEditBuffer* ba = Load_Buffer(a.c_str());
  PSEditBuffer* bb = Load_Buffer(b.c_str());
  PSEditBuffer* scratch = Buffer_New("*scratch*");
  ASSERT_TRUE(ba && bb && scratch);
  // The messages count the requests, while the watched paths count folders: two files in one
  // folder give two messages and one path.
  EXPECT_EQ(Messages("INFO: Watch folder: " + folder).size(), 2u) << "two buffers add their folder twice";
  EXPECT_EQ(Frame_WatchedPaths().size(), 1u);
  // Made again, the watcher takes the buffers' folders but not the "*" buffer.
  Shell_Options.AutoReload = 0;
  App_TimerTick();
  EXPECT_FALSE(Frame_HasWatcher());
  Shell_Options.AutoReload = 1;
  App_TimerTick();
  ASSERT_TRUE(Frame_HasWatcher());
  // Two from the loading and two more from the new watcher, as the log was not cleared in between.
  EXPECT_EQ(Messages("INFO: Watch folder: " + folder).size(), 4u);
  EXPECT_TRUE(Messages("INFO: AddEntry: *scratch*").empty());
  testsupport::PumpEvents(200);

  std::string out;
  // The write comes from another process, so the shell can learn of it through the watcher alone.
  ASSERT_EQ(testsupport::Run({"/usr/bin/python3", "-c", "open('" + a + "', 'w').write('changed by another program\\n')"},
                             {}, &out),
            0);
  EXPECT_TRUE(PumpUntil([&] { return Line0(ba) == "changed by another program"; })) << Line0(ba);
  // A reloaded file is logged with "Changed file:" at level 4; the removed file below is logged
  // with "Changed file*" at level 5.
  EXPECT_EQ(LevelOf("INFO: Changed file: " + a), 4);
  EXPECT_EQ(Line0(bb), "beta");
  // Saved as editors do, through a temporary file renamed over the file.
  ASSERT_EQ(testsupport::Run({"/usr/bin/python3", "-c",
                              "import os\nopen('" + b + ".tmp', 'w').write('beta saved elsewhere\\n')\n"
                              "os.rename('" + b + ".tmp', '" + b + "')"},
                             {}, &out),
            0);
  EXPECT_TRUE(PumpUntil([&] { return Line0(bb) == "beta saved elsewhere"; })) << Line0(bb);
  EXPECT_TRUE(Messages("INFO: Changed file* " + b + ".tmp").empty()) << "a temporary file is no buffer's";
  fs::remove(b);
  EXPECT_TRUE(PumpUntil([&] { return !Messages("INFO: Changed file* " + b).empty(); }));
  EXPECT_EQ(LevelOf("INFO: Changed file* " + b), 5);
  // Type 3 watches the folder's whole tree; other types are refused.
  fs::create_directories(folder + "/tree/sub");
  // main.tex does not exist: the entry names a file, but what gets watched is its folder, here
  // with the subfolder.
  Frame_AddEntry(3, (folder + "/tree/main.tex").c_str());
  bool sub = false;
  for (const std::string& p : Frame_WatchedPaths()) sub = sub || p.find("/tree/sub") != std::string::npos;
  EXPECT_TRUE(sub);
  // The refusal names the folder of the path, not the file that was passed.
  Frame_AddEntry(7, a.c_str());
  EXPECT_EQ(LevelOf("ERROR: adding to watch the path: " + folder), 5);
  // Two creations and removals report themselves.
  EXPECT_FALSE(Frame_CreateWatcher(Shell_Frame()));
  Frame_RemoveWatcher();
  Frame_RemoveWatcher();
  EXPECT_FALSE(Messages("ERROR: MyFrame::RemoveWatcher - Watcher not initialized").empty());
  Frame_AddEntry(2, a.c_str());
  EXPECT_FALSE(Messages("WARNING: MyFrame::AddEntry - Watcher not initialized").empty());
}

// ---- The outline tree ----------------------------------------------------------------------------

TEST_F(Services, OutlineTreeFromTheOutlineSet) {
  ASSERT_TRUE(Start("/CommandLine { pop } def\n"));
  // Static, so that the hook can be a lambda without captures; it outlives the test and is
  // therefore cleared first.
  static std::vector<std::string> jumps;
  jumps.clear();
  Goto_Label_Hook = [](const char* d) { jumps.emplace_back(d); };
  Reset_Outline();
  // Titles in UTF-16 with a byte order mark, one in each order. After FE FF, 00 41 is "A" and 04
  // 10 is U+0410, in UTF-8 D0 90. After FF FE, 42 00 is "B" and 11 04 is U+0411, D0 91; the last
  // byte, 43, is half a unit and must be dropped. The lengths are given because the bytes include
  // NULs.
  const std::string big("\xfe\xff\x00\x41\x04\x10", 6), odd("\xff\xfe\x42\x00\x11\x04\x43", 7);
  // 300 letters Z in big-endian UTF-16, of which the dump below shows 256: longer titles are cut.
  std::string longTitle = "\xfe\xff";
  for (int i = 0; i < 300; i++) longTitle += std::string("\x00\x5a", 2);
  ASSERT_EQ(Add_Outline_Item(0, reinterpret_cast<const uint8_t*>(big.data()), big.size(), "chap.1", 0), 1);
  ASSERT_EQ(Add_Outline_Item(1, reinterpret_cast<const uint8_t*>(odd.data()), odd.size(), "sec.1.1", 0), 1);
  ASSERT_EQ(Add_Outline_Item(1, reinterpret_cast<const uint8_t*>(longTitle.data()), longTitle.size(), "sec.1.2", 0), 1);
  // The title has 9 bytes and no byte order mark, so it is taken as plain text; the dump escapes
  // its quotes.
  ASSERT_EQ(Add_Outline_Item(0, reinterpret_cast<const uint8_t*>("Plain \"q\""), 9, "chap.2", 0), 1);
  // The focus stays in a source window while the tree is refilled.
  wxTextCtrl* source = new wxTextCtrl(Shell_Frame(), wxID_ANY);
  Shell_Frame()->Raise();
  source->SetFocus();
  testsupport::PumpEvents(200);
  // The window that really has the focus is noted and compared later, so the test asks just that
  // the refresh leaves it alone.
  wxWindow* focus = wxWindow::FindFocus();
  ASSERT_EQ(PS_exec_String("refreshoutline"), 0);
  testsupport::PumpEvents(100);
  EXPECT_EQ(wxWindow::FindFocus(), focus);
  char* text = nullptr;
  size_t size = 0;
  // The buffer and its size are valid once the stream is closed, hence fclose before the copy; the
  // buffer then belongs to the caller, who frees it.
  FILE* out = open_memstream(&text, &size);
  Outline_DumpLines(out);
  fclose(out);
  std::string dump(text, size);
  free(text);
  EXPECT_EQ(dump, "item 0 \"A\xd0\x90\" \"chap.1\"\n"
                  "item 1 \"B\xd0\x91\" \"sec.1.1\"\n"
                  "item 1 \"" + std::string(256, 'Z') + "\" \"sec.1.2\"\n"
                  "item 0 \"Plain \\\"q\\\"\" \"chap.2\"\n");
  // Activation reaches the page view's jump with the destination.
  wxTreeCtrl* tree = Outline_Tree();
  ASSERT_NE(tree, nullptr);
  wxTreeItemIdValue cookie;
  // The root is hidden, so its first child is "chap.1" and the first child of that is "sec.1.1",
  // the destination expected in jumps.
  wxTreeItemId first = tree->GetFirstChild(tree->GetRootItem(), cookie);
  wxTreeItemId child = tree->GetFirstChild(first, cookie);
  EXPECT_TRUE(tree->IsExpanded(first));
  // ProcessEvent runs the handler before it returns, so the jump can be checked without pumping.
  wxTreeEvent event(wxEVT_TREE_ITEM_ACTIVATED, tree, child);
  tree->GetEventHandler()->ProcessEvent(event);
  EXPECT_EQ(jumps, std::vector<std::string>{"sec.1.1"});
  EXPECT_EQ(LevelOf("INFO: MyFrame::OnTreeActivate Dest = sec.1.1"), 3);
  wxTreeEvent invalid(wxEVT_TREE_ITEM_ACTIVATED, tree, wxTreeItemId());
  tree->GetEventHandler()->ProcessEvent(invalid);
  EXPECT_EQ(LevelOf("ERROR: MyFrame::OnTreeActivate invalid wxTreeItemId"), 5);
  // An empty outline leaves only the hidden root.
  ASSERT_EQ(PS_exec_String("resetoutline refreshoutline"), 0);
  EXPECT_EQ(tree->GetCount(), 0u);
  EXPECT_TRUE(tree->GetRootItem().IsOk());
  // The hook is global and would otherwise stay set for the tests that follow.
  Goto_Label_Hook = nullptr;
}

// ---- The DDE server ------------------------------------------------------------------------------

TEST_F(Services, DdeTransactionsThroughDdeclient) {
  // CommandLine echoes its text after "CMD ", which makes each Execute visible in g_printed. Slow
  // keeps an event busy for about 1.5 seconds: it adds 1500 to usertime, which counts
  // milliseconds, and shows progress until the time has passed. It prints "slow-end" last, as a
  // mark to order against.
  ASSERT_TRUE(Start("/CommandLine { (CMD ) print print (\\n) print flush } def\n"
                    "/Slow { usertime 1500 add { usertime 1 index gt { exit } if (Working) 1 progressmessage } loop pop "
                    "(Done) false progressmessage (slow-end\\n) print flush } def\n"));
  wxTCPServer* main = DDE_MainServer();
  ASSERT_NE(main, nullptr) << "the start-up starts the server";
  const std::string service = Shell_ServiceName();
  EXPECT_EQ(service, "Varnel.DDE.SV" + std::to_string(getpid()));
  EXPECT_EQ(DDE_ServerPath(main)[0], '/');
  g_printed.clear();
  std::string out;
  // Spaces, parentheses and dots show that the text arrives as one string, unchanged by
  // PostScript's own syntax.
  const std::string text = "-s (key) ...InsCite";
  EXPECT_EQ(RunPumping({ddeclient, service, "CommandLine", "execute", text}, &out), 0) << out;
  // The client can end before the server has run the command, so its exit code alone proves
  // nothing about the output.
  EXPECT_TRUE(PumpUntil([] { return !g_printed.empty(); }));
  EXPECT_EQ(g_printed, std::vector<std::string>{"CMD " + text});
  // Topics are compared with case, so the lower-case name is refused.
  EXPECT_EQ(RunPumping({ddeclient, service, "commandline", "execute", "x"}, &out), 1);
  EXPECT_EQ(LevelOf("ERROR: DDE server Unknown topic, connection refused"), 5);
  EXPECT_EQ(RunPumping({ddeclient, service, "CommandLine", "request", "bytes[3]"}, &out), 0);
  EXPECT_EQ(out, "123\nsize 3\n");
  EXPECT_EQ(RunPumping({ddeclient, service, "CommandLine", "request", "Date+len"}, &out), 0);
  wxDateTime now = wxDateTime::Now();
  std::string date = now.FormatDate().utf8_str().data();
  // The client prints the answer, then a line with the size the server gave. Cutting there keeps
  // the comparison independent of the time of day, which the answer also holds.
  size_t cut = out.find("\nsize ");
  ASSERT_NE(cut, std::string::npos) << out;
  std::string answer = out.substr(0, cut);
  EXPECT_NE(answer.find(" " + date), std::string::npos) << answer;
  // For "Date+len" the size is one more than the visible characters, whereas "bytes[3]" gives
  // exactly 3.
  EXPECT_EQ(out.substr(cut), "\nsize " + std::to_string(answer.size() + 1) + "\n") << "the NUL is counted";
  EXPECT_EQ(RunPumping({ddeclient, service, "CommandLine", "request", "Date"}, &out), 0);
  EXPECT_NE(out.find(std::to_string(now.GetYear())), std::string::npos) << out;
  EXPECT_EQ(RunPumping({ddeclient, service, "CommandLine", "request", "Date+x"}, &out), 1);
  EXPECT_EQ(RunPumping({ddeclient, service, "CommandLine", "request", "other"}, &out), 1);
  g_printed.clear();
  // A poke is refused and changes nothing (the GUI library's poke is one-way: the client cannot
  // tell).
  RunPumping({ddeclient, service, "CommandLine", "poke", "item", "text"}, &out);
  // Waiting for the message shows that the poke has arrived; without it, the empty g_printed below
  // could just mean that it was still on its way.
  EXPECT_TRUE(PumpUntil([] { return !Messages("INFO: DDE server OnPoke...").empty(); }));
  EXPECT_TRUE(g_printed.empty());
  // Every client that went away has been freed.
  EXPECT_TRUE(PumpUntil([&] { return DDE_ConnectionCount(main) == 0; }));

  // An Execute while an event runs waits for its end.
  testsupport::Child child = testsupport::Start({ddeclient, service, "CommandLine", "execute", "during"}, {});
  // The client was started without waiting for it, so its Execute comes in while this call is busy
  // in Slow. The output must then read "slow-end" before "CMD during"; the other order would mean
  // that a command ran inside another event.
  EXPECT_EQ(ScrEvent(nullptr, "Slow", 0), 0);
  int status = 0;
  EXPECT_TRUE(PumpUntil([&] { return waitpid(child.pid, &status, WNOHANG) == child.pid; }));
  close(child.outFd);
  EXPECT_TRUE(PumpUntil([] { return g_printed.size() >= 2; }));
  EXPECT_EQ(g_printed, (std::vector<std::string>{"slow-end", "CMD during"}));

  // A peer of another user is refused.
  g_printed.clear();
  // Shifts the user that the server accepts, so that the test's own client counts as foreign
  // without a second account.
  DDE_SetServedUser(platform::CurrentUserId() + 4242);
  // (An Execute is one-way in the GUI library's protocol: the client cannot see the refusal.)
  RunPumping({ddeclient, service, "CommandLine", "execute", "foreign"}, &out);
  // A request needs an answer, so here the client does see the refusal and ends with 1.
  EXPECT_EQ(RunPumping({ddeclient, service, "CommandLine", "request", "bytes[3]"}, &out), 1);
  EXPECT_EQ(LevelOf("ERROR: DDE server peer of another user refused"), 5);
  DDE_SetServedUser(platform::CurrentUserId());
  // Gives a late Execute the chance to show itself before g_printed is expected to be empty.
  testsupport::PumpEvents(100);
  EXPECT_TRUE(g_printed.empty());
  EXPECT_EQ(RunPumping({ddeclient, "Varnel.DDE.SV1", "CommandLine", "execute", "x"}, &out), 1) << "no server";
  // The client's exit codes: 1 for no connection or a refusal, 2 for missing arguments, 0 for
  // help.
  EXPECT_EQ(RunPumping({ddeclient, service, "CommandLine"}, &out), 2);
  EXPECT_EQ(RunPumping({ddeclient, "-h"}, &out), 0);
}

TEST_F(Services, DdeSocketPathsAreTakenSafely) {
  ASSERT_TRUE(Start("/CommandLine { (CMD ) print print (\\n) print flush } def\n"));
  std::string pathA, pathB, error;
  // The paths are worked out with the same key as the server's, so the test can put its own files
  // where the server will look.
  ASSERT_TRUE(platform::Ipc_ServicePath(TNSToolCacheKey(), "Varnel.DDE.SV900001", pathA, error)) << error;
  ASSERT_TRUE(platform::Ipc_ServicePath(TNSToolCacheKey(), "Varnel.DDE.SV900002", pathB, error)) << error;
  // Two services side by side; a name in use is refused.
  wxTCPServer* a = Start_DDEServer("Varnel.DDE.SV900001");
  ASSERT_NE(a, nullptr);
  wxTCPServer* b = Start_DDEServer("Varnel.DDE.SV900002");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Start_DDEServer("Varnel.DDE.SV900001"), nullptr);
  EXPECT_EQ(LevelOf("ERROR: DDE server failed to start Varnel.DDE.SV900001"), 5);
  std::string out;
  g_printed.clear();
  EXPECT_EQ(RunPumping({ddeclient, "Varnel.DDE.SV900001", "CommandLine", "execute", "to A"}, &out), 0) << out;
  EXPECT_EQ(RunPumping({ddeclient, "Varnel.DDE.SV900002", "CommandLine", "execute", "to B"}, &out), 0) << out;
  EXPECT_TRUE(PumpUntil([] { return g_printed.size() >= 2; }));
  EXPECT_EQ(g_printed, (std::vector<std::string>{"CMD to A", "CMD to B"}));
  // Both must stop before the next steps, which need the two paths free: bind fails on a path that
  // exists.
  Stop_DDEServer(a);
  Stop_DDEServer(b);

  // A socket nobody answers on (a dead server's) is replaced.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, pathA.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing a bound socket does not remove its file, and this one never listened. What stays is a
  // path that refuses connections, just as after a program that died.
  close(fd);
  ASSERT_EQ(platform::LocalSocket_Probe(pathA), platform::LocalSocketState::Stale);
  a = Start_DDEServer("Varnel.DDE.SV900001");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(platform::LocalSocket_Probe(pathA), platform::LocalSocketState::Answering);
  Stop_DDEServer(a);
  // A regular file at the path is left as it is, and there is no DDE.
  testsupport::WriteFile(pathB, "somebody's file\n");
  EXPECT_EQ(Start_DDEServer("Varnel.DDE.SV900002"), nullptr);
  EXPECT_EQ(testsupport::ReadFile(pathB), "somebody's file\n");
  EXPECT_FALSE(Messages("ERROR: DDE server path is not a socket").empty());
  fs::remove(pathB);
  // An empty name is no service; names that would lead out of the folder stand hashed in it.
  EXPECT_EQ(Start_DDEServer(""), nullptr);
  for (const char* odd : {"..", "a/b", "../x"}) {
    wxTCPServer* server = Start_DDEServer(odd);
    ASSERT_NE(server, nullptr) << odd;
    // The folder with its slash is rfind + 1 characters long and "h-" adds two, hence rfind + 3.
    // With the folder "/x/" that compares the five characters "/x/h-".
    EXPECT_EQ(DDE_ServerPath(server).substr(0, pathA.rfind('/') + 3), pathA.substr(0, pathA.rfind('/') + 1) + "h-")
        << DDE_ServerPath(server);
    Stop_DDEServer(server);
  }
}

// Two programs side by side, each with its own service; the window list holds the outline.
TEST_F(Services, TwoInstancesServeTwoServicesAndDumpTheirOutlines) {
  const std::string prolog = inst.root + "/host.ps";
  testsupport::WriteFile(prolog,
                         "/CommandLine { (CMD ) print print (\\n) print flush } def /DefaultCommandLine { } def\n"
                         "/$MessagesState { pop } def\n"
                         "0 (Intro) (sec.intro) appendoutline 1 (Part \"one\") (sec.part) appendoutline refreshoutline\n");
  const std::string shellhost = testsupport::InstallationTree() + "/bin/shellhost";
  std::vector<testsupport::Child> hosts;
  // Neither host gets --quit-after-startup, so both stay up together until the signal below.
  for (int i = 0; i < 2; i++)
    hosts.push_back(testsupport::Start({shellhost, "--batch", "--dump-windows", prolog}, testsupport::GuiEnvironment(&inst)));
  std::string out;
  // The hosts belong to the build's installation: they meet its ddeclient in its folder.
  const std::string hostKey = platform::CacheKey(shellhost);
  const std::string hostClient = testsupport::InstallationTree() + "/bin/ddeclient";
  for (size_t i = 0; i < hosts.size(); i++) {
    std::string path, error;
    const std::string service = "Varnel.DDE.SV" + std::to_string(hosts[i].pid);
    ASSERT_TRUE(platform::Ipc_ServicePath(hostKey, service, path, error));
    EXPECT_TRUE(PumpUntil([&] { return platform::LocalSocket_Probe(path) == platform::LocalSocketState::Answering; }, 20000))
        << service;
    // A plain Run will do here: the server is in another process, so this one need not pump.
    EXPECT_EQ(testsupport::Run({hostClient, service, "CommandLine", "execute", "to " + std::to_string(i)}, {}, &out), 0)
        << out;
  }
  for (size_t i = 0; i < hosts.size(); i++) {
    std::string line;
    std::vector<std::string> lines;
    // Skips whatever start-up output comes first and stops at the echo, which leaves the rest of
    // the output to Finish. Each host must echo its own number, so a command that reached the
    // wrong host is noticed.
    while (testsupport::ReadLine(hosts[i], line)) {
      lines.push_back(line);
      if (line == "CMD to " + std::to_string(i)) break;
    }
    EXPECT_FALSE(lines.empty() || lines.back() != "CMD to " + std::to_string(i)) << i;
    // The signal must lead to an orderly end: exit code 0, with the window list and its outline in
    // the remaining output.
    kill(hosts[i].pid, SIGTERM);
    EXPECT_EQ(testsupport::Finish(hosts[i], &out), 0);
    EXPECT_NE(out.find("item 0 \"Intro\" \"sec.intro\"\nitem 1 \"Part \\\"one\\\"\" \"sec.part\"\n"), std::string::npos)
        << out;
  }
}

// ---- Downloads -----------------------------------------------------------------------------------

// python3's http.server on 127.0.0.1 in a folder, on a free port; ended with the test.
struct HttpServer {
  testsupport::Child child;
  int port = 0;
  // A script of the caller's own must keep the same contract: bind to port 0, so that the system
  // picks a free one, and print the port as its first line, flushed. If no line comes, port stays
  // 0, which the tests check before they go on.
  explicit HttpServer(const std::string& folder, const std::string& script = std::string()) {
    std::string code = script.empty()
                           ? "import http.server, functools, sys\n"
                             "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                             "class Quiet(h.func):\n"
                             "    def log_message(self, *a): pass\n"
                             "s = http.server.HTTPServer(('127.0.0.1', 0), functools.partial(Quiet, directory=sys.argv[1]))\n"
                             "print(s.server_address[1], flush=True)\n"
                             "s.serve_forever()\n"
                           : script;
    // Written beside the folder and not in it, so that the script is not among the files served.
    testsupport::WriteFile(folder + "/../server.py", code);
    child = testsupport::Start({"/usr/bin/python3", folder + "/../server.py", folder}, {}, false);
    std::string line;
    // The line is printed after the server is bound and listening, so once it is read a download
    // can connect at once.
    if (testsupport::ReadLine(child, line)) port = atoi(line.c_str());
  }
  ~HttpServer() {
    // A pid of 0 or below would make kill signal a whole group of processes.
    if (child.pid > 0) kill(child.pid, SIGTERM);
    std::string out;
    testsupport::Finish(child, &out);
  }
  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + name; }
};

std::string SomeDebianFile() {
  // Large enough for many blocks.
  for (const char* p : {"/usr/share/doc/libgnutls30/changelog.gz", "/usr/share/doc/gpg/changelog.gz",
                        "/usr/share/common-licenses/GPL-3"})
    if (fs::exists(p)) return p;
  return "/etc/hostname";
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::string out;
  return testsupport::Run({"/usr/bin/cmp", a, b}, {}, &out) == 0;
}

TEST_F(Services, DownloadsLandWholeAtTheirTargetOrNotAtAll) {
  ASSERT_TRUE(Start("/CommandLine { pop } def\n"));
  const std::string source = SomeDebianFile();
  // wxGet returns the byte count as an int, and the size is kept as one for the comparisons.
  const auto size = static_cast<int>(fs::file_size(source));
  fs::copy_file(source, folder + "/served.bin");
  const std::string target = inst.root + "/got.bin";
  // file:// and http://, plain and with a progress dialog.
  EXPECT_EQ(wxGet(("file://" + source).c_str(), target.c_str(), 0), size);
  EXPECT_TRUE(SameFiles(source, target));
  // Removed after each round, so that a file left by the last download cannot pass for the next
  // one's result.
  fs::remove(target);
  HttpServer server(folder);
  ASSERT_GT(server.port, 0);
  EXPECT_EQ(wxGet(server.Url("served.bin").c_str(), target.c_str(), 0), size);
  EXPECT_TRUE(SameFiles(source, target));
  fs::remove(target);
  // Steps: with a size the bar moves, with none it pulses (its value stays 0).
  static std::vector<int> values;
  values.clear();
  Download_StepHook = [](wxWindow* d) { values.push_back(static_cast<wxProgressDialog*>(d)->GetValue()); };
  // The expected size shares the argument with the flags: the low 8 bits are flags, the rest is
  // the size rounded up to a multiple of 256. For 1000 bytes that is (1000 + 255) & ~0xff = 1024.
  EXPECT_EQ(wxGet(server.Url("served.bin").c_str(), target.c_str(), WXGET_PROGRESS | ((size + 255) & ~0xff)), size);
  EXPECT_TRUE(SameFiles(source, target));
  ASSERT_FALSE(values.empty());
  EXPECT_GT(values.back(), 0);
  values.clear();
  fs::remove(target);
  // The same download from PostScript, with flags that carry no size. If the count returned
  // differs, the undefined name nosuchname raises an error and PS_exec_String no longer gives 0.
  EXPECT_EQ(PS_exec_String(("(" + server.Url("served.bin") + ") (" + target + ") 2 wxget " + std::to_string(size) +
                            " ne { nosuchname } if").c_str()),
            0);
  EXPECT_TRUE(SameFiles(source, target));
  for (int v : values) EXPECT_EQ(v, 0);
  EXPECT_FALSE(fs::exists(target + ".part"));

  // Cancel, and Yes to the question: no target, no part file, 0.
  fs::remove(target);
  // Presses the dialog's Cancel button from within a download step, as a user would while the
  // transfer runs.
  Download_StepHook = [](wxWindow* d) {
    wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
    if (wxWindow* cancel = d->FindWindow(wxID_CANCEL)) {
      press.SetEventObject(cancel);
      cancel->GetEventHandler()->ProcessEvent(press);
    }
  };
  // Starts at a value that differs from the expected 0, so the check also shows that wxGet has
  // returned and set it.
  int answer = -1;
  // Answers Yes to the modal message box that opens inside wxGet, and reports a failure if no such
  // box appears.
  wxTEST_DIALOG(answer = wxGet(server.Url("served.bin").c_str(), target.c_str(), WXGET_PROGRESS),
                wxExpectModal<wxMessageDialog>(wxID_YES).Describe("the abort question"));
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".part"));
  Download_StepHook = nullptr;

  // Malformed, unknown and unsafe schemes, a missing file.
  EXPECT_EQ(wxGet("https://127.0.0.1/x", target.c_str(), 0), 0);
  EXPECT_EQ(wxGet("nonsense", target.c_str(), 0), 0);
  EXPECT_EQ(wxGet(server.Url("missing.bin").c_str(), target.c_str(), 0), 0);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(Messages("ERROR: wxGet can't initialize - https://127.0.0.1/x").empty());
  // A target in a folder that does not exist.
  EXPECT_EQ(wxGet(server.Url("served.bin").c_str(), (inst.root + "/no/such/t.bin").c_str(), 0), 0);
}

TEST_F(Services, ADownloadThatStopsMidwayLeavesNothing) {
  ASSERT_TRUE(Start("/CommandLine { pop } def\n"));
  // The server promises 100000 bytes, sends 5000 and closes the connection, so the missing part
  // can be told from the Content-Length.
  HttpServer server(folder,
                    "import http.server, sys\n"
                    "class Short(http.server.BaseHTTPRequestHandler):\n"
                    "    def log_message(self, *a): pass\n"
                    "    def do_GET(self):\n"
                    "        self.send_response(200)\n"
                    "        self.send_header('Content-Length', '100000')\n"
                    "        self.end_headers()\n"
                    "        self.wfile.write(b'x' * 5000)\n"
                    "        self.wfile.flush()\n"
                    "        self.close_connection = True\n"
                    "s = http.server.HTTPServer(('127.0.0.1', 0), Short)\n"
                    "print(s.server_address[1], flush=True)\n"
                    "s.serve_forever()\n");
  ASSERT_GT(server.port, 0);
  const std::string target = inst.root + "/short.bin";
  // An existing file at the target shows that it is replaced by a complete download alone; a
  // broken one must not even empty it.
  testsupport::WriteFile(target, "the old target\n");
  for (int flags : {0, static_cast<int>(WXGET_PROGRESS)})
    EXPECT_EQ(wxGet(server.Url("x").c_str(), target.c_str(), flags), 0) << flags;
  EXPECT_EQ(testsupport::ReadFile(target), "the old target\n") << "the target is untouched";
  EXPECT_FALSE(fs::exists(target + ".part"));
}

int g_answer = 0;
// Stands in for the real message box, so the registry question gets g_answer without a window: 0
// declines and 1 accepts.
int AnswerBox(const char*, const char*, int, int, int) { return g_answer; }

TEST_F(Services, MemoryDownloadsAndTheRegistryQuestion) {
  ASSERT_TRUE(Start("/CommandLine { pop } def\n"));
  testsupport::WriteFile(folder + "/big.txt", std::string(10000, 'b'));
  testsupport::WriteFile(folder + "/settings.reg",
                         "Windows Registry Editor Version 5.00\r\n"
                         "[HKEY_CURRENT_USER\\Software\\Varnel\\Downloaded]\r\n"
                         "\"Mirror\"=\"http://127.0.0.1/\"\r\n");
  HttpServer server(folder);
  ASSERT_GT(server.port, 0);
  // An empty target means a download into memory. The file's 10000 bytes exceed the limit, which
  // gives a result of its own and not a cut text.
  EXPECT_EQ(wxGet(server.Url("big.txt").c_str(), "", 0), WXGET_MEMORY_LIMIT) << "at most 4,096 bytes";
  const std::string store = Reg_StorePath();
  // True when the key exists and holds the value from the file. A missing key ends the chain
  // early, so it can be called before anything is applied.
  auto applied = [&] {
    platform::RegistryKey key;
    std::string value;
    return platform::Registry_OpenKey(store, platform::kHkeyCurrentUser, "Software\\Varnel\\Downloaded", key) ==
               platform::kRegOk &&
           platform::Registry_GetString(store, key, "Mirror", value) == platform::kRegOk && value == "http://127.0.0.1/";
  };
  const int length = static_cast<int>(fs::file_size(folder + "/settings.reg"));
  platform::SetMessageBoxHook(AnswerBox);
  g_answer = 0;
  // The length comes back in all three calls, without WXGET_APPLY, with No and with Yes, so the
  // return value does not tell whether the file was applied; the registry has to be read for that.
  EXPECT_EQ(wxGet(server.Url("settings.reg").c_str(), "", 0), length);
  EXPECT_EQ(wxGet(server.Url("settings.reg").c_str(), "", WXGET_APPLY), length);
  EXPECT_FALSE(applied()) << "No leaves the registry alone";
  EXPECT_FALSE(Messages("INFO: Apply: Windows Registry Editor").empty());
  g_answer = 1;
  EXPECT_EQ(wxGet(server.Url("settings.reg").c_str(), "", WXGET_APPLY), length);
  EXPECT_TRUE(applied());
}

// ---- The progress dialog -------------------------------------------------------------------------

TEST_F(Services, ProgressMessageSteps) {
  ASSERT_TRUE(Start("/CommandLine { pop } def\n"));
  // The second start finds a dialog already open and has to leave that one in place.
  ASSERT_EQ(PS_exec_String("(Typesetting) true progressmessage (again) true progressmessage"), 0);
  EXPECT_TRUE(Progress_Open());
  EXPECT_EQ(Progress_Text(), "Starting ...");
  ASSERT_EQ(PS_exec_String("(Page 1) 500 progressmessage"), 0);
  // A step is held at 209, one below the 210 that the end sets, so 500 cannot make the dialog look
  // finished.
  EXPECT_EQ(Progress_Value(), 209);
  EXPECT_EQ(Progress_Text(), "Page 1");
  ASSERT_EQ(PS_exec_String("(Page 2) 40 progressmessage (Page 3) -1 progressmessage"), 0);
  EXPECT_EQ(Progress_Value(), 40) << "-1 keeps the value";
  EXPECT_EQ(Progress_Text(), "Page 3");
  ASSERT_EQ(PS_exec_String("() 50 progressmessage"), 0);
  EXPECT_EQ(Progress_Text(), "Page 3") << "an empty text keeps the message";
  ASSERT_EQ(PS_exec_String("(Last) false progressmessage"), 0);
  EXPECT_FALSE(Progress_Open());
  // The closing call's own text, "Last", is not kept. Text and value can still be read after the
  // dialog has closed.
  EXPECT_EQ(Progress_Text(), "Completed.");
  EXPECT_EQ(Progress_Value(), 210);
  // Returns 0 when no dialog is open and 1, as below, when it closes one.
  EXPECT_EQ(End_Progress(), 0);
  // A step without a dialog opens one with the text as title.
  EXPECT_EQ(Progress_Message("Opened by a step", 3), 0);
  EXPECT_TRUE(Progress_Open());
  EXPECT_EQ(End_Progress(), 1);
  EXPECT_FALSE(Messages("progress: Opened by a step").empty());
}

}  // namespace
