// The forms of the seam without windows: the console, and the answers file of an unattended run.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "dialogs.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "platform/msgbox.h"
#include "seam.h"
#include "setupmode.h"
#include "vrp/archive.h"
#include "vrp/groups.h"
#include "vrp/setuplog.h"

namespace setupui {

namespace {

// Null until Set_Form, and Current_Form then falls back to the console. The pointer is borrowed,
// so the form must outlive its use.
Form* g_form = nullptr;
bool g_answering = false;

int Needs_Display(const char* dialog) {
  platform::MessageBox((std::string("This needs a display: ") + dialog).c_str(), "Lgsigq HbV Setup Error", 0, 0,
                       platform::IconError);
  return kNeedsDisplay;
}

// The installation run as text: a line when the run's share grows by a tenth, at most one a second.
void Text_Progress(int runPercent, int) {
  // A report is dropped when it falls in the same tenth and the same second as the last printed
  // one, or repeats its percentage: after 41, a 43 within the second is dropped, while a 50 is
  // printed at once. These statics are not reset between runs.
  static int last = -1;
  static time_t when = 0;
  time_t now = time(nullptr);
  if (runPercent / 10 == last / 10 && now == when) return;
  if (runPercent == last) return;
  last = runPercent;
  when = now;
  fprintf(stderr, "Progress: %d%%\n", runPercent);
}

// Lack of space gives 0, but the result of Run_Installation is dropped, so 1 says that the run
// ended, not that it succeeded.
int Text_Run() {
  if (!Enough_Space()) {
    fprintf(stderr, "ERROR: There is not enought disk space to install all selected packages\n");
    vrp::Log_Printf("ERROR: There is not enought disk space to install selected packages\n");
    return 0;
  }
  vrp::Set_Install_Progress(Text_Progress);
  Run_Installation();
  vrp::Set_Install_Progress(nullptr);
  return 1;
}

class Console : public Form {
 public:
  int Welcome() override { return Needs_Display("Welcome") == 1; }
  int Choose() override { return Needs_Display("Choose") == 1; }
  int PM_Frame(bool) override { return Needs_Display("PM_Frame"); }
  int Progress() override { return Text_Run(); }
};

// The comma-separated items of an answer, blanks around each dropped.
std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  size_t at = 0;
  // "a, ,b c" gives "a" and "b c"; blank items vanish, so an empty answer yields no items.
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(at, comma - at);
    size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
    if (b != std::string::npos) items.push_back(item.substr(b, e - b + 1));
    at = comma + 1;
  }
  return items;
}

// Plays each dialog by reading its keys in turn and calling the shared functions of dialogs.h and
// setupmode. A missing key takes a default, and the default button is Cancel, so a file without a
// Button entry cancels that dialog.
class Answers : public Form {
 public:
  explicit Answers(platform::IniText ini) : ini_(std::move(ini)) {}

  // The answer of [section] key, or `fallback` when the file gives none; logged either way.
  std::string Get(const char* section, const char* key, const std::string& fallback) {
    const platform::IniLine* line = platform::Ini_FindEntry(ini_, section, key);
    std::string value = line ? line->value : fallback;
    Log_Answer(section, key, value);
    return value;
  }
  // Goes by number, not by word: "1" is true, while "yes" reads as 0 and is false.
  bool Flag(const char* section, const char* key, bool fallback) {
    return atoi(Get(section, key, fallback ? "1" : "0").c_str()) != 0;
  }

  // All yes/no questions share the one [Boxes] Answer. A box that offers Cancel without Yes/No is
  // cancelled, because the retry loops in main would otherwise spin on an answer that never
  // changes.
  int Box(int yesNo, int cancel) {
    if (yesNo) return strcasecmp(Get("Boxes", "Answer", "No").c_str(), "Yes") == 0 ? 1 : 0;
    return cancel ? -1 : 1;
  }

  int Welcome() override {
    setupmode::Install_Mode& m = setupmode::Mode();
    setupmode::Welcome_Options o;
    o.allUsers = Flag("Welcome", "AllUsers", m.admin);
    // Read after AllUsers because the default folder depends on it.
    o.destination = Get("Welcome", "Destination", setupmode::Default_Destination(o.allUsers));
    o.full = Flag("Welcome", "Full", false);
    o.icons = Flag("Welcome", "Icons", vrp::Read_Setup_Int("CreateIcons", 1) != 0);
    if (strcasecmp(Get("Welcome", "Button", "Cancel").c_str(), "Next") != 0) {
      setupmode::Mode().options = o;
      Current_Form().Background_Close();
      return 0;
    }
    // Nobody can correct a refused destination: its box, then the end of the run.
    return setupmode::Welcome_Next(o) == 1 ? 1 : 0;
  }

  int Choose() override {
    std::vector<std::string> paths = Group_Paths();
    // Items act one by one, so a path given twice toggles back to where it started.
    for (const std::string& item : Items(Get("Choose", "Toggle", ""))) {
      int found = -1;
      for (size_t i = 0; i < paths.size(); i++)
        if (strcasecmp(paths[i].c_str(), item.c_str()) == 0) found = static_cast<int>(i);
      if (found < 0) {
        Tree_Error("No selected item");
        continue;
      }
      Toggle_Group(found);
    }
    if (strcasecmp(Get("Choose", "Button", "Cancel").c_str(), "Install") != 0) return 0;
    return Choose_Install();
  }

  int PM_Frame(bool updateMode) override {
    // Filter 3 is "Required Update"; text that is no number reads as 0, "All".
    int filter = atoi(Get("PM_Frame", "Filter", updateMode ? "3" : "0").c_str());
    if (filter < 0 || filter >= kFilterCount) filter = 0;
    // Built once, before the toggles: names outside the chosen filter are refused, and a toggle
    // does not change what later names can match.
    std::vector<int> shown = Filtered_Packages(filter);
    const auto& packages = vrp::Index().packages;
    for (const std::string& name : Items(Get("PM_Frame", "Toggle", ""))) {
      int found = -1;
      for (int i : shown)
        if (strcasecmp(packages[i].name.c_str(), name.c_str()) == 0) found = i;
      if (found < 0) {
        Tree_Error("No selected item");
        continue;
      }
      Toggle_Package(found);
    }
    std::string button = Get("PM_Frame", "Button", "Cancel");
    if (strcasecmp(button.c_str(), "OK") == 0) {
      Apply_Marks();
      return 1;
    }
    // Apply leaves the dialog open; with no answer after it, it then ends as Cancel does.
    if (strcasecmp(button.c_str(), "Apply") == 0) Apply_Marks();
    return 0;
  }

  int Progress() override { return Text_Run(); }

 private:
  platform::IniText ini_;
};

Answers* g_answers = nullptr;

// Every box: "caption: text" on standard error and in the log, its answer from the file.
int Answer_Box(const char* text, const char* caption, int yesNo, int cancel, int) {
  fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  vrp::Log_Printf("%s: %s\n", caption ? caption : "", text ? text : "");
  return g_answers->Box(yesNo, cancel);
}

}  // namespace

Form& Current_Form() { return g_form ? *g_form : Console_Form(); }
void Set_Form(Form* form) { g_form = form; }

Form& Console_Form() {
  static Console console;
  return console;
}

Form* Answers_Form(const std::string& path) {
  std::string text;
  // Returning before anything is changed leaves the earlier box hook in place, which main then
  // uses to report the failure.
  if (!platform::ReadWholeFile(path, text, size_t(1) << 20)) return nullptr;
  static std::unique_ptr<Answers> answers;
  // A second call destroys the earlier form, so a pointer returned before, including one given to
  // Set_Form, must no longer be used.
  answers = std::make_unique<Answers>(platform::Ini_Parse(text));
  // Set before the hook is installed, because Answer_Box dereferences g_answers without a check.
  g_answers = answers.get();
  g_answering = true;
  platform::SetMessageBoxHook(Answer_Box);
  return answers.get();
}

bool Answering() { return g_answering; }

void Log_Answer(const char* section, const char* key, const std::string& value) {
  fprintf(stderr, "ANSWER: [%s] %s=%s\n", section, key, value.c_str());
  vrp::Log_Printf("ANSWER: [%s] %s=%s\n", section, key, value.c_str());
}

}  // namespace setupui
