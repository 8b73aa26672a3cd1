// Resources: the directory of categories and the five resource operators.
//
// The kernel keeps only CategoryDirectory; what a category does is PostScript: each operator but
// the definition of a new category runs the procedure of the category's implementation dictionary
// with that dictionary on top of the dictionary stack.  The start-up prolog defines the categories.
//
// CategoryDirectory lives in global memory for the life of the process, so that a restore never
// takes a category away; a category's dictionary must then outlive every restore as well (global,
// or local from before the first save), or the directory would keep a dictionary whose memory a
// restore gave back.
#include <cstdlib>
#include <cstring>

#include "Parvex.h"
#include "sysops.h"

using namespace kops;

namespace {

constexpr int kDefaultDirectorySize = 64;

struct ResourceNames {
  uint32_t DefineResource, UndefineResource, FindResource, ResourceStatus, ResourceForAll, Category,
      InstanceType, CategoryDirectory, pstack;
};
ResourceNames g_names{};


int DirectorySize() {
  const char* text = TNSValue("memory", "categorydirectory_size");
  if (!text || !*text) return kDefaultDirectorySize;
  long n = strtol(text, nullptr, 10);
  if (n <= 0) return kDefaultDirectorySize;
  return n > PS_DICT_MAXSIZE ? PS_DICT_MAXSIZE : static_cast<int>(n);
}

PSObject DictObject(PSDict* d) {
  PSObject o{};
  o.tag = static_cast<uint8_t>(PS_DICT | ((d->flags & PS_DICT_GLOBAL) ? PS_GLOBAL : 0));
  o.savelevel = d->savelevel;
  o.value.dict = d;
  return o;
}

// The dictionary of a directory entry, or null when the entry is something else.
PSDict* EntryDict(const PSDict* directory, uint32_t key) {
  int i = PS_known(directory, key);
  if (i < 0) return nullptr;
  const PSObject& v = directory->entries[i].value;
  return Type(&v) == PS_DICT ? v.value.dict : nullptr;
}

// Runs proc with dict begun; the dictionary stack loses that one entry again afterwards (unless
// the procedure already took it away).  0 or the code of the run.
int RunWithDict(PSDict* dict, const PSObject* proc, PSExecFrame* frame) {
  int depth = PS_DictStack.depth;
  if (int e = PS_begin(dict)) return e;
  int r = PS_runbody(proc, frame);
  if (PS_DictStack.depth > depth) PS_end();
  return r;
}

bool HoldsAllProcedures(const PSDict* d) {
  const uint32_t keys[] = {g_names.DefineResource, g_names.UndefineResource, g_names.FindResource,
                           g_names.ResourceStatus, g_names.ResourceForAll};
  for (uint32_t k : keys)
    if (PS_known(d, k) < 0) return false;
  return true;
}

// key instance -> instance, in the category of categories.
int DefineCategory() {
  PSObject key = *Top(1), instance = *Top(0);
  if (Type(&key) != PS_NAME || Type(&instance) != PS_DICT || !instance.value.dict) return Typecheck();
  PSDict* d = instance.value.dict;
  if (!HoldsAllProcedures(d)) return Typecheck();
  if (d->flags & PS_DICT_NOWRITE) return Err(PS_Errors.invalidaccess);
  if (!(d->flags & PS_DICT_GLOBAL) && d->savelevel > 0) return Err(PS_Errors.invalidaccess);
  PSDict* directory = PS_CategoryDirectory;
  if (PS_known(directory, key.value.u) < 0 && directory->count >= directory->maximum) return Err(PS_Errors.dictfull);
  PSObject name = PS_makename(key.value.u, 0);
  if (!PS_def(d, g_names.Category, &name)) return Err(PS_Errors.dictfull);
  PSObject value = DictObject(d);
  if (!PS_def(directory, key.value.u, &value)) return Err(PS_Errors.dictfull);
  PS_VStackCount--;
  *Top(0) = instance;
  return 0;
}

// Takes the category name off the stack and runs the category's procedure for the operation.
int RunCategoryProcedure(uint32_t category, uint32_t procedure, PSExecFrame* frame) {
  PSDict* d = Find_Category(category, frame);
  if (!d) return Err(PS_Errors.undefined);
  int i = PS_known(d, procedure);
  if (i < 0) return Err(PS_Errors.unregistered);
  PSObject proc = d->entries[i].value;
  if (!IsProc(&proc)) return Typecheck();
  PS_VStackCount--;
  int r = RunWithDict(d, &proc, frame);
  return r ? Pass(r) : 0;
}

}  // namespace

void Init_Resources(void) {
  if (!PS_CategoryDirectory) {
    int mode = PS_GlobalMode;
    PSDict* owner = PS_AllocDict;
    PS_GlobalMode = 1;
    PS_AllocDict = nullptr;
    int size = DirectorySize() - PS_DictExtraSize;
    PS_CategoryDirectory = PS_dict(size > 1 ? size : 1);
    PS_GlobalMode = mode;
    PS_AllocDict = owner;
    if (!PS_CategoryDirectory) return;
    g_names.DefineResource = PS_name("DefineResource", 0);
    g_names.UndefineResource = PS_name("UndefineResource", 0);
    g_names.FindResource = PS_name("FindResource", 0);
    g_names.ResourceStatus = PS_name("ResourceStatus", 0);
    g_names.ResourceForAll = PS_name("ResourceForAll", 0);
    g_names.Category = PS_name("Category", 0);
    g_names.InstanceType = PS_name("InstanceType", 0);
    g_names.CategoryDirectory = PS_name("CategoryDirectory", 0);
    g_names.pstack = PS_name("pstack", 0);
  }
  // systemdict is local: an entry made after a save goes with its restore.
  if (PS_SystemDict && EntryDict(PS_SystemDict, g_names.CategoryDirectory) != PS_CategoryDirectory) {
    PSObject value = DictObject(PS_CategoryDirectory);
    PS_def(PS_SystemDict, g_names.CategoryDirectory, &value);
  }
}

PSDict* Find_Category(uint32_t category, PSExecFrame* frame) {
  Init_Resources();
  if (!PS_CategoryDirectory) return nullptr;
  if (PS_known(PS_CategoryDirectory, category) >= 0) return EntryDict(PS_CategoryDirectory, category);
  if (category == g_names.Category) return nullptr;
  PSDict* categories = EntryDict(PS_CategoryDirectory, g_names.Category);
  if (!categories) return nullptr;
  int i = PS_known(categories, g_names.FindResource);
  if (i < 0) return nullptr;
  PSObject find = categories->entries[i].value;
  if (!IsProc(&find)) {
    PS_message("Invalid FindResource procedure type: ", "???");
    return nullptr;
  }
  int before = PS_VStackCount;
  if (before >= PS_VSTACK_MARGIN) return nullptr;
  Push(PS_makename(category, 0));
  int r = RunWithDict(categories, &find, frame);
  if (r == 0 && PS_VStackCount == before + 1 && Type(Top(0)) == PS_DICT && Top(0)->value.dict) {
    PSDict* found = Top(0)->value.dict;
    PS_VStackCount--;
    return found;
  }
  PSObject pstack = PS_makename(g_names.pstack, 1);
  PS_exec(&pstack, 1, frame);
  PS_VStackCount = before;
  char text[256];
  if (!PS_nametext(category, text, sizeof text)) strcpy(text, "???");
  PS_message("WARNING: Unknown Category ", text);
  return nullptr;
}

int SysOp_resource(uint32_t code, PSExecFrame* frame) {
  Init_Resources();
  if (!PS_CategoryDirectory) return Err(PS_Errors.VMerror);
  uint32_t category = Top(0)->value.u;
  switch (code) {
    case PSOP_defineresource:
      if (category == g_names.Category) {
        PS_VStackCount--;
        return DefineCategory();
      }
      return RunCategoryProcedure(category, g_names.DefineResource, frame);
    case PSOP_undefineresource:
      return RunCategoryProcedure(category, g_names.UndefineResource, frame);
    case PSOP_findresource:
      return RunCategoryProcedure(category, g_names.FindResource, frame);
    case PSOP_resourcestatus:
      return RunCategoryProcedure(category, g_names.ResourceStatus, frame);
    case PSOP_resourceforall:
      return RunCategoryProcedure(category, g_names.ResourceForAll, frame);
    default:
      return Err(PS_Errors.unregistered);
  }
}
