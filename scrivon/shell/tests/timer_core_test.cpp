// Without a display: the application timer with manual ticks (auto-save, idle-save, the message
// state, AutoReload, AutoSave kept), activation, registry scripts read back through the registry
// store, the rows wxget, progressmessage and Reg.Apply without their GUI workers, and outline
// titles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Parvex.h"
#include "attach.h"
#include "editor/editor.h"
#include "platform/registry.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "shell/apptimer.h"
#include "shell/download.h"
#include "shell/events.h"
#include "shell/outlinetree.h"
#include "shell/regapply.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

// TestNote appends here and SetUp empties it, so a test can compare the whole sequence of notes it
// caused, not just the last one.
std::vector<std::string> g_notes;

// Needs at least one object on the stack. The pointer is to the live top slot, so read what is
// needed before dropping it.
PSObject* Top() { return &PS_VStack[PS_VStackCount - 1]; }

// text .note -> : records what a procedure saw.
int TestNote(PSExecFrame*, const PSObject*) {
  // The text is copied by its length, since a PostScript string carries no closing zero, and
  // before PS_drop gives up the slot it is read from.
  g_notes.emplace_back(reinterpret_cast<const char*>(Top()->value.bytes), Top()->length);
  PS_drop(1);
  return 0;
}

constexpr PSOperatorRow kTestRows[] = {
    PS_OPERATOR_ROW(0, T_note, ".note", TestNote, open, "string")
};
// Makes TimerTest_Names and TimerTest_Dispatch, which TestSets places in its extra entry.
PS_OPERATOR_TABLE(TimerTest, kTestRows);

// Copies the ten sets of the shell, adds the one holding .note and leaves an empty entry last. The
// array is static because the caller keeps using it after the return. The 10, 11 and 12 belong
// together: a further set in Scrivon_Sets would need all three raised, or it would not be copied.
PSOperatorSet* TestSets() {
  static PSOperatorSet sets[12];
  PSOperatorSet* base = Scrivon_Sets();
  for (int i = 0; i < 10; i++) sets[i] = base[i];
  sets[10] = {TimerTest_Names, nullptr, TimerTest_Dispatch, nullptr, nullptr, nullptr};
  sets[11] = {};
  return sets;
}

// Finds messages by substring and copies them out of the shared pointer table, in the reverse of
// the order TNSGetMessages gives. Tests count the matches, so a part that is too short would also
// pick up other messages.
std::vector<std::string> Messages(const std::string& part) {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  std::vector<std::string> found;
  for (int i = n - 1; i >= 0; i--)
    if (strstr(texts[i], part.c_str())) found.emplace_back(texts[i]);
  return found;
}
// The level of a message is the byte just before its text, read as unsigned. The first match in
// the order of TNSGetMessages decides, and -1 means that no message holds the part.
int LevelOf(const std::string& part) {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  for (int i = 0; i < n; i++)
    if (strstr(texts[i], part.c_str())) return static_cast<unsigned char>(texts[i][-1]);
  return -1;
}

class Timer : public ::testing::Test {
 protected:
  // Static because Shell_SetDescription is handed its address, while a fixture object lives for
  // one test only.
  static ShellDescription description;
  testsupport::Installation inst;
  std::string folder;

  void SetUp() override {
    inst = testsupport::AttachToInstallation("shell-timer", "timertest");
    ASSERT_FALSE(inst.root.empty());
    setenv("VARNEL_STARTUP_PATH", (testsupport::InstallationTree() + "/texmf/startup").c_str(), 1);
    // Starts from the shell's own description and changes only the sets, before Init_PostScript
    // runs, so that .note is there for the prolog's procedure.
    description = Scrivon_Description;
    description.sets = TestSets;
    Shell_SetDescription(&description);
    std::string prolog = inst.root + "/prolog.ps";
    // $MessagesState turns the number it is given into text and notes it, so state 2 arrives in
    // g_notes as "2". Nothing is an empty procedure that gives ScrEvent a harmless event to send.
    testsupport::WriteFile(prolog, "/$MessagesState { 4 string cvs .note } def\n/Nothing { } def\n");
    Shell_RegisterOptions();
    ASSERT_EQ(Init_PostScript("", prolog), 1);
    folder = inst.root + "/docs";
    fs::create_directories(folder);
    g_notes.clear();
    App_ResetTimerState();
    App_SetMessageCounters(nullptr);
    Shell_WatcherHooks = ShellWatcherHooks{};
    // The delays are in seconds and the elapsed counters in milliseconds, with 500 added by a
    // tick. Auto-save at 20 is thus due after about 40 ticks, while idle-save at 1000 would take
    // some 2000 and stays out of the way unless a test lowers it.
    Shell_Options.AutoSave = 1;
    Shell_Options.AutoSaveDelay = 20;
    Shell_Options.IdleSaveDelay = 1000;
    Shell_Options.AutoReload = 0;
    Shell_IdleElapsed = Shell_AutoSaveElapsed = 0;
    Edit_BackupCopies = -1;
  }
  void TearDown() override {
    while (Edit_Buffers) Kill_Buffer(Edit_Buffers);
    App_SetMessageCounters(nullptr);
    // TheTickKeepsTheScriptsAutoSave leaves a hook of its own here, which would otherwise act in
    // the tests that follow.
    Shell_EventHooks.UpdateStatusNoView = nullptr;
    testsupport::DetachInstallation(inst);
  }

  // A buffer of a file on disk with an edit not saved.
  PSEditBuffer* Modified(const std::string& name, const std::string& text = "first line\n") {
    std::string path = folder + "/" + name;
    testsupport::WriteFile(path, text);
    PSEditBuffer* b = Load_Buffer(path.c_str());
    EXPECT_NE(b, nullptr);
    if (!b) return nullptr;
    int32_t l, c;
    // The four bytes go in at the very start, so the disk tells whether a save took place: "first
    // line" means not yet, "new first line" means saved.
    Buffer_InsertBytes(b, 0, 0, reinterpret_cast<const uint8_t*>("new "), 4, &l, &c);
    EXPECT_TRUE(b->flags & BUF_MODIFIED);
    return b;
  }
  std::string Disk(const std::string& name) { return testsupport::ReadFile(folder + "/" + name); }
  // Calls the tick directly, so no real time passes and a count of ticks gives the same result on
  // a slow machine.
  void Ticks(int n) {
    for (int i = 0; i < n; i++) App_TimerTick();
  }
  // No separate auto-save copy of any file is written.
  void NoAutoSaveCopies() {
    // Looks at the names directly inside the folder, not in folders below it, and the match
    // depends on case.
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().find("AutoSave"), std::string::npos) << e.path();
  }
};
ShellDescription Timer::description;

TEST_F(Timer, AutoSaveOffSavesNothingButSendsTheMessageState) {
  Shell_Options.AutoSave = 0;
  Shell_Options.AutoSaveDelay = 20;
  Shell_Options.IdleSaveDelay = 1;
  int counters[4] = {0, 0, 0, 0};
  App_SetMessageCounters(counters);
  PSEditBuffer* b = Modified("a.tex");
  Ticks(100);
  EXPECT_EQ(Disk("a.tex"), "first line\n");
  EXPECT_TRUE(b->flags & BUF_MODIFIED);
  EXPECT_EQ(Shell_AutoSaveElapsed, 0) << "the counters do not run with AutoSave off";
  // A hundred ticks give a single note: the first tick sends the state, and later ones send it
  // only when it has changed.
  EXPECT_EQ(g_notes, std::vector<std::string>{"0"});
  // Nor does activation check or save.
  App_Activate(false);
  App_Activate(true);
  EXPECT_EQ(Disk("a.tex"), "first line\n");
  // The sign after "now" follows AutoSave: a minus here with it off, a plus in
  // ActivationChecksFilesAndDeactivationSaves with it on.
  EXPECT_EQ(Messages("INFO: Scrivon is now- Disactivated").size(), 1u);
  EXPECT_EQ(Messages("INFO: Scrivon is now- Activated").size(), 1u);
  EXPECT_TRUE(Messages("Saving modified file").empty());
}

TEST_F(Timer, FirstAutoSaveAtTheFortyFirstTick) {
  PSEditBuffer* b = Modified("a.tex");
  Ticks(40);
  EXPECT_EQ(Disk("a.tex"), "first line\n");
  // 40 ticks of 500 make 20000, exactly the delay of 20 seconds. Reaching the delay is not enough,
  // so the save comes one tick later and sets both counters back to 0.
  EXPECT_EQ(Shell_AutoSaveElapsed, 20000);
  Ticks(1);
  EXPECT_EQ(Disk("a.tex"), "new first line\n") << "saved over its own file";
  EXPECT_FALSE(b->flags & BUF_MODIFIED);
  EXPECT_EQ(Shell_AutoSaveElapsed, 0);
  EXPECT_EQ(Shell_IdleElapsed, 0);
  EXPECT_FALSE(Messages("INFO: UpdateGUI Begin").empty()) << "a save refreshes the GUI";
  NoAutoSaveCopies();
}

TEST_F(Timer, IdleSaveOnTheThirdTickAfterAnEvent) {
  Shell_Options.AutoSaveDelay = 1000;
  Shell_Options.IdleSaveDelay = 1;
  Modified("a.tex");
  Ticks(5);
  // The event restarts the idle count, which had run on through the five ticks. Two more ticks
  // bring it to 1000, equal to the delay of 1 second, and the third one saves b.tex.
  ScrEvent(nullptr, "Nothing", 0);
  Modified("b.tex");
  Ticks(2);
  EXPECT_EQ(Disk("b.tex"), "first line\n");
  Ticks(1);
  EXPECT_EQ(Disk("b.tex"), "new first line\n");
  NoAutoSaveCopies();
}

TEST_F(Timer, MessageStateFollowsTheStoreCounters) {
  int* counters = TNSMsgInfo();
  ASSERT_NE(counters, nullptr);
  // Messages posted during start-up may have been counted already, so both counters are cleared to
  // make the first state 0.
  counters[2] = counters[3] = 0;
  App_SetMessageCounters(counters);
  App_TimerTick();
  // An error posted by another program, as tnsmsg does.
  std::string out;
  fs::copy_file(testsupport::InstallationTree() + "/bin/tnsmsg", inst.bin + "/tnsmsg");
  ASSERT_EQ(testsupport::Run({inst.bin + "/tnsmsg", "post", "-k", "5", "ERROR: from outside"}, inst.Environment(), &out), 0)
      << out;
  Ticks(3);
  TNSMessage("test: ", "ERROR: another", 5);
  Ticks(3);
  EXPECT_EQ(g_notes, (std::vector<std::string>{"0", "2"})) << "2 once, however many errors follow";
  // The messages window acknowledges them.
  counters[2] = counters[3] = 0;
  Ticks(2);
  TNSMessage("test: ", "WARNING: a warning", 4);
  App_TimerTick();
  // Clearing the counters sends "0" at the next tick, and the level 4 warning then gives state 1,
  // where the level 5 errors gave 2.
  EXPECT_EQ(g_notes, (std::vector<std::string>{"0", "2", "0", "1"}));
  // A script without the procedure gets no event (and no undefined-name error at each change).
  ASSERT_EQ(PS_exec_String("userdict /$MessagesState undef"), 0);
  counters[2] = 0;
  App_TimerTick();
  // The state did go back from 1 to 0, so the change was noticed; the notes stay at four because
  // there was no procedure to call.
  EXPECT_EQ(App_MessageState(), 0);
  EXPECT_EQ(g_notes.size(), 4u);
  EXPECT_TRUE(Messages("$MessagesState").empty());
}

TEST_F(Timer, AutoReloadMakesAndRemovesTheWatcherWithinATick) {
  // The hooks are lambdas without captures, so they can reach only static variables. These keep
  // their values between runs of the test and are therefore set again by assignment below.
  static bool exists, loop;
  static int made, removed;
  exists = false, loop = true, made = removed = 0;
  Shell_WatcherHooks.Exists = [] { return exists; };
  // The comma expression marks the watcher as existing, counts the call and returns true, so the
  // next tick finds it through Exists and makes no second one.
  Shell_WatcherHooks.Create = [] { return exists = true, ++made, true; };
  Shell_WatcherHooks.Remove = [] { exists = false, ++removed; };
  Shell_WatcherHooks.LoopRunning = [] { return loop; };
  Shell_Options.AutoReload = 1;
  App_TimerTick();
  EXPECT_EQ(made, 1);
  App_TimerTick();
  EXPECT_EQ(made, 1);
  Shell_Options.AutoReload = 0;
  App_TimerTick();
  EXPECT_EQ(removed, 1);
  Shell_Options.AutoReload = 1;
  App_TimerTick();
  EXPECT_EQ(made, 2);
  // Not before the event loop runs.
  loop = false;
  Shell_Options.AutoReload = 0;
  App_TimerTick();
  // The count is still 1 from the earlier removal: with the loop stopped, the tick leaves the
  // existing watcher alone even though AutoReload is off.
  EXPECT_EQ(removed, 1);
  // The load notice adds the folder only with AutoReload on.
  static std::vector<std::string> added;
  added.clear();
  Shell_WatcherHooks.AddEntry = [](int type, const char* path) { added.push_back(std::to_string(type) + path); };
  EXPECT_EQ(Load_File_Notify(nullptr, "/x/a.tex"), 0);
  Shell_Options.AutoReload = 1;
  EXPECT_EQ(Load_File_Notify(nullptr, "/x/a.tex"), 1);
  // A single entry shows that the first call, made with AutoReload off, added nothing. The leading
  // 2 is the type passed to AddEntry, joined to the path.
  EXPECT_EQ(added, std::vector<std::string>{"2/x/a.tex"});
  EXPECT_EQ(LevelOf("INFO: Load_File_Notify: /x/a.tex"), 3);
}

// The tick never sets AutoSave to 1: it keeps the script's value, or a newer one the script set
// while the tick ran; a tick inside the tick does nothing.
TEST_F(Timer, TheTickKeepsTheScriptsAutoSave) {
  static int nested;
  nested = 0;
  Shell_EventHooks.UpdateStatusNoView = [] {
    nested++;
    App_TimerTick();
  };
  Shell_Options.AutoSave = 7;
  Modified("a.tex");
  Ticks(41);
  EXPECT_EQ(Disk("a.tex"), "new first line\n");
  // The save at tick 41 calls the hook once. Had the tick inside it done any work, the hook would
  // have been entered again and the count would be higher.
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(Shell_Options.AutoSave, 7);
  // The script turns auto-save off (or changes it) from inside the tick.
  for (int during : {0, 3}) {
    static int value;
    // A copy in a static variable, because the hook captures nothing and cannot see the loop
    // variable.
    value = during;
    Shell_EventHooks.UpdateStatusNoView = [] { Shell_Options.AutoSave = value; };
    Shell_Options.AutoSave = 1;
    // 20500 is already past the 20000 of the delay, so one tick is enough to save and reach the
    // hook that changes AutoSave.
    Shell_AutoSaveElapsed = 20500;
    Modified(during ? "c.tex" : "b.tex");
    App_TimerTick();
    EXPECT_EQ(Shell_Options.AutoSave, during);
  }
}

TEST_F(Timer, ActivationChecksFilesAndDeactivationSaves) {
  PSEditBuffer* b = Modified("a.tex");
  App_Activate(false);
  EXPECT_EQ(Disk("a.tex"), "new first line\n");
  EXPECT_FALSE(b->flags & BUF_MODIFIED);
  EXPECT_EQ(Messages("INFO: Scrivon is now+ Disactivated").size(), 1u);
  // Another program rewrites the file (a new size, so the check sees it whatever the clock).
  testsupport::WriteFile(folder + "/a.tex", "rewritten by another program\n");
  App_Activate(true);
  ASSERT_GE(b->lineCount, 1);
  // The line is built from its stored length, which leaves out the line end. The buffer was saved
  // before the outside change, so the reload loses no edit.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(LineText(LineAt(b, 0))), LineAt(b, 0)->length),
            "rewritten by another program");
  NoAutoSaveCopies();
}

// ---- Registry scripts ---------------------------------------------------------------------------

class RegScript : public Timer {
 protected:
  std::string store;
  void SetUp() override {
    Timer::SetUp();
    store = Reg_StorePath();
    ASSERT_FALSE(store.empty());
  }
  // Gives "type:bytes" with the raw bytes, including a stored closing zero, or a marker when the
  // key or value is missing. The first query has no buffer and only fetches the size; the second
  // fills a string of that size.
  std::string String(const char* path, const char* name) {
    platform::RegistryKey key;
    if (platform::Registry_OpenKey(store, platform::kHkeyCurrentUser, path, key) != platform::kRegOk) return "<no key>";
    uint32_t type = 0;
    size_t size = 0;
    if (platform::Registry_QueryValueEx(store, key, name, &type, nullptr, &size) != platform::kRegOk) return "<no value>";
    std::string bytes(size, '\0');
    platform::Registry_QueryValueEx(store, key, name, &type, bytes.data(), &size);
    return std::to_string(type) + ":" + bytes;
  }
};

TEST_F(RegScript, ValuesKeysAndLineErrors) {
  // The lines end in CR LF, LF or a lone CR on purpose, and good and bad ones are mixed to show
  // that an error does not stop the lines after it.
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\"Early\"=\"before any key\"\r\n"
      "[HKEY_CURRENT_USER\\Software\\Varnel\\Test]\r\n"
      "\"Path\"=\"C:\\texmf\\fonts\"\r\n"
      "\"Count\"=42\r\n"
      "\"Minus\"=-7\n"
      "@=\"the default\"\r"
      "Plain=\"unquoted name\"\n"
      "\"Hex\"=hex:00,01\n"
      "\"Dword\"=dword:0000002a\n"
      "[HKEY_NOWHERE\\Software\\Lost]\n"
      "\"Skipped\"=\"after a bad key\"\n"
      "[hkey_current_user\\Software\\Varnel\\Second]\n"
      "\"Back\"=\"again\"\n"
      "[NoBackslash]\n";
  // The result is 1 although several lines fail: they are reported as messages, not through the
  // return value.
  ASSERT_EQ(Reg_Apply(text.data(), text.size()), 1);
  EXPECT_EQ(String("Software\\Varnel\\Test", "Path"), std::string("1:C:\\texmf\\fonts") + '\0') << "backslashes kept, the zero stored";
  // 42 is 0x2a, stored as four bytes with the lowest first. The length 6 covers "4:" and those
  // bytes; without it the string would end at the first zero.
  EXPECT_EQ(String("Software\\Varnel\\Test", "Count"), std::string("4:\x2a\0\0\0", 6));
  // -7 is 0xfffffff9 in 32 bits, so the lowest byte f9 comes first.
  EXPECT_EQ(String("Software\\Varnel\\Test", "Minus"), std::string("4:\xf9\xff\xff\xff", 6));
  EXPECT_EQ(String("Software\\Varnel\\Test", ""), std::string("1:the default") + '\0');
  EXPECT_EQ(String("Software\\Varnel\\Test", "Plain"), std::string("1:unquoted name") + '\0');
  EXPECT_EQ(String("Software\\Varnel\\Test", "Hex"), "<no value>") << "other forms are skipped";
  EXPECT_EQ(String("Software\\Varnel\\Test", "Dword"), "<no value>");
  EXPECT_EQ(String("Software\\Varnel\\Second", "Back"), std::string("1:again") + '\0');
  EXPECT_EQ(Messages("WARNING: Skipped Line \"Early\"").size(), 1u);
  EXPECT_EQ(LevelOf("ERROR: Unsupported HKEY Root HKEY_NOWHERE"), 5);
  EXPECT_EQ(Messages("ERROR: Not opened key Software\\Lost").size(), 1u);
  // A key line that fails also closes the key before it; otherwise this value would have landed in
  // the Test key.
  EXPECT_EQ(Messages("WARNING: Skipped Line \"Skipped\"").size(), 1u);
  EXPECT_EQ(Messages("ERROR: Not opened key ").size(), 2u) << "the line without a backslash too";
  // The text has 15 lines with the header counted, so CR LF is taken as one line end and a lone CR
  // as one too.
  EXPECT_EQ(Messages("INFO: AppLine ").size(), 15u);
}

TEST_F(RegScript, RefusedTextsChangeNothing) {
  for (std::string text : {std::string("REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Old]\r\n\"A\"=\"1\"\r\n"),
                           std::string(""), std::string("Windows Registry Editor\n") + std::string(4072, ';')}) {
    // The expected value works out as 0 for all three texts: the first has another header, the
    // second is empty, and the third has 24 + 4072 = 4096 bytes, where only fewer than 4096 are
    // accepted.
    EXPECT_EQ(Reg_Apply(text.data(), text.size()), text.size() < 4096 && !text.empty() && text[0] == 'W' ? 1 : 0)
        << text.substr(0, 30);
  }
  EXPECT_FALSE(fs::exists(store)) << "nothing was written";
  // Through the operator: rangecheck, the string left on the stack.
  EXPECT_EQ(PS_exec_String("{ (REGEDIT4\n[HKEY_CURRENT_USER\\\\Software\\\\Old]\n) Reg.Apply } stopped "
                           "not { nosuchname } if count 1 ne { nosuchname } if clear"),
            0);
  EXPECT_EQ(PS_exec_String("(Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\\\Software\\\\New]\n"
                           "\"A\"=5\n) Reg.Apply"),
            0);
  EXPECT_EQ(String("Software\\New", "A"), std::string("4:\x05\0\0\0", 6));
  // Documents' code runs none of the rows.
  for (const char* text : {"(Windows Registry Editor\n) Reg.Apply", "(file:///etc/hostname) () 0 wxget",
                           "(x) true progressmessage"})
    EXPECT_EQ(PS_exec_StringUntrusted(text), static_cast<int>(PS_Errors.invalidaccess)) << text;
}

// Without the GUI's workers the download answers 0 and the progress rows do nothing.
TEST_F(Timer, FetchRowsWithoutWorkers) {
  // GUI_Fetch is global, so it is put back at the end for the tests that follow.
  GuiFetchServices saved = GUI_Fetch;
  GUI_Fetch = GuiFetchServices{};
  // The second operand of progressmessage may be a boolean or an integer, and the final count
  // shows that the operands are taken off even when no worker is set.
  EXPECT_EQ(PS_exec_String("(file:///etc/hostname) () 0 wxget 0 ne { nosuchname } if "
                           "(a) true progressmessage (b) 5 progressmessage (c) false progressmessage count 0 ne { nosuchname } if"),
            0);
  // The target's '\' become '/' before the worker sees it.
  static std::string seen;
  // Records the target and answers 9, a number that wxget must hand on unchanged as its result.
  GUI_Fetch.Get = [](const char*, const char* target, int) { return seen = target, 9; };
  EXPECT_EQ(PS_exec_String("(http://x/y) (a\\\\b/c) 2 wxget 9 ne { nosuchname } if"), 0);
  EXPECT_EQ(seen, "a/b/c");
  GUI_Fetch = saved;
}

// ---- Outline titles -----------------------------------------------------------------------------

std::u16string Title(const std::string& bytes) {
  // Passes the length of the string, so titles with zero bytes inside reach Outline_TitleText
  // whole.
  return Outline_TitleText(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

TEST(OutlineTitle, MarkedAndPlainTitles) {
  // FE FF marks the high byte first, so 04 10 is U+0410; after FF FE in the next check the same
  // letter is written 10 04.
  EXPECT_EQ(Title(std::string("\xfe\xff\x00\x41\x04\x10", 6)), u"A\u0410");
  EXPECT_EQ(Title(std::string("\xff\xfe\x41\x00\x10\x04", 6)), u"A\u0410");
  // An odd length: the last byte is dropped.
  EXPECT_EQ(Title(std::string("\xff\xfe\x41\x00\x42", 5)), u"A");
  EXPECT_EQ(Title(std::string("\xfe\xff\x00\x41\x00", 5)), u"A");
  // Little-endian ends at a zero unit, and never reads past the title's length.
  EXPECT_EQ(Title(std::string("\xff\xfe\x41\x00\x00\x00\x42\x00", 8)), u"A");
  EXPECT_EQ(Title(std::string("\xff\xfe", 2)), u"");
  // Without a mark the bytes are read as UTF-8: c3 a9 becomes the single unit U+00E9.
  EXPECT_EQ(Title("Chapter \xc3\xa9t\xc3\xa9"), u"Chapter \u00e9t\u00e9");
  EXPECT_EQ(Title(""), u"");
  // 300 units are cut to 256, in both orders.
  std::string big = "\xfe\xff", little = "\xff\xfe";
  // The explicit length 2 is needed because one of the two bytes is zero, which would otherwise
  // end the literal. Each pair is one "Z", 0x5a.
  for (int i = 0; i < 300; i++) big += std::string("\x00\x5a", 2), little += std::string("\x5a\x00", 2);
  EXPECT_EQ(Title(big), std::u16string(256, u'Z'));
  EXPECT_EQ(Title(little), std::u16string(256, u'Z'));
}

}  // namespace
