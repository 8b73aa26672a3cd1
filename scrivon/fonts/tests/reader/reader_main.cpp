// The reader tests attach this process to a throw-away installation and start the interpreter
// with the kernel's set and FontManagement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "reader.h"
#include "testsupport.h"
#include "ParvexTools.h"

namespace ft {

namespace {

// Starts one interpreter for the whole test program and supplies the helpers that the reader tests
// share. Started builds a temporary installation, points the environment to it, attaches and calls
// PS_init; its TearDown detaches and deletes the tree. FontManagement sits at index 1 here,
// matching kFontSet. Between tests the Reader fixture only resets stacks and save levels. The
// paths and fonts depend on g_inst, so they can be used only once Started::SetUp has run.
PSOperatorSet g_sets[] = {{}, FontManagement_Set(), {}};
testsupport::Installation g_inst;
std::string g_scratch;
// The message hook is a plain function without a context argument, so it finds its receiver here.
Messages* g_messages = nullptr;

class Started : public ::testing::Environment {
 public:
  void SetUp() override {
    g_inst = testsupport::MakeInstallation("fontreaders", {}, "[memory]\n");
    // The final 1 overwrites values inherited from the caller, which keeps the run off a real
    // installation.
    setenv("APPDATA", g_inst.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", g_inst.system.c_str(), 1);
    std::string startup = g_inst.root + "/startup";
    std::filesystem::create_directories(startup);
    std::filesystem::copy_file(testsupport::InstallationTree() + "/texmf/startup/PSKernel.ps", startup + "/PSKernel.ps");
    setenv("VARNEL_STARTUP_PATH", startup.c_str(), 1);
    std::string library = g_inst.bin + "/libParvex.so";
    std::string program = g_inst.bin + "/fonts.test";
    ASSERT_EQ(TNSToolAttach(library.c_str(), program.c_str()), 1);
    ASSERT_EQ(PS_init("fonts.test", g_sets, 1), 1);
    g_scratch = g_inst.root + "/scratch";
    std::filesystem::create_directories(g_scratch);
  }
  void TearDown() override {
    TNSToolDetach();
    testsupport::RemoveTree(g_inst.root);
  }
};

}  // namespace

const std::string& Python() {
  static std::string python = [] {
    const char* p = "/usr/bin/python3";
    if (access(p, X_OK) != 0) return std::string();
    std::string out;
    int rc = testsupport::Run({p, "-c", "import fontTools"}, {}, &out);
    return rc == 0 ? std::string(p) : std::string();
  }();
  return python;
}

int RunScript(const std::string& script, const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {Python(), testsupport::SourceTree() + "/scrivon/fonts/tests/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Child child = testsupport::Start(argv, {}, false);
  return testsupport::Finish(child, out);
}

// Makes the fonts once, on first use. If the script fails, the failure is reported in that test
// only; later calls get the stored "" and their tests skip.
const std::string& FontDir() {
  static std::string dir = [] {
    if (Python().empty()) return std::string();
    std::string d = g_inst.root + "/made";
    std::filesystem::create_directories(d);
    std::string out;
    if (RunScript("make_fonts.py", {d}, &out) != 0) {
      ADD_FAILURE() << "make_fonts.py failed: " << out;
      return std::string();
    }
    return d;
  }();
  return dir;
}

std::string Font(const std::string& name) { return FontDir() + "/" + name; }
const std::string& Scratch() { return g_scratch; }

// Clears the stack only beforehand, so the results stay there for Stack().
int RunPS(const std::string& text) {
  PS_VStackCount = 0;
  return PS_exec_String(text.c_str());
}

// Lists from the bottom up, so back() is the top of the stack.
std::vector<std::string> Stack() {
  std::vector<std::string> out;
  for (int i = 0; i < PS_VStackCount; i++) out.push_back(PS_objtext(&PS_VStack[i]));
  return out;
}

// The newest object takes all messages; in FortyOneTables, whatever is logged after m2 is made
// goes to m2 and not to m.
Messages::Messages() : previous_(PS_getmessagehook()) {
  g_messages = this;
  PS_setmessagehook(&Hook);
}
Messages::~Messages() {
  PS_setmessagehook(previous_);
  g_messages = nullptr;
}
int Messages::Hook(const char* prefix, const char* text) {
  if (g_messages) g_messages->lines_.push_back(std::string(prefix ? prefix : "") + (text ? text : ""));
  return 1;
}
bool Messages::Has(const std::string& text) const {
  for (const std::string& l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

std::string KeyText(uint32_t key) {
  if (PS_isintkey(key)) return "#" + std::to_string(key & 0x7FFFFFFFu);
  return PS_namestring(key);
}

// A missing key gives a zeroed object, so its value.i reads as 0; check the type when 0 is a
// possible answer.
PSObject Get(const PSDict* d, const char* key) {
  int i = PS_known(d, PS_name(key, 1));
  if (i < 0) {
    PSObject o{};
    o.tag = PS_DELETE;
    return o;
  }
  return d->entries[i].value;
}

// Goes by the length, so UTF-16 text keeps its zero bytes.
std::string StringOf(const PSObject& s) {
  if (PS_type(&s) != PS_STRING) return "<not a string>";
  return std::string(reinterpret_cast<const char*>(s.value.bytes), s.length);
}

PSObject Defined(const char* key) {
  PSObject o = PS_makename(PS_name(key, 1), 0);
  if (!PS_load(&o)) return PS_makenull();
  return o;
}

void Reader::SetUp() { PS_resetstacks(); }
// Undoes saves that a test left open, so that its definitions don't reach the next one.
void Reader::TearDown() {
  if (PS_currentlevel() > 0) PS_restore(0, 1);
  PS_GlobalMode = 0;
  PS_resetstacks();
}

}  // namespace ft

// AddressSanitizer calls this at startup. With the option, an oversized allocation returns null
// instead of ending the run, so huge counts exercise the reader's own handling.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ft::Started);
  return RUN_ALL_TESTS();
}
