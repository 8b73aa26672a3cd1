// The outline store and its operator set.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "pskernel/psexec.h"
#include "pskernel/psmessage.h"
#include "pskernel/psoptable.h"
#include "pskernel/psstack.h"
#include "texview/outline.h"

namespace {

// An item with the storage its pointers reach; a deque keeps every element where it was made.
struct Slot {
  OutlineItem item{};
  std::string title;        // the bytes and two zero bytes
  std::string destination;
};

struct Builder {
  std::deque<Slot> slots;
  OutlineItem* root = nullptr;
  OutlineItem* last[OUTLINE_LEVELS] = {};  // the last item added at each level
  int base = 0;                            // the level of the first item of normal mode
  int depth = 0;                           // pdf mode: the level the next item goes to
  int expected[OUTLINE_LEVELS + 1] = {};   // pdf mode: children still expected at each level
} g;

const uint8_t kUnnamed[] = "(unnamed)";
// The outline's memory: documents add items through their specials, so the store is bounded.
// Past either bound further items are refused silently, as of an exhausted memory.
constexpr size_t kMaxItems = OUTLINE_MAX_ITEMS;
constexpr size_t kMaxText = OUTLINE_MAX_TEXT;
size_t g_text = 0;           // bytes of titles and destinations held
bool g_placeholder = false;  // a "(unnamed)" parent of an item already admitted
bool g_walkOverflow = false;  // Outline_Walk found no room on the operand stack

OutlineItem* NewItem(const uint8_t* title, uint32_t length, const char* destination) {
  Slot& s = g.slots.emplace_back();
  s.title.assign(reinterpret_cast<const char*>(title), length);
  s.title.push_back('\0');
  s.title.push_back('\0');
  s.destination = destination ? destination : "";
  s.item.title_length = length;
  s.item.title = reinterpret_cast<const uint8_t*>(s.title.data());
  s.item.destination = s.destination.c_str();
  return &s.item;
}

void ClearAbove(int level) {
  for (int l = level + 1; l < OUTLINE_LEVELS; l++) g.last[l] = nullptr;
}

// A parent made for an admitted item is never refused by the bound (at most 31 of them for one
// item), so that an item within the bound is always linked.
int AddPlaceholder(int level) {
  const bool outer = g_placeholder;
  g_placeholder = true;
  int r = Add_Outline_Item(level, kUnnamed, sizeof kUnnamed - 1, "", 0);
  g_placeholder = outer;
  return r;
}

void AddNormal(OutlineItem* item, int level) {
  if (g.last[level]) {
    g.last[level]->next_sibling = item;
  } else if (!g.root) {
    g.root = item;
    g.base = level;
  } else if (level >= g.base) {
    if (level > 0) {
      if (!g.last[level - 1]) AddPlaceholder(level - 1);
      if (g.last[level - 1])
        g.last[level - 1]->first_child = item;
      else
        PS_message("ERROR: Can't add an outline item of ", item->destination);
    } else {
      PS_message("WARNING: Can't bind outline: ", item->destination);
    }
  } else {
    // Above the first item's level: the tree so far goes under a placeholder at this level.
    OutlineItem* old = g.root;
    g.root = nullptr;
    AddPlaceholder(level);
    if (g.root) {
      g.root->first_child = old;
      g.root->next_sibling = item;
    }
  }
  g.last[level] = item;
  ClearAbove(level);
}

void AddPdf(OutlineItem* item, int count) {
  const int d = g.depth;
  if (g.last[d]) {
    g.last[d]->next_sibling = item;
  } else if (d > 0) {
    if (!g.last[d - 1]) AddPlaceholder(d - 1);
    if (g.last[d - 1])
      g.last[d - 1]->first_child = item;
    else
      PS_message("ERROR: Can't add an outline item of ", item->destination);
  } else {
    g.root = item;
  }
  g.last[d] = item;
  g.expected[d]--;
  const int children = count < 0 ? -count : count;
  if (children > 0) {
    g.depth = d + 1;
    g.expected[d + 1] = children;
  } else {
    while (g.depth >= 1 && g.expected[g.depth] <= 0) g.depth--;
  }
  ClearAbove(g.depth);
}

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }

// A read-only string over outline memory.
PSObject View(const void* bytes, size_t n) {
  return PS_makereadonly(
      PS_makelocalstring(static_cast<const uint8_t*>(bytes), static_cast<uint16_t>(n > 65535 ? 65535 : n)));
}

// appendoutline, pdfoutline: int title destination -> -
int AddOp(int pdf) {
  const PSObject* dest = Top(0);
  std::string destination(reinterpret_cast<const char*>(dest->value.bytes), dest->length);
  destination = destination.substr(0, destination.find('\0'));
  const PSObject* title = Top(1);
  std::string bytes;
  if (PS_type(title) == PS_UNICODESTRING) {
    // Kept as UTF-16 behind a big-endian byte-order mark, the form the readers know.
    const bool marked = title->length > 0 && title->value.units[0] == 0xFEFF;
    if (!marked) bytes.append("\xFE\xFF", 2);
    for (int i = 0; i < title->length; i++) {
      bytes.push_back(static_cast<char>(title->value.units[i] >> 8));
      bytes.push_back(static_cast<char>(title->value.units[i] & 0xFF));
    }
  } else {
    bytes.assign(reinterpret_cast<const char*>(title->value.bytes), title->length);
  }
  const int n = Top(2)->value.i;
  PS_drop(3);
  Add_Outline_Item(n, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                   destination.c_str(), pdf);
  return 0;
}

}  // namespace

const OutlineItem* Outline_Root(void) { return g.root; }

int Init_Outline_Ops(void) {
  Reset_Outline();
  return 0;
}

void Reset_Outline(void) {
  g.root = nullptr;
  for (auto& l : g.last) l = nullptr;
  for (auto& e : g.expected) e = 0;
  g.base = 0;
  g.depth = 0;
  g.slots.clear();
  g_text = 0;
}

int Add_Outline_Item(int n, const uint8_t* title, uint32_t length, const char* destination, int pdf) {
  if (!title) length = 0;
  if (pdf) {
    if (g.depth >= OUTLINE_LEVELS - 1 || g.depth < 0) return 0;
  } else if (n < 0 || n >= OUTLINE_LEVELS) {
    return 0;
  }
  const size_t text = size_t{length} + (destination ? strlen(destination) : 0);
  if (!g_placeholder && (g.slots.size() >= kMaxItems || text > kMaxText - g_text)) return 0;
  g_text += text;
  OutlineItem* item = NewItem(title ? title : kUnnamed, length, destination);
  if (pdf)
    AddPdf(item, n);
  else
    AddNormal(item, n);
  return 1;
}

int Outline_Walk(int depth, const OutlineItem* item, const PSObject* proc, PSExecFrame* frame) {
  for (; item; item = item->next_sibling) {
    if (PS_VStackCount + 3 >= PS_VSTACK_SIZE) {
      g_walkOverflow = true;
      return static_cast<int>(PS_Errors.stackoverflow);
    }
    PS_pushinroom(PS_makeint(depth));
    PS_pushinroom(View(item->title, item->title_length));
    PS_pushinroom(View(item->destination, strlen(item->destination)));
    int r = PS_exec(proc->value.elements, proc->length, frame);
    if (r) return r;
    if (item->first_child) {
      r = Outline_Walk(depth + 1, item->first_child, proc, frame);
      if (r) return r;
    }
  }
  return 0;
}

// resetoutline: - -> -
int ResetOutlineOp(PSExecFrame*, const PSObject*) {
  Reset_Outline();
  return 0;
}

void (*Outline_RefreshHook)(void) = nullptr;

// refreshoutline: - -> -   (a host without a frame shows nothing)
int RefreshOutlineOp(PSExecFrame*, const PSObject*) {
  if (Outline_RefreshHook) Outline_RefreshHook();
  return 0;
}

// appendoutline: level title destination -> -
int AppendOutlineOp(PSExecFrame*, const PSObject*) { return AddOp(0); }

// pdfoutline: count title destination -> -
int PdfOutlineOp(PSExecFrame*, const PSObject*) { return AddOp(1); }

// OutlineForAll: proc -> -   (proc sees depth title destination for every item)
int OutlineForAllOp(PSExecFrame* frame, const PSObject*) {
  const int count = PS_VStackCount;
  PSObject proc = PS_taketop();
  g_walkOverflow = false;
  int r = Outline_Walk(0, g.root, &proc, frame);
  if (g_walkOverflow) {
    // Raised by the dispatcher, for this operator, with the procedure back on the stack.
    PS_restoredepth(count - 1);
    PS_pushinroom(proc);
    return r;
  }
  // exit in the procedure ends the walk; its other errors were raised where they happened.
  if (r == 0 || r == static_cast<int>(PS_Errors.invalidexit)) return 0;
  return r > 0 ? -r : r;
}

namespace {
constexpr PSOperatorRow kOutlineRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "texview/outline_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(Outline, kOutlineRows);
}  // namespace

const PSOperatorSet Outline_Set = {Outline_Names, Init_Outline_Ops, Outline_Dispatch, nullptr, nullptr, nullptr};
