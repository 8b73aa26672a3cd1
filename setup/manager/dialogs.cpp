/*
 * Holds the decisions behind the dialogs as plain functions over the package table of vrp::Index()
 * and the table of setup groups. A form lists entries, flips marks or group selections by table
 * position, and then has the marks carried out through Progress and Run_Installation. A mark means
 * that the package should be present at the end: marked and older than its revision is installed,
 * unmarked and installed is removed. Positions are handed back as indexes, so neither table may be
 * reordered between listing and toggling.
 */
#include "dialogs.h"

#include <strings.h>

#include <cstdio>

#include "platform/ini.h"
#include "platform/msgbox.h"
#include "seam.h"
#include "vrp/download.h"
#include "vrp/groups.h"
#include "vrp/install.h"
#include "vrp/select.h"
#include "vrp/setuplog.h"

namespace setupui {

Dialog_State& Dialogs() {
  static Dialog_State state;
  return state;
}

// The position of a text is the number Filter_Shows switches on, and Answers::PM_Frame picks 3 for
// update mode, so a reorder has to change all three.
const char* const kFilterTexts[kFilterCount] = {"All", "Installed", "Not Installed", "Required Update",
                                                "Marked for an Action"};
const char* const kPackageHint =
    "Check modules required to install.\nUnmark modules required to uninstall.\nThen click [OK] or [Apply] button\nto "
    "process all requests in one step.";
const char* const kUpdateHint =
    "There are several packages has been updated. You can see list of updated packages at left. All updated packages "
    "must be installed in one step, that will minimize risk of collisions between different versions.\n\nIn this "
    "reason just click [OK] button.";

bool Filter_Shows(int filter, const vrp::Package_Record& p) {
  switch (filter) {
    case 0: return true;
    case 1: return p.installed >= 1;
    case 2: return p.installed < 1;
    case 3: return p.installed >= 1 && p.installed < p.revision;
    // An outdated package is listed whatever its mark: marked it would be updated, unmarked
    // removed. An up-to-date one shows only when unmarked, and one with installed 0 only when
    // marked.
    case 4:
      return (p.installed > 0 && p.installed < p.revision) || (p.installed != 0 && !p.mark) ||
             (p.installed == 0 && p.mark);
    default: return false;
  }
}

std::vector<int> Filtered_Packages(int filter) {
  std::vector<int> shown;
  const auto& packages = vrp::Index().packages;
  for (size_t i = 0; i < packages.size(); i++)
    if (Filter_Shows(filter, packages[i])) shown.push_back(static_cast<int>(i));
  return shown;
}

namespace {

// Dated revisions carry a leading 1 before the eight digits: 105010203 less 100000000 is 5010203,
// padded to 05010203.
std::string Revision_Text(int32_t revision) {
  char text[48];
  snprintf(text, sizeof text, "%08d (YYMMDDHH)", revision - 100000000);
  return text;
}

}  // namespace

Package_Details Details_Of(int index) {
  Package_Details d;
  const auto& packages = vrp::Index().packages;
  if (index < 0 || index >= static_cast<int>(packages.size())) return d;
  const vrp::Package_Record& p = packages[index];
  d.name = p.name;
  d.download = vrp::Format_KiB(p.archiveSize / 1024);
  // archiveSize above is in bytes but size is in megabytes, so 1.5 becomes 1536 KiB.
  d.required = vrp::Format_KiB(static_cast<int64_t>(static_cast<double>(p.size) * 1024));
  d.packaged = Revision_Text(p.revision);
  // Values from 1 to 100000000 are too small for a dated revision and show as a plain version,
  // such as "Ver 230".
  if (p.installed >= 100000001) {
    d.installed = Revision_Text(p.installed);
  } else if (p.installed < 1) {
    d.installed = "Not Installed";
  } else {
    d.installed = "Ver " + std::to_string(p.installed);
  }
  return d;
}

std::string Space_Required_Text() {
  // Called for its marks: the selected groups must be marked before the loop sums them. Only
  // packages with installed 0 count, so updates add nothing here.
  vrp::Selected_Size_KiB();
  double mb = 0;
  for (const auto& p : vrp::Index().packages)
    if (p.mark && p.installed == 0) mb += p.size;
  return vrp::Format_KiB(static_cast<int64_t>(mb * 1024));
}

std::string Space_Available_Text() { return vrp::Format_KiB(vrp::Free_Target_KiB()); }

void Tree_Error(const char* text) { platform::MessageBox(text, "TreeView Notification", 0, 0, platform::IconError); }

int Toggle_Package(int index) {
  auto& packages = vrp::Index().packages;
  if (index < 0 || index >= static_cast<int>(packages.size())) {
    Tree_Error("document index is out of range");
    return -1;
  }
  if (vrp::Is_Fixed_Package(index)) return 0;
  packages[index].mark = packages[index].mark ? 0 : 1;
  return 1;
}

namespace {

bool Is_Document(const std::string& name) {
  return name.size() > 8 && strcasecmp(name.c_str() + name.size() - 8, ".doc.vrp") == 0;
}

}  // namespace

void Mark_All(bool documents) {
  // Marks are only added; packages of the other kind keep theirs.
  for (auto& p : vrp::Index().packages)
    if (Is_Document(p.name) == documents) p.mark = 1;
}

bool Show_Mark_All_Packages() { return !vrp::Setup().distRoot.empty() || !vrp::Find_Dist_Root().empty(); }

void Apply_Marks() {
  // A result of 0 still opens Progress; only a negative one skips it.
  if (vrp::Download_Marked_Packages() >= 0) {
    vrp::Setup().archiveMode = false;
    Current_Form().Progress();
  }
  vrp::Setup().distRoot.clear();
  vrp::Setup().distRootFound = false;
}

std::vector<std::string> Group_Paths() {
  std::vector<std::string> paths;
  for (const auto& g : vrp::Group_Table()) paths.push_back(g.section + ">" + g.component);
  return paths;
}

int Toggle_Group(int index) {
  auto& groups = vrp::Group_Table_Mutable();
  if (index < 0 || index >= static_cast<int>(groups.size())) return 0;
  vrp::Setup_Group& g = groups[index];
  if (g.required || g.complete) return 0;
  g.selected = !g.selected;
  return 1;
}

int Choose_Install() {
  vrp::Selected_Size_KiB();
  int count = 0;
  double mb = 0;
  for (const auto& p : vrp::Index().packages) {
    if (p.mark && p.installed < p.revision) {
      count++;
      mb += p.size;
    }
  }
  Dialogs().requiredMB = mb;
  if (count > 0) return 1;
  platform::MessageBox("There is no new selected items.\nAll installed files are up to date.\n\nNothing to do.",
                       "Lgsigq HbV INSTALLATION Info", 0, 0, platform::IconInformation);
  return 0;
}

// With revision 5, a marked package at 3 counts as an update, an unmarked one at 3 as a removal,
// and a marked one at 5 not at all.
int Pending_Work() {
  int work = 0;
  for (const auto& p : vrp::Index().packages)
    if ((p.mark && p.installed < p.revision) || (!p.mark && p.installed > 0)) work++;
  return work;
}

bool Enough_Space() {
  double total = 0;
  // An update needs its full size here, with no credit for the files it replaces.
  for (const auto& p : vrp::Index().packages)
    if (p.mark && p.installed < p.revision) total += p.size;
  vrp::Free_Target_KiB();
  return total <= vrp::Free_Target_MiB();
}

namespace {

// [Installed] of the control INI for the run's packages ("%.4g,%d": megabytes and revision; a
// removed package loses its key), in one write after the files moved into place.  An updated
// package was removed first (run state -1) and then installed again: it keeps its key.
void Record_Installed() {
  const std::string& ini = vrp::Setup().controlIni;
  platform::IniText text;
  if (!vrp::Judged_Load_Ini(ini, text)) {
    vrp::Report_Error("Can't read '" + ini + "'");
    return;
  }
  // Kept for comparison after the edits, so that an unchanged INI is not written.
  std::string before = text.text;
  for (const auto& p : vrp::Index().packages) {
    if (p.runState != 0 && p.installed > 0) {
      char value[64];
      // Four significant digits: size 12.3456 with revision 105010203 is stored as
      // "12.35,105010203".
      snprintf(value, sizeof value, "%.4g,%d", static_cast<double>(p.size), p.revision);
      platform::Ini_Edit(text, "Installed", p.name.c_str(), value);
    } else if (p.runState == -1) {  // removed, not installed again
      platform::Ini_Edit(text, "Installed", p.name.c_str(), nullptr);
    }
  }
  if (text.text != before && !vrp::Judged_Save_File(ini, text.text)) vrp::Report_Error("Can't write '" + ini + "'");
}

}  // namespace

int Run_Installation() {
  if (Pending_Work() == 0) {
    platform::MessageBox("There is no new selected items.\nAll installed files are up to date.\n\nNothing to do.",
                         "Lgsigq HbV INSTALLATION Info", 0, 0, platform::IconInformation);
    return 1;
  }
  // While busy is set, SIGTERM aborts the run instead of merely closing the open dialog
  // (On_Terminate in setup.cpp).
  Dialogs().busy = 1;
  int ok = vrp::Install_Collection();
  Dialogs().busy = 0;
  if (ok) Record_Installed();
  return ok;
}

bool Ask_Cancel() {
  if (platform::MessageBox("Are you shure that you want cancel installation ?", "Lgsigq HbV INSTALLATION Cancel", 1, 0,
                           platform::IconQuestion) != 1)
    return false;
  // This only sets the flag; the work in progress has to poll it, as Run_Downloader does between
  // waits.
  vrp::Run().abort = 1;
  return true;
}

}  // namespace setupui
