// The execution loop: objects by type, the hottest kernel operators and the control operators
// inline, every other kernel operator through PS_KernelOps, other sets through their dispatcher.
//
// A level is one call of PS_exec with its frame on the machine stack.  Levels are counted so that
// runaway recursion ends in execstackoverflow rather than in a crash; loops poll the interrupt
// request so that a GUI can stop `{} loop`.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernelops.h"
#include "pskernel/psrestrict.h"

int PS_CurrentFile = PS_NOFILE;

namespace {

using namespace kops;

namespace {
// A number operand, never a number vector (a vector's value is a pointer: only get and length read
// one, and no count, index or sum may be made of its bits).
inline bool PlainInt(const PSObject* o) { return Type(o) == PS_INTEGER && o->length == 0; }
inline bool PlainNumber(const PSObject* o) { return IsNumber(o) && o->length == 0; }
}  // namespace

int g_depth = 0;
std::atomic<int> g_interrupt{0};

// An errordict procedure for execstackoverflow gets this many levels more.
constexpr int kHandlerDepth = 64;
// A chain of names whose values are names is given up after this many steps.
constexpr int kMaxNameChain = 4096;

inline bool InterruptPending() {
  return g_interrupt.load(std::memory_order_relaxed) != 0 && g_interrupt.exchange(0) != 0;
}

// Where names were last found: the entry of each name's innermost definition, good while no
// dictionary gained or lost a key (PS_DictGeneration) and the dictionary stack is the one it was
// found through.  The stack is compared with a copy on every lookup, since other subsystems set
// it aside and write it back as a whole.
struct NameHit {
  uint32_t id = 0;  // 0: empty (no name has id 0)
  uint32_t generation = 0;
  const PSDictEntry* entry = nullptr;
};
constexpr uint32_t kNameCacheBits = 10;
NameHit g_nameHits[1u << kNameCacheBits];
PSDictStack g_seenStack{};
uint32_t g_hitGeneration = 1;  // the generation the entries were made in (0 never is)
uint32_t g_seenDictGeneration = 0;

inline NameHit& HitSlot(uint32_t id) { return g_nameHits[(id * 2654435761u) >> (32 - kNameCacheBits)]; }

// A new generation of hits for the current stack and keys: every older hit is dropped at once.
[[gnu::noinline]] void RenewHits() {
  const int depth = PS_DictStack.depth;
  if (depth >= 0 && depth <= PS_DICTSTACK_SIZE) {
    g_seenStack.depth = depth;
    for (int i = 0; i < depth; i++) g_seenStack.dicts[i] = PS_DictStack.dicts[i];
  } else {
    g_seenStack.depth = -1;  // never equal: nothing is kept
  }
  g_seenDictGeneration = PS_DictGeneration;
  if (++g_hitGeneration == 0) {  // wrapped: clear, so that no old entry matches by chance
    for (NameHit& h : g_nameHits) h = NameHit{};
    g_hitGeneration = 1;
  }
}

// Whether the dictionary stack and the dictionaries' keys are still as the hits saw them.
inline bool HitsCurrent() {
  const int depth = PS_DictStack.depth;
  if (depth != g_seenStack.depth || PS_DictGeneration != g_seenDictGeneration) return false;
  for (int i = 0; i < depth; i++)
    if (PS_DictStack.dicts[i] != g_seenStack.dicts[i]) return false;
  return true;
}

// The entry of key in a dictionary's sorted entries, or null.
inline const PSDictEntry* SearchDict(const PSDict* d, uint32_t id) {
  const int32_t key = static_cast<int32_t>(id);
  const PSDictEntry* e = d->entries;
  int low = 0, high = d->count - 1;
  while (low <= high) {
    int mid = (low + high) >> 1;
    int32_t k = static_cast<int32_t>(e[mid].key);
    if (k == key) return &e[mid];
    if (k < key)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return nullptr;
}

// The value of a name through the dictionary stack, top down, first hit; null when absent.
inline const PSObject* Lookup(uint32_t id) {
  int level = PS_DictStack.depth - 1;
  // A small dictionary on top (a procedure's own variables) is searched straight away: that
  // costs less than making sure that the kept hits still hold.
  constexpr int kSmallTop = 64;
  if (level >= 0 && level < PS_DICTSTACK_SIZE) {
    const PSDict* top = PS_DictStack.dicts[level];
    if (top && top->entries && top->count <= kSmallTop) {
      if (const PSDictEntry* e = SearchDict(top, id)) return &e->value;
      level--;
    }
  }
  NameHit& hit = HitSlot(id);
  if (__builtin_expect(HitsCurrent(), 1)) {
    // The entry's key is checked once more, against a dictionary written behind the kernel's back.
    if (hit.id == id && hit.generation == g_hitGeneration && hit.entry->key == id) return &hit.entry->value;
  } else {
    RenewHits();
  }
  for (; level >= 0; level--) {
    const PSDict* d = PS_DictStack.dicts[level];
    if (!d || !d->entries) continue;
    if (const PSDictEntry* e = SearchDict(d, id)) {
      if (g_seenStack.depth >= 0) hit = NameHit{id, g_hitGeneration, e};
      return &e->value;
    }
  }
  return nullptr;
}

// The loop's error path: operands back, errordict or $error, five operands dropped after a
// stackoverflow that nothing handled.
int Raise(int error, PSExecFrame* frame, const PSObject* obj, int base) {
  PS_VStackCount = base;
  int r = PS_error(error, frame, obj);
  if (r == Err(PS_Errors.stackoverflow)) PS_VStackCount = PS_VStackCount >= 5 ? PS_VStackCount - 5 : 0;
  return r;
}

// ---- Control operators -----------------------------------------------------------------------

// Runs proc once per loop step; true when the loop must end.  *code: 0, or the code that leaves
// the level (invalidexit ends the loop normally).
inline bool Step(const PSObject* proc, PSExecFrame* frame, int* code) {
  int r = PS_runbody(proc, frame);
  if (r == 0) return false;
  *code = r == Err(PS_Errors.invalidexit) ? 0 : Pass(r);
  return true;
}

// Polled once per loop step: interrupt raised for the loop operator.
inline bool Interrupted(PSExecFrame* frame, const PSObject* op, int* code) {
  if (!InterruptPending()) return false;
  int r = PS_error(Err(PS_Errors.interrupt), frame, op);
  if (r == 0) return false;
  *code = Pass(r);
  return true;
}

// Each control operator runs after its row's operand check (through PS_KernelOps).
int OpFor(PSExecFrame* frame, const PSObject* op) {
  PSObject proc = *Top(0);
  const PSObject* init = Top(3);
  const PSObject* inc = Top(2);
  const PSObject* lim = Top(1);
  int code = 0;
  if (PlainInt(init) && PlainInt(inc)) {
    if (!PlainNumber(lim)) return Err(PS_Errors.typecheck);
    int64_t step = inc->value.i;
    if (step == 0) return Err(PS_Errors.rangecheck);
    int64_t limit = Type(lim) == PS_INTEGER ? lim->value.i : static_cast<int64_t>(std::trunc(lim->value.r));
    int64_t value = init->value.i;
    PS_VStackCount -= 4;
    PSRunningGuard running(PS_bodylevel(&proc));
    // Counted in 64 bits, so that a limit near the end of the integers does not wrap around.
    while (step > 0 ? value <= limit : value >= limit) {
      if (PS_VStackCount >= PS_VSTACK_MARGIN) return Err(PS_Errors.stackoverflow);
      Push(PS_makeint(static_cast<int32_t>(value)));
      if (Step(&proc, frame, &code)) return code;
      if (Interrupted(frame, op, &code)) return code;
      value += step;
    }
    return 0;
  }
  if (!PlainNumber(init) || !PlainNumber(inc) || !PlainNumber(lim)) return Err(PS_Errors.typecheck);
  PS_VStackCount--;
  PS_PopErrors = 0;
  float limit = PS_popnumber("for.Limit");
  float step = PS_popnumber("for.Increment");
  float value = PS_popnumber("for.Index");
  if (PS_PopErrors) return Err(PS_Errors.typecheck);
  if (step == 0) return Err(PS_Errors.rangecheck);
  PSRunningGuard running(PS_bodylevel(&proc));
  while (step > 0 ? value <= limit : value >= limit) {
    if (PS_VStackCount >= PS_VSTACK_MARGIN) return Err(PS_Errors.stackoverflow);
    Push(PS_makereal(value));
    if (Step(&proc, frame, &code)) return code;
    if (Interrupted(frame, op, &code)) return code;
    value += step;
  }
  return 0;
}

int OpRepeat(PSExecFrame* frame, const PSObject* op) {
  PSObject proc = *Top(0);
  int n = Top(1)->value.i;
  PS_VStackCount -= 2;
  PSRunningGuard running(PS_bodylevel(&proc));
  int code = 0;
  for (int i = 0; i < n; i++) {
    if (Step(&proc, frame, &code)) return code;
    if (Interrupted(frame, op, &code)) return code;
  }
  return 0;
}

int OpLoop(PSExecFrame* frame, const PSObject* op) {
  PSObject proc = *Top(0);
  PS_VStackCount--;
  PSRunningGuard running(PS_bodylevel(&proc));
  int code = 0;
  for (;;) {
    if (Step(&proc, frame, &code)) return code;
    if (Interrupted(frame, op, &code)) return code;
  }
}

// The key of a dictionary entry as forall pushes it.
PSObject KeyObject(uint32_t key) {
  if (PS_isintkey(key)) return PS_makeint(PS_keyint(key));
  if (key == PS_booleankey(1)) return PS_makebool(1);
  if (key == PS_booleankey(0)) return PS_makebool(0);
  return PS_makename(key, 0);
}

int OpForall(PSExecFrame* frame, const PSObject* op) {
  PSObject proc = *Top(0);
  PSObject obj = *Top(1);
  int type = Type(&obj);
  bool dict = IsDictLike(&obj);
  if (!dict && type != PS_ARRAY && type != PS_PACKEDARRAY && type != PS_STRING && type != PS_UNICODESTRING)
    return Err(PS_Errors.typecheck);
  if (obj.tag & PS_NOREAD) return Err(PS_Errors.invalidaccess);
  if (dict && (DictOf(&obj)->flags & PS_DICT_NOREAD)) return Err(PS_Errors.invalidaccess);  // a dead one too
  PS_VStackCount -= 2;
  PSRunningGuard walked(PS_bodylevel(&obj));
  PSRunningGuard running(PS_bodylevel(&proc));
  int steps = dict ? DictOf(&obj)->count : obj.length;
  int code = 0;
  for (int i = 0; i < steps; i++) {
    if (PS_VStackCount >= PS_VSTACK_MARGIN) return Err(PS_Errors.stackoverflow);
    if (dict) {
      const PSDict* d = DictOf(&obj);
      if (i >= d->count) break;  // the procedure removed entries
      const PSDictEntry* e = &d->entries[i];
      Push(KeyObject(e->key));
      Push(e->value);
    } else if (type == PS_STRING) {
      Push(PS_makeint(obj.value.bytes[i]));
    } else if (type == PS_UNICODESTRING) {
      Push(PS_makeint(obj.value.units[i]));
    } else {
      Push(obj.value.elements[i]);
    }
    if (Step(&proc, frame, &code)) return code;
    if (Interrupted(frame, op, &code)) return code;
  }
  return 0;
}

int OpStopped(PSExecFrame* frame, const PSObject*) {
  PSObject proc = *Top(0);
  bool op = (proc.tag & (PS_TYPEMASK | PS_EXEC)) == (PS_OPERATOR | PS_EXEC);
  if (!IsProc(&proc) && !op) return Err(PS_Errors.typecheck);
  PS_VStackCount--;
  int r = op ? PS_exec(&proc, 1, frame) : PS_runbody(&proc, frame);
  if (PS_VStackCount < PS_VSTACK_SIZE) Push(PS_makebool(r != 0));
  return 0;
}

int OpCountExecStack(PSExecFrame* frame, const PSObject*) {
  int n = 0;
  for (const PSExecFrame* f = frame; f; f = f->caller) n++;
  Push(PS_makeint(n));
  return 0;
}

int OpExecStack(PSExecFrame* frame, const PSObject*) {
  PSObject* array = Top(0);
  if (array->tag & PS_NOWRITE) return Err(PS_Errors.invalidaccess);
  int n = 0;
  for (const PSExecFrame* f = frame; f; f = f->caller) n++;
  if (array->length < n) return Err(PS_Errors.rangecheck);
  int i = 0;
  for (const PSExecFrame* f = frame; f; f = f->caller) PS_put(array, i++, &f->current);
  array->length = static_cast<uint16_t>(n);
  return 0;
}

// A set's dispatcher inside the exception guard (a set made from rows has its own as well): its
// result, or with *thrown the error of an exception that left it.
int GuardedDispatch(const PSOperatorSet* s, uint32_t code, PSExecFrame* frame, const PSObject* op, int* thrown) {
  try {
    return s->dispatch(static_cast<int>(code % 256), frame, op, code);
  } catch (const std::bad_alloc&) {
    *thrown = Err(PS_Errors.VMerror);
  } catch (...) {
    *thrown = Err(PS_Errors.unregistered);
  }
  return 0;
}

// The levels running now, counted while a level lives (an exception that an operator's guard
// catches further out leaves the count right).
struct DepthCount {
  DepthCount() { g_depth++; }
  ~DepthCount() { g_depth--; }
  DepthCount(const DepthCount&) = delete;
  DepthCount& operator=(const DepthCount&) = delete;
};

// A level that would go past the bound: execstackoverflow for the object that called it.
int TooDeep(const PSObject* seq, PSExecFrame* caller) {
  const PSObject* obj = caller ? &caller->current : seq;
  return PS_error(Err(PS_Errors.execstackoverflow), caller, obj);
}

}  // namespace

// ---- The loop's operators as functions of the table --------------------------------------------
//
// The loop runs these itself; the functions serve PSKernel_Dispatch, with the same results (a
// procedure runs as a nested level here rather than in the loop's own).

int KOp_for(PSExecFrame* frame, const PSObject* op) { return OpFor(frame, op); }
int KOp_repeat(PSExecFrame* frame, const PSObject* op) { return OpRepeat(frame, op); }
int KOp_loop(PSExecFrame* frame, const PSObject* op) { return OpLoop(frame, op); }
int KOp_forall(PSExecFrame* frame, const PSObject* op) { return OpForall(frame, op); }
int KOp_stopped(PSExecFrame* frame, const PSObject* op) { return OpStopped(frame, op); }
int KOp_countexecstack(PSExecFrame* frame, const PSObject* op) { return OpCountExecStack(frame, op); }
int KOp_execstack(PSExecFrame* frame, const PSObject* op) { return OpExecStack(frame, op); }
int KOp_exit(PSExecFrame*, const PSObject*) { return Pass(Err(PS_Errors.invalidexit)); }
int KOp_stop(PSExecFrame*, const PSObject*) { return Pass(Err(PS_Errors.stopping)); }
int KOp_quit(PSExecFrame*, const PSObject*) { return PS_quit(); }

int KOp_exec(PSExecFrame* frame, const PSObject*) {
  PSObject target = *Top(0);
  if (!(target.tag & PS_EXEC)) return 0;
  PS_VStackCount--;
  if (Type(&target) == PS_FILE) {
    PSFile* f = PS_objfile(&target);
    return f ? Pass(PS_execfile(f, frame)) : 0;
  }
  return Pass(PS_execvalue(&target, frame));
}

int KOp_if(PSExecFrame* frame, const PSObject*) {
  bool yes = Top(1)->value.i != 0;
  PSObject proc = *Top(0);
  PS_VStackCount -= 2;
  return yes ? Pass(PS_execvalue(&proc, frame)) : 0;
}

int KOp_ifelse(PSExecFrame* frame, const PSObject*) {
  PSObject proc = Top(2)->value.i ? *Top(1) : *Top(0);
  PS_VStackCount -= 3;
  return Pass(PS_execvalue(&proc, frame));
}

int PS_execdepth(void) { return g_depth; }

void PS_interrupt(void) { g_interrupt.store(1); }

void PS_clearinterrupt(void) { g_interrupt.store(0); }

int PS_bodylevel(const PSObject* o) {
  if (o->tag & PS_GLOBAL) return 0;
  switch (Type(o)) {
    case PS_STRING:
    case PS_ARRAY:
    case PS_PACKEDARRAY:
    case PS_UNICODESTRING:
    case PS_OPERATOR:
      return o->savelevel;
    case PS_DICT:
    case PS_EXTENDED:
      return o->value.ptr ? static_cast<const PSDict*>(o->value.ptr)->savelevel : 0;
    default:
      return 0;
  }
}

int PS_runbody(const PSObject* body, PSExecFrame* frame) {
  PSRunningGuard running(PS_bodylevel(body));
  return PS_exec(body->value.elements, body->length, frame);
}

int PS_execvalue(const PSObject* obj, PSExecFrame* frame) {
  if (IsProc(obj)) return PS_runbody(obj, frame);
  return PS_exec(obj, 1, frame);
}

int PS_execfile(PSFile* file, PSExecFrame* frame) { return PS_exec_Stream(PS_fileindex(file), frame, 1); }

int PS_execstring(const PSObject* string, PSExecFrame* frame) {
  int slot;
  if (int e = PS_stringfile(string->value.bytes, string->length, &slot)) return e;
  PSFile* f = PS_fileslot(slot);
  uint16_t generation = f->generation;
  int r;
  {
    PSRunningGuard running(PS_bodylevel(string));
    r = PS_exec_Stream(slot, frame, 1);
  }
  if (f->savelevel >= 0 && f->generation == generation) PS_closefile(slot);
  return Pass(r);
}

int PS_exec(const PSObject* seq, uint32_t count, PSExecFrame* caller) {
  if (count == 0) return 0;
  if (g_depth >= PS_EXEC_MAXDEPTH + (PS_InErrorHandler ? kHandlerDepth : 0)) return TooDeep(seq, caller);
  PSExecFrame frame;
  frame.caller = caller;
  if (InterruptPending()) {
    frame.current = seq[0];
    int r = PS_error(Err(PS_Errors.interrupt), caller, caller ? &caller->current : seq);
    if (r) return r;
  }
  DepthCount depth;
  int result = 0;
  for (uint32_t i = 0; i < count; i++) {
    PSObject obj = seq[i];
    frame.current = obj;
    const int base = PS_VStackCount;
    int e = 0;
    int hops = 0;
    bool vianame = false;
    if (base >= PS_VSTACK_MARGIN) {
      e = Err(PS_Errors.stackoverflow);
      goto raise;
    }
  again:
    switch (obj.tag & (PS_TYPEMASK | PS_EXEC)) {
      case PS_NAME | PS_EXEC: {
        const PSObject* value = Lookup(obj.value.u);
        if (!value) {
          e = Err(PS_Errors.undefined);
          goto raise;
        }
        if (++hops > kMaxNameChain) {
          e = Err(PS_Errors.execstackoverflow);
          goto raise;
        }
        obj = *value;
        vianame = true;
        goto again;
      }
      case PS_ARRAY | PS_EXEC:
      case PS_PACKEDARRAY | PS_EXEC:
        if (!vianame) {
          PS_VStack[PS_VStackCount++] = obj;
          continue;
        }
        e = PS_runbody(&obj, &frame);
        if (e) {
          result = e;
          goto out;
        }
        continue;
      case PS_STRING | PS_EXEC:
        e = PS_execstring(&obj, &frame);
        if (e > 0) goto raise;  // no stream for it
        if (e < 0) {
          result = -e;
          goto out;
        }
        continue;
      case PS_DELETE:
      case PS_DELETE | PS_EXEC:
        PS_message("Strange object type", nullptr);
        e = Err(PS_Errors.unregistered);
        goto raise;
      case PS_OPERATOR | PS_EXEC:
        break;
      default:
        PS_VStack[PS_VStackCount++] = obj;
        continue;
    }

    // An operator.
    if (obj.length) {
      e = PS_runbody(&obj, &frame);
      if (e) {
        result = e;
        goto out;
      }
      continue;
    }
    {
      const uint32_t code = obj.value.u;
      PS_PopErrors = 0;
      PSObject* sp = PS_VStack + PS_VStackCount;
      switch (code) {
        // The operand stack and the commonest arithmetic run here; everything else below.
        case PSOP_pop:
          if (base < 1) goto underflow;
          PS_VStackCount--;
          continue;
        case PSOP_exch: {
          if (base < 2) goto underflow;
          PSObject t = sp[-1];
          sp[-1] = sp[-2];
          sp[-2] = t;
          continue;
        }
        case PSOP_dup:
          if (base < 1) goto underflow;
          sp[0] = sp[-1];
          PS_VStackCount++;
          continue;
        case PSOP_index: {
          if (base < 1) goto underflow;
          if (!PlainInt(&sp[-1])) goto typecheck;
          int n = sp[-1].value.i;
          if (n < 0 || n >= base - 1) {
            e = Err(PS_Errors.rangecheck);
            goto raise;
          }
          sp[-1] = sp[-2 - n];
          continue;
        }
        case PSOP_add:
        case PSOP_sub:
          if (base < 2) goto underflow;
          if (PlainInt(&sp[-1]) && PlainInt(&sp[-2])) {
            uint32_t a = static_cast<uint32_t>(sp[-2].value.i), b = static_cast<uint32_t>(sp[-1].value.i);
            sp[-2] = PS_makeint(static_cast<int32_t>(code == PSOP_add ? a + b : a - b));
            PS_VStackCount--;
            continue;
          }
          if (PlainNumber(&sp[-1]) && PlainNumber(&sp[-2])) {
            float a = Real(&sp[-2]), b = Real(&sp[-1]);
            sp[-2] = PS_makereal(code == PSOP_add ? a + b : a - b);
            PS_VStackCount--;
            continue;
          }
          e = PS_guardedcall(PS_KernelOps[code], &frame, &obj);
          break;
        // mul, div and the orderings of two plain numbers as their operators give them; anything
        // else (an overflow to infinity, a division by zero, strings) goes to the operator.
        case PSOP_mul:
          if (base < 2) goto underflow;
          if (PlainInt(&sp[-1]) && PlainInt(&sp[-2])) {
            int64_t p = int64_t{sp[-2].value.i} * sp[-1].value.i;
            sp[-2] = PS_makeint(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p))));
            PS_VStackCount--;
            continue;
          }
          if (PlainNumber(&sp[-1]) && PlainNumber(&sp[-2])) {
            float r = Real(&sp[-2]) * Real(&sp[-1]);
            if (!std::isnan(r)) {
              sp[-2] = PS_makereal(r);
              PS_VStackCount--;
              continue;
            }
          }
          e = PS_guardedcall(PS_KernelOps[code], &frame, &obj);
          break;
        case PSOP_div:
          if (base < 2) goto underflow;
          if (PlainNumber(&sp[-1]) && PlainNumber(&sp[-2])) {
            float a = Real(&sp[-2]), b = Real(&sp[-1]);
            if (std::fabs(b) >= 1e-20f) {
              sp[-2] = PS_makereal(a / b);
              PS_VStackCount--;
              continue;
            }
          }
          e = PS_guardedcall(PS_KernelOps[code], &frame, &obj);
          break;
        case PSOP_lt:
        case PSOP_le:
        case PSOP_gt:
        case PSOP_ge:
          if (base < 2) goto underflow;
          if (PlainNumber(&sp[-1]) && PlainNumber(&sp[-2])) {
            int order;
            if (Type(&sp[-1]) == PS_INTEGER && Type(&sp[-2]) == PS_INTEGER) {
              int32_t a = sp[-2].value.i, b = sp[-1].value.i;
              order = a < b ? -1 : a > b ? 1 : 0;
            } else {
              float a = Real(&sp[-2]), b = Real(&sp[-1]);
              order = a < b ? -1 : a > b ? 1 : 0;
            }
            bool yes = code == PSOP_lt ? order < 0 : code == PSOP_le ? order <= 0 : code == PSOP_gt ? order > 0 : order >= 0;
            sp[-2] = PS_makebool(yes);
            PS_VStackCount--;
            continue;
          }
          e = PS_guardedcall(PS_KernelOps[code], &frame, &obj);
          break;
        case PSOP_if: {
          if (base < 2) goto underflow;
          if (Type(&sp[-2]) != PS_BOOLEAN) goto typecheck;
          bool yes = sp[-2].value.i != 0;
          PS_VStackCount -= 2;
          if (!yes) continue;
          obj = sp[-1];
          vianame = true;
          goto again;
        }
        case PSOP_ifelse: {
          if (base < 3) goto underflow;
          if (Type(&sp[-3]) != PS_BOOLEAN) goto typecheck;
          obj = sp[-3].value.i ? sp[-2] : sp[-1];
          PS_VStackCount -= 3;
          vianame = true;
          goto again;
        }
        case PSOP_exec: {
          if (base < 1) goto underflow;
          PSObject target = sp[-1];
          if (!(target.tag & PS_EXEC)) continue;
          PS_VStackCount--;
          if (Type(&target) == PS_FILE) {
            PSFile* f = PS_objfile(&target);
            int r = f ? PS_execfile(f, &frame) : 0;
            if (r) {
              result = r;
              goto out;
            }
            continue;
          }
          obj = target;
          vianame = true;
          goto again;
        }
        case PSOP_for:
          e = PS_guardedcall(PS_KernelOps[PSOP_for], &frame, &obj);
          break;
        case PSOP_repeat:
          e = PS_guardedcall(PS_KernelOps[PSOP_repeat], &frame, &obj);
          break;
        case PSOP_loop:
          e = PS_guardedcall(PS_KernelOps[PSOP_loop], &frame, &obj);
          break;
        case PSOP_forall:
          e = PS_guardedcall(PS_KernelOps[PSOP_forall], &frame, &obj);
          break;
        case PSOP_exit:
          result = Err(PS_Errors.invalidexit);
          goto out;
        case PSOP_stop:
          result = Err(PS_Errors.stopping);
          goto out;
        case PSOP_stopped:
          e = PS_guardedcall(PS_KernelOps[PSOP_stopped], &frame, &obj);
          break;
        case PSOP_countexecstack:
          e = OpCountExecStack(&frame, &obj);
          break;
        case PSOP_execstack:
          if (PS_RestrictedLooksAt(code)) {
            e = PS_RestrictedRefuses(code);
            if (e) break;
          }
          e = PS_guardedcall(PS_KernelOps[PSOP_execstack], &frame, &obj);
          break;
        case PSOP_quit:
          if (PS_RestrictedLooksAt(code)) {
            e = PS_RestrictedRefuses(code);
            if (e) break;
          }
          e = PS_quit();
          break;
        default:
          if (PS_RestrictedLooksAt(code)) {
            e = PS_RestrictedRefuses(code);
            if (e) break;
          }
          if (code < PSKERNEL_OPERATORS && PS_KernelOps[code]) {
            e = PS_guardedcall(PS_KernelOps[code], &frame, &obj);
            break;
          }
          {
            uint32_t set = code / 256;
            const PSOperatorSet* s = nullptr;
            if (PS_OperatorSets && set < static_cast<uint32_t>(PS_OperatorSetCount)) s = &PS_OperatorSets[set];
            if (set == 0 && !s) s = &PSKernel_Set;
            if (!s || !s->dispatch) {
              e = Err(PS_Errors.unregistered);
              goto raise;
            }
            int thrown = 0;
            int r = GuardedDispatch(s, code, &frame, &obj, &thrown);
            if (thrown) {
              e = thrown;
              goto raise;
            }
            if (r) {
              result = r;
              goto out;
            }
            continue;
          }
      }
      if (e == 0) continue;
      if (e < 0) {
        result = -e;
        goto out;
      }
      goto raise;
    }

  underflow:
    e = Err(PS_Errors.stackunderflow);
    goto raise;
  typecheck:
    e = Err(PS_Errors.typecheck);
  raise : {
    int r = Raise(e, &frame, &obj, base);
    if (r) {
      result = r;
      goto out;
    }
  }
  }
out:
  return result;
}

int PS_exec_Stream(int slot, PSExecFrame* caller, int toplevel) {
  if (slot < 0 || slot >= PS_MAXFILES) return 0;
  PSFile* f = PS_fileslot(slot);
  uint16_t generation = f->generation;
  int saved = PS_CurrentFile;
  PS_CurrentFile = slot;
  PSExecFrame frame;
  frame.caller = caller;
  frame.current = PS_fileobject(slot);
  int r = 0;
  {
    PSRunningGuard running(f->savelevel);
    f->running++;
    for (;;) {
      // A slot closed under the run (closefile of currentfile, restore) ends it.
      if (f->savelevel < 0 || f->generation != generation) break;
      PSObject token;
      r = PS_token(f, &token, toplevel);
      if (r) {
        if (r == Err(PS_Errors.endoffile)) break;
        // A scanning error is an error of the file, handled like any other.
        r = PS_error(r, &frame, &frame.current);
        if (r) break;
        continue;
      }
      r = PS_exec(&token, 1, &frame);
      if (r) break;
    }
    if (f->generation == generation && f->running) f->running--;
  }
  PS_CurrentFile = saved;
  if (r == Err(PS_Errors.endoffile) || r == Err(PS_Errors.exitserver)) return 0;
  if (r == Err(PS_Errors.stackoverflow)) PS_VStackCount = PS_VStackCount >= 5 ? PS_VStackCount - 5 : 0;
  return r;
}
