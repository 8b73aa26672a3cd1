// The execution loop: objects by type, the hottest kernel operators and the control operators
// inline, every other kernel operator through PS_KernelOps, other sets through their dispatcher.
//
// A level is one call of PS_exec with its frame on the machine stack.  Levels are counted so that
// runaway recursion ends in execstackoverflow rather than in a crash; loops poll the interrupt
// request so that a GUI can stop `{} loop`.
#include <algorithm>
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

// The value of a name through the dictionary stack, top down, first hit; null when absent.  The
// kept hits are current (HitsCurrent, or RenewHits since).
inline const PSObject* Lookup(uint32_t id) {
  NameHit& hit = HitSlot(id);
  // The entry's key is checked once more, against a dictionary written behind the kernel's back.
  if (hit.id == id && hit.generation == g_hitGeneration && hit.entry->key == id) return &hit.entry->value;
  for (int level = PS_DictStack.depth - 1; level >= 0; level--) {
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

// The save level a running procedure counts in PS_RunningBodies, as PSRunningGuard takes
// PS_bodylevel of an array, packed array or procedure operator.
inline int RunningLevel(const PSObject* body) {
  const int level = (body->tag & PS_GLOBAL) ? 0 : body->savelevel;
  return level < VM_LEVELS ? level : 0;
}

int Exec(const PSObject* seq, uint32_t count, PSExecFrame* caller, bool* checked);

// PS_runbody of a loop's procedure.  *checked: whether the kept name hits are known current, on
// the way in and on the way out (a loop's steps do nothing in between that could change them).
inline int RunLoopBody(const PSObject* proc, PSExecFrame* frame, bool* checked) {
  PSRunningGuard running(IsProc(proc) ? RunningLevel(proc) : PS_bodylevel(proc));
  return Exec(proc->value.elements, proc->length, frame, checked);
}

// Runs proc once per loop step; true when the loop must end.  *code: 0, or the code that leaves
// the level (invalidexit ends the loop normally).  *checked as for RunLoopBody: false before a
// loop's first step.
inline bool Step(const PSObject* proc, PSExecFrame* frame, int* code, bool* checked) {
  int r = RunLoopBody(proc, frame, checked);
  if (r == 0) return false;
  *code = r == Err(PS_Errors.invalidexit) ? 0 : Pass(r);
  return true;
}

// Polled once per loop step: interrupt raised for the loop operator.
inline bool Interrupted(PSExecFrame* frame, const PSObject* op, int* code, bool* checked) {
  if (!InterruptPending()) return false;
  *checked = false;  // errordict's procedure may change anything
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
  bool checked = false;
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
      if (Step(&proc, frame, &code, &checked)) return code;
      if (Interrupted(frame, op, &code, &checked)) return code;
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
    if (Step(&proc, frame, &code, &checked)) return code;
    if (Interrupted(frame, op, &code, &checked)) return code;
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
  bool checked = false;
  for (int i = 0; i < n; i++) {
    if (Step(&proc, frame, &code, &checked)) return code;
    if (Interrupted(frame, op, &code, &checked)) return code;
  }
  return 0;
}

int OpLoop(PSExecFrame* frame, const PSObject* op) {
  PSObject proc = *Top(0);
  PS_VStackCount--;
  PSRunningGuard running(PS_bodylevel(&proc));
  int code = 0;
  bool checked = false;
  for (;;) {
    if (Step(&proc, frame, &code, &checked)) return code;
    if (Interrupted(frame, op, &code, &checked)) return code;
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
  bool checked = false;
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
    if (Step(&proc, frame, &code, &checked)) return code;
    if (Interrupted(frame, op, &code, &checked)) return code;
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

// The bound on levels: a procedure that errordict runs for execstackoverflow gets some more.
inline int DepthBound() { return PS_EXEC_MAXDEPTH + (PS_InErrorHandler ? kHandlerDepth : 0); }
// Whether a level at depth would go past the bound (the common answer first).
inline bool TooDeepAt(int depth) { return depth >= PS_EXEC_MAXDEPTH && depth >= DepthBound(); }

// ---- Levels run inside the call that starts them ----------------------------------------------
//
// A procedure that the loop runs (through a name, if, ifelse or exec, or a procedure operator) is
// a level with a frame of its own, exactly as a nested call of PS_exec would make it, but it runs
// in the call that met it, which saves a machine-stack frame per procedure call.  Its frame lives
// in g_levels at the depth the level runs at: a level alive at depth d is the only one there
// (calls nested inside it take the slots above), and the depth bound keeps d inside the table.
struct InlineLevel {
  PSExecFrame frame;
  const PSObject* resume;     // the next object of the level that started this one
  const PSObject* resumeEnd;  // and the end of its sequence
  int running;                // the save level counted in PS_RunningBodies for the body, or 0
  // A loop that the loop runs itself (repeat, loop, for over integers): its operator's code, else
  // 0.  The level is then that of the loop's procedure, opened again for each step; it counts the
  // procedure's body twice while a step runs, once for the loop and once for the step, as the
  // operators' functions do.
  uint32_t loop;
  int base;                   // the operand count when the loop's operator began
  PSObject proc;              // the loop's procedure
  PSObject op;                // the loop's operator as the loop met it
  int64_t value;              // for: the control value; repeat: the steps left
  int64_t step, limit;        // for: the increment and the limit
  int64_t unused[2];          // to a power of two, for the loop's index arithmetic
};
static_assert(sizeof(InlineLevel) == 128, "InlineLevel: a power of two");
// One more than the bound: a loop's level is opened at the depth its operator runs at, which may be
// the bound itself (its steps then raise execstackoverflow).
InlineLevel g_levels[PS_EXEC_MAXDEPTH + kHandlerDepth + 1];

// The inline levels of one call of PS_exec.  Whatever way the call ends (its last object, a code
// that leaves it, an exception on its way out), the levels still open give back their depth and
// their running bodies, innermost first.
struct InlineLevels {
  int open = 0;
  int loops = 0;  // the loops among them
  InlineLevels() = default;
  InlineLevels(const InlineLevels&) = delete;
  InlineLevels& operator=(const InlineLevels&) = delete;
  ~InlineLevels() {
    while (open) Close();
  }
  // Opens the level of a body of count objects at elements, started from the level of frame
  // caller at its object *resume of the sequence ending at resumeEnd; its frame.
  PSExecFrame* Enter(PSExecFrame* caller, const PSObject* resume, const PSObject* resumeEnd, int running) {
    InlineLevel& l = g_levels[g_depth];
    l.frame.caller = caller;
    l.resume = resume;
    l.resumeEnd = resumeEnd;
    l.running = running;
    l.loop = 0;
    g_depth++;
    open++;
    return &l.frame;
  }
  // Opens the level of a loop of the operator code with procedure proc; its first step is taken as
  // running.
  InlineLevel& EnterLoop(PSExecFrame* caller, const PSObject* resume, const PSObject* resumeEnd, uint32_t code,
                         const PSObject& proc, const PSObject& op, int base) {
    InlineLevel& l = g_levels[g_depth];
    l.frame.caller = caller;
    l.resume = resume;
    l.resumeEnd = resumeEnd;
    l.running = RunningLevel(&proc);
    l.loop = code;
    l.base = base;
    l.proc = proc;
    l.op = op;
    if (l.running) PS_RunningBodies[l.running] += 2;
    g_depth++;
    open++;
    loops++;
    return l;
  }
  // Closes the innermost level, a procedure's; it tells where its caller goes on.
  const InlineLevel& Leave() {
    const InlineLevel& l = g_levels[--g_depth];
    if (l.running) PS_RunningBodies[l.running]--;
    open--;
    return l;
  }
  // Closes the innermost level of either kind.
  const InlineLevel& Close() {
    const InlineLevel& l = g_levels[--g_depth];
    if (l.running) PS_RunningBodies[l.running] -= l.loop ? 2 : 1;
    if (l.loop) loops--;
    open--;
    return l;
  }
};

// While PS_error runs between two steps of a loop that the loop runs itself: the loop's level is
// not counted, as no step's level is between two steps; with released, the step's count of the
// running body is given back as well (after a step), else it is kept (before one).
struct BetweenSteps {
  int running;
  explicit BetweenSteps(int level) : running(level) {
    g_depth--;
    if (running) PS_RunningBodies[running]--;
  }
  ~BetweenSteps() {
    g_depth++;
    if (running) PS_RunningBodies[running]++;
  }
  BetweenSteps(const BetweenSteps&) = delete;
  BetweenSteps& operator=(const BetweenSteps&) = delete;
};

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

int PS_exec(const PSObject* seq, uint32_t count, PSExecFrame* caller) { return Exec(seq, count, caller, nullptr); }

namespace {

// PS_exec, with *checked (when given) whether the kept name hits are known current on the way
// in, and on the way out whether they still are.
int Exec(const PSObject* seq, uint32_t count, PSExecFrame* caller, bool* checked) {
  const bool checkedIn = checked && *checked;
  if (checked) *checked = false;
  if (count == 0) return 0;
  if (TooDeepAt(g_depth)) return TooDeep(seq, caller);
  PSExecFrame frame;
  frame.caller = caller;
  if (InterruptPending()) {
    frame.current = seq[0];
    int r = PS_error(Err(PS_Errors.interrupt), caller, caller ? &caller->current : seq);
    if (r) return r;
  }
  DepthCount depth;
  InlineLevels levels;
  // The running level: its frame and what is left of its sequence.  A frame's current object is
  // written when something may look at it (a nested level, an operator outside the fast cases,
  // an error), not for every object.
  PSExecFrame* cur = &frame;
  const PSObject* next = seq;
  const PSObject* end = seq + count;
  // The operand stack as the loop keeps it between calls: PS_VStackCount is written before
  // anything else may look at it (every call out of the loop) and read back after.
  PSObject* vs = PS_VStack;
  int ops = PS_VStackCount;
  // The labels of errors, strings and codes that leave a level are marked cold: so told, the
  // compiler keeps the state above in registers for the objects' own paths.
  // Whether the kept name hits are known current: until the next call out of the loop, which may
  // change the dictionary stack or a dictionary's keys (every such call publishes and reloads).
  bool hitsChecked = checkedIn;
  auto publish = [&] {
    PS_VStackCount = ops;
    hitsChecked = false;
  };
  auto reload = [&] {
    vs = PS_VStack;
    ops = PS_VStackCount;
    hitsChecked = false;
  };
  // A code that leaves the running level: a loop of this call ends its step with it (exit ends the
  // loop, any other code the loop's operator and so the level that ran it, as the code of the
  // operator's function would).  0 when the run goes on after a loop; else the code that ends the
  // call.
  auto leaveWith = [&](int code) {
    while (levels.loops) {
      while (!g_levels[g_depth - 1].loop) levels.Leave();
      const InlineLevel& done = levels.Close();
      next = done.resume;
      end = done.resumeEnd;
      cur = done.frame.caller;
      if (code == Err(PS_Errors.invalidexit)) return 0;
    }
    return code;
  };
  int result = 0;
  for (;;) {
    int thrown;
    try {
  for (;;) {
    PSObject obj;
    int base;
    int e;
    int hops;
    int have;  // the operands an operator finds
    uint32_t code;
    PSObject* sp;
    if (next == end) {
      if (!levels.open) goto out;
      if (g_levels[g_depth - 1].loop) goto loop_step_end;
      const InlineLevel& done = levels.Leave();
      next = done.resume;
      end = done.resumeEnd;
      cur = done.frame.caller;
      continue;
    }
    // The object's place is next - 1 until its level ends or a new one begins (no register is
    // kept for it).
    obj = *next++;
    base = ops;
    e = 0;
    if (base >= PS_VSTACK_MARGIN) {
      e = Err(PS_Errors.stackoverflow);
      goto raise;
    }
    // An object of the sequence: a procedure met here is pushed like a literal.  Tests in the
    // order of their frequency cost less here than a jump through a table.
    {
      const int kind = obj.tag & (PS_TYPEMASK | PS_EXEC);
      if (kind == (PS_OPERATOR | PS_EXEC)) goto run_operator;
      if (kind == (PS_NAME | PS_EXEC)) {
        hops = 0;  // the names looked up for this object (set as well by if, ifelse and exec)
        goto run_name;
      }
      if (kind == (PS_STRING | PS_EXEC)) goto run_string;
      if ((kind & PS_TYPEMASK) == PS_DELETE) goto strange;
      vs[ops++] = obj;
      continue;
    }

  run_name: {
    if (__builtin_expect(!hitsChecked, 0)) {
      // The hits are made again without the operands in hand (nothing the loop keeps lives across
      // a call).
      if (!HitsCurrent()) {
        publish();
        RenewHits();
        reload();
      }
      hitsChecked = true;
    }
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
  }
  // An object executed as the value of a name (and by exec, if and ifelse): a procedure runs.
  run_value: {
    const int kind = obj.tag & (PS_TYPEMASK | PS_EXEC);
    if (kind == (PS_OPERATOR | PS_EXEC)) goto run_operator;
    if (kind == (PS_ARRAY | PS_EXEC) || kind == (PS_PACKEDARRAY | PS_EXEC)) goto run_body;
    if (kind == (PS_NAME | PS_EXEC)) goto run_name;
    if (kind == (PS_STRING | PS_EXEC)) goto run_string;
    if ((kind & PS_TYPEMASK) == PS_DELETE) goto strange;
    vs[ops++] = obj;
    continue;
  }

  // The elements of a procedure or procedure operator as a level of their own.
  run_body: {
    if (obj.length == 0) continue;
    cur->current = next[-1];
    const int running = RunningLevel(&obj);
    if (running) PS_RunningBodies[running]++;
    if (TooDeepAt(g_depth)) {
      publish();
      int r = PS_error(Err(PS_Errors.execstackoverflow), cur, &cur->current);
      reload();
      if (running) PS_RunningBodies[running]--;
      if (r) {
        result = r;
        goto finish;
      }
      continue;
    }
    if (InterruptPending()) {
      publish();
      int r = PS_error(Err(PS_Errors.interrupt), cur, &cur->current);
      reload();
      if (r) {
        if (running) PS_RunningBodies[running]--;
        result = r;
        goto finish;
      }
    }
    cur = levels.Enter(cur, next, end, running);
    next = obj.value.elements;
    end = next + obj.length;
    continue;
  }

  run_string:
    __attribute__((cold));
    cur->current = next[-1];
    publish();
    e = PS_execstring(&obj, cur);
    reload();
    if (e > 0) goto raise_written;  // no stream for it
    if (e < 0) {
      result = -e;
      goto finish;
    }
    continue;

  strange:
    __attribute__((cold));
    cur->current = next[-1];
    publish();
    PS_message("Strange object type", nullptr);
    reload();
    e = Err(PS_Errors.unregistered);
    goto raise_written;

  run_operator:
    if (obj.length) goto run_body;  // a procedure operator
    code = obj.value.u;
    // The operands count as they are now: if, ifelse and exec have taken theirs already.
    have = ops;
    sp = vs + have;
    switch (code) {
      // The operand stack and the commonest arithmetic run here; everything else below.
      case PSOP_pop:
        if (have < 1) goto underflow;
        ops--;
        continue;
      case PSOP_exch: {
        if (have < 2) goto underflow;
        PSObject t = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = t;
        continue;
      }
      case PSOP_dup:
        if (have < 1) goto underflow;
        sp[0] = sp[-1];
        ops++;
        continue;
      case PSOP_index: {
        if (have < 1) goto underflow;
        if (!PlainInt(&sp[-1])) goto typecheck;
        int n = sp[-1].value.i;
        if (n < 0 || n >= have - 1) {
          e = Err(PS_Errors.rangecheck);
          goto raise;
        }
        sp[-1] = sp[-2 - n];
        continue;
      }
      case PSOP_roll:
        // Two plain integers within the stack, as the operator rolls them, when restricted mode
        // has no word on roll; anything else goes to the operator.
        if (have >= 2 && PlainInt(&sp[-1]) && PlainInt(&sp[-2]) && !PS_RestrictedLooksAt(code)) {
          const int n = sp[-2].value.i;
          const int below = have - 2;
          if (n >= 0 && n <= below && below + n < PS_VSTACK_SIZE) {
            int j = sp[-1].value.i;
            ops -= 2;
            if (n >= 2) {
              j %= n;
              if (j < 0) j += n;
              if (j != 0) {
                PSObject* first = sp - 2 - n;
                std::rotate(first, first + (n - j), first + n);
              }
            }
            continue;
          }
        }
        goto general_operator;
      // Two plain integers first (wrapping as the operators do), each by its own case.
      case PSOP_add:
        if (have >= 2 && PlainInt(&sp[-1]) && PlainInt(&sp[-2])) {
          sp[-2] = PS_makeint(static_cast<int32_t>(static_cast<uint32_t>(sp[-2].value.i) + static_cast<uint32_t>(sp[-1].value.i)));
          ops--;
          continue;
        }
        goto add_sub;
      case PSOP_sub:
        if (have >= 2 && PlainInt(&sp[-1]) && PlainInt(&sp[-2])) {
          sp[-2] = PS_makeint(static_cast<int32_t>(static_cast<uint32_t>(sp[-2].value.i) - static_cast<uint32_t>(sp[-1].value.i)));
          ops--;
          continue;
        }
      add_sub:
        if (have < 2) goto underflow;
        if (PlainNumber(&sp[-1]) && PlainNumber(&sp[-2])) {
          float a = Real(&sp[-2]), b = Real(&sp[-1]);
          sp[-2] = PS_makereal(code == PSOP_add ? a + b : a - b);
          ops--;
          continue;
        }
        goto kernel_operator;
      // mul, div and the orderings of two plain numbers as their operators give them; anything
      // else (an overflow to infinity, a division by zero, strings) goes to the operator.
      case PSOP_mul:
        if (have < 2) goto underflow;
        if (PlainInt(&sp[-1]) && PlainInt(&sp[-2])) {
          int64_t p = int64_t{sp[-2].value.i} * sp[-1].value.i;
          sp[-2] = PS_makeint(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p))));
          ops--;
          continue;
        }
        if (PlainNumber(&sp[-1]) && PlainNumber(&sp[-2])) {
          float r = Real(&sp[-2]) * Real(&sp[-1]);
          if (!std::isnan(r)) {
            sp[-2] = PS_makereal(r);
            ops--;
            continue;
          }
        }
        goto kernel_operator;
      case PSOP_div:
        if (have < 2) goto underflow;
        if (PlainNumber(&sp[-1]) && PlainNumber(&sp[-2])) {
          float a = Real(&sp[-2]), b = Real(&sp[-1]);
          if (std::fabs(b) >= 1e-20f) {
            sp[-2] = PS_makereal(a / b);
            ops--;
            continue;
          }
        }
        goto kernel_operator;
      // Two plain integers first, each ordering by its own test; other numbers below.
      case PSOP_lt:
        if (have >= 2 && PlainInt(&sp[-1]) && PlainInt(&sp[-2])) {
          sp[-2] = PS_makebool(sp[-2].value.i < sp[-1].value.i);
          ops--;
          continue;
        }
        goto compare;
      case PSOP_le:
        if (have >= 2 && PlainInt(&sp[-1]) && PlainInt(&sp[-2])) {
          sp[-2] = PS_makebool(sp[-2].value.i <= sp[-1].value.i);
          ops--;
          continue;
        }
        goto compare;
      case PSOP_gt:
        if (have >= 2 && PlainInt(&sp[-1]) && PlainInt(&sp[-2])) {
          sp[-2] = PS_makebool(sp[-2].value.i > sp[-1].value.i);
          ops--;
          continue;
        }
        goto compare;
      case PSOP_ge:
        if (have >= 2 && PlainInt(&sp[-1]) && PlainInt(&sp[-2])) {
          sp[-2] = PS_makebool(sp[-2].value.i >= sp[-1].value.i);
          ops--;
          continue;
        }
      compare:
        if (have < 2) goto underflow;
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
          ops--;
          continue;
        }
        goto kernel_operator;
      case PSOP_eq:
      case PSOP_ne:
        // Two plain integers, as the operator compares them; anything else goes to it.
        if (have >= 2 && PlainInt(&sp[-1]) && PlainInt(&sp[-2]) && !PS_RestrictedLooksAt(code)) {
          const bool same = sp[-2].value.i == sp[-1].value.i;
          sp[-2] = PS_makebool(code == PSOP_eq ? same : !same);
          ops--;
          continue;
        }
        goto general_operator;
      case PSOP_if: {
        if (have < 2) goto underflow;
        if (Type(&sp[-2]) != PS_BOOLEAN) goto typecheck;
        bool yes = sp[-2].value.i != 0;
        ops -= 2;
        if (!yes) continue;
        obj = sp[-1];
        hops = 0;
        goto run_value;
      }
      case PSOP_ifelse:
        if (have < 3) goto underflow;
        if (Type(&sp[-3]) != PS_BOOLEAN) goto typecheck;
        obj = sp[-3].value.i ? sp[-2] : sp[-1];
        ops -= 3;
        hops = 0;
        goto run_value;
      case PSOP_exec: {
        if (have < 1) goto underflow;
        PSObject target = sp[-1];
        if (!(target.tag & PS_EXEC)) continue;
        ops--;
        if (Type(&target) == PS_FILE) {
          cur->current = next[-1];
          publish();
          PSFile* f = PS_objfile(&target);
          int r = f ? PS_execfile(f, cur) : 0;
          reload();
          if (r) {
            result = r;
            goto finish;
          }
          continue;
        }
        obj = target;
        hops = 0;
        goto run_value;
      }
      // repeat, loop and for over integers run their steps as levels of this call (below), after
      // the tests of their rows' operand checks ("int proc", "proc", "any any any proc"), as the
      // operators' functions do.
      case PSOP_repeat: {
        PS_PopErrors = 0;
        if (have < 2) goto underflow;
        if (!IsProc(&sp[-1]) || !PlainInt(&sp[-2])) goto typecheck;
        const int32_t n = sp[-2].value.i;
        ops -= 2;
        if (n <= 0) continue;
        cur->current = next[-1];
        InlineLevel& l = levels.EnterLoop(cur, next, end, PSOP_repeat, sp[-1], obj, base);
        l.value = n;
        goto loop_step;
      }
      case PSOP_loop: {
        PS_PopErrors = 0;
        if (have < 1) goto underflow;
        if (!IsProc(&sp[-1])) goto typecheck;
        ops--;
        cur->current = next[-1];
        levels.EnterLoop(cur, next, end, PSOP_loop, sp[-1], obj, base);
        goto loop_step;
      }
      case PSOP_for: {
        PS_PopErrors = 0;
        if (have < 4) goto underflow;
        if (!IsProc(&sp[-1])) goto typecheck;
        // Reals and a zero increment go to the operator.
        if (!PlainInt(&sp[-4]) || !PlainInt(&sp[-3]) || !PlainInt(&sp[-2]) || sp[-3].value.i == 0)
          goto kernel_operator;
        const int64_t value = sp[-4].value.i, step = sp[-3].value.i, limit = sp[-2].value.i;
        ops -= 4;
        if (step > 0 ? value > limit : value < limit) continue;
        cur->current = next[-1];
        InlineLevel& l = levels.EnterLoop(cur, next, end, PSOP_for, sp[-1], obj, base);
        l.value = value;
        l.step = step;
        l.limit = limit;
        goto loop_step;
      }
      case PSOP_forall:
      case PSOP_stopped:
        goto kernel_operator;
      case PSOP_exit:
        result = Err(PS_Errors.invalidexit);
        goto finish;
      case PSOP_stop:
        result = Err(PS_Errors.stopping);
        goto finish;
      case PSOP_countexecstack:
        cur->current = next[-1];
        publish();
        PS_PopErrors = 0;
        e = OpCountExecStack(cur, &obj);
        reload();
        goto operator_done;
      case PSOP_quit:
        cur->current = next[-1];
        publish();
        if (PS_RestrictedLooksAt(code)) {
          e = PS_RestrictedRefuses(code);
          if (e) goto operator_done;
        }
        PS_PopErrors = 0;
        e = PS_quit();
        goto operator_done;
      case PSOP_get:
        // An element of a readable array or packed array, when restricted mode has no word on get.
        if (have >= 2 && PlainInt(&sp[-1]) && !PS_RestrictedLooksAt(code)) {
          const PSObject* a = &sp[-2];
          const int type = a->tag & (PS_TYPEMASK | PS_NOREAD);
          const uint32_t i = static_cast<uint32_t>(sp[-1].value.i);
          if ((type == PS_ARRAY || type == PS_PACKEDARRAY) && i < a->length) {
            sp[-2] = a->value.elements[i];
            ops--;
            continue;
          }
        }
        goto general_operator;
      case PSOP_def:
        // A name whose kept hit is in the top dictionary of the stack, a live, local and writable
        // one: the entry's value is replaced as the operator replaces it; anything else goes to
        // the operator.
        if (have >= 2 && hitsChecked && Type(&sp[-2]) == PS_NAME && !PS_RestrictedLooksAt(code) &&
            PS_DictStack.depth > 0) {
          PSDict* d = PS_DictStack.dicts[PS_DictStack.depth - 1];
          const uint32_t id = sp[-2].value.u;
          const NameHit& hit = HitSlot(id);
          if (d && d->entries && !(d->flags & (PS_DICT_NOWRITE | PS_DICT_GLOBAL)) && !PS_dictdead(d) &&
              hit.id == id && hit.generation == g_hitGeneration && hit.entry >= d->entries &&
              hit.entry < d->entries + d->count && hit.entry->key == id) {
            PS_VStackCount = ops;
            PS_redef(d, static_cast<int>(hit.entry - d->entries), id, &sp[-1]);
            ops = PS_VStackCount - 2;  // read back: nothing the loop keeps lives across the call
            continue;
          }
        }
        goto general_operator;
      case PSOP_put:
        // An element of a local, writable array, as the operator stores it; anything else goes to
        // the operator.
        if (have >= 3 && PlainInt(&sp[-2]) && !PS_RestrictedLooksAt(code)) {
          PSObject* a = &sp[-3];
          const uint32_t i = static_cast<uint32_t>(sp[-2].value.i);
          if ((a->tag & (PS_TYPEMASK | PS_NOWRITE | PS_GLOBAL)) == PS_ARRAY && i < a->length) {
            PS_VStackCount = ops;
            PS_put(a, static_cast<int>(i), &sp[-1]);
            ops = PS_VStackCount - 3;
            continue;
          }
        }
        goto general_operator;
      default:
      general_operator:
        if (PS_RestrictedLooksAt(code)) {
          cur->current = next[-1];
          publish();
          e = PS_RestrictedRefuses(code);
          reload();
          if (e) goto operator_done;
        }
        if (code < PSKERNEL_OPERATORS && PS_KernelOps[code]) goto kernel_operator;
        {
          uint32_t set = code / 256;
          const PSOperatorSet* s = nullptr;
          if (PS_OperatorSets && set < static_cast<uint32_t>(PS_OperatorSetCount)) s = &PS_OperatorSets[set];
          if (set == 0 && !s) s = &PSKernel_Set;
          if (!s || !s->dispatch) {
            e = Err(PS_Errors.unregistered);
            goto raise;
          }
          cur->current = next[-1];
          publish();
          PS_PopErrors = 0;
          int thrown = 0;
          int r = GuardedDispatch(s, code, cur, &obj, &thrown);
          reload();
          if (thrown) {
            e = thrown;
            goto raise_written;
          }
          if (r) {
            result = r;
            goto finish;
          }
          continue;
        }
    }
  // A kernel operator through its row: the operand check, then its function.
  kernel_operator:
    cur->current = next[-1];
    publish();
    PS_PopErrors = 0;
    e = PS_guardedcall(PS_KernelOps[code], cur, &obj);
    reload();
  operator_done:
    if (e == 0) continue;
    if (e < 0) {
      result = -e;
      goto finish;
    }
    goto raise_written;

  underflow:
    __attribute__((cold));
    e = Err(PS_Errors.stackunderflow);
    goto raise;
  typecheck:
    __attribute__((cold));
    e = Err(PS_Errors.typecheck);
  raise:
    __attribute__((cold));
    cur->current = next[-1];
  // The error of an object whose level's frame holds it already.
  raise_written:
    __attribute__((cold));
  {
    int r = Raise(e, cur, &obj, base);
    reload();
    if (r) {
      result = r;
      goto finish;
    }
    continue;
  }

  finish:
    __attribute__((cold));
    result = leaveWith(result);
    if (result) goto out;
    continue;

  // ---- The steps of a loop run here ------------------------------------------------------------
  //
  // The innermost level is a loop's, as the operator's function runs it: before each step the
  // checks of a new level (the depth bound, an interrupt), after it a poll for an interrupt, each
  // of them with the loop's level taken off the depth for the error's procedure.

  // A step of the innermost level's loop is done.
  loop_step_end: {
    InlineLevel& l = g_levels[g_depth - 1];
    if (InterruptPending()) {
      int r;
      {
        BetweenSteps between(l.running);
        publish();
        r = PS_error(Err(PS_Errors.interrupt), l.frame.caller, &l.op);
        reload();
      }
      if (r) {
        // The operator passes the code on, exit's as well.
        const InlineLevel& done = levels.Close();
        next = done.resume;
        end = done.resumeEnd;
        cur = done.frame.caller;
        result = r;
        goto finish;
      }
    }
    if (l.loop == PSOP_repeat) {
      if (--l.value <= 0) goto loop_done;
    } else if (l.loop == PSOP_for) {
      l.value += l.step;
      if (l.step > 0 ? l.value > l.limit : l.value < l.limit) goto loop_done;
    }
  }
  // The next step of the innermost level's loop, whose condition holds.
  loop_step: {
    InlineLevel& l = g_levels[g_depth - 1];
    if (l.loop == PSOP_for) {
      if (ops >= PS_VSTACK_MARGIN) {
        // stackoverflow for the operator, its operands put back.
        const InlineLevel& done = levels.Close();
        next = done.resume;
        end = done.resumeEnd;
        cur = done.frame.caller;
        obj = done.op;
        base = done.base;
        e = Err(PS_Errors.stackoverflow);
        goto raise_written;  // the frame holds the operator's object
      }
      vs[ops++] = PS_makeint(static_cast<int32_t>(l.value));
    }
    if (l.proc.length == 0) goto loop_step_end;
    if (__builtin_expect(TooDeepAt(g_depth - 1) || g_interrupt.load(std::memory_order_relaxed) != 0, 0)) {
      // As a new level begins: a code of the error's procedure ends the step (exit ends the loop,
      // any other code leaves the operator with it); 0 lets the step run, or, after the depth's
      // error, go by.
      int r = 0;
      bool run = true;
      {
        BetweenSteps between(0);
        if (TooDeepAt(g_depth)) {
          publish();
          r = PS_error(Err(PS_Errors.execstackoverflow), l.frame.caller, &l.frame.caller->current);
          reload();
          run = false;
        } else if (InterruptPending()) {
          publish();
          r = PS_error(Err(PS_Errors.interrupt), l.frame.caller, &l.frame.caller->current);
          reload();
        }
      }
      if (r) {
        const InlineLevel& done = levels.Close();
        next = done.resume;
        end = done.resumeEnd;
        cur = done.frame.caller;
        if (r == Err(PS_Errors.invalidexit)) continue;
        result = r;
        goto finish;
      }
      if (!run) goto loop_step_end;
    }
    next = l.proc.value.elements;
    end = next + l.proc.length;
    cur = &l.frame;
    continue;
  }
  loop_done: {
    const InlineLevel& done = levels.Close();
    next = done.resume;
    end = done.resumeEnd;
    cur = done.frame.caller;
    continue;
  }
  }
    } catch (const std::bad_alloc&) {
      if (!levels.loops) throw;
      thrown = Err(PS_Errors.VMerror);
    } catch (...) {
      if (!levels.loops) throw;
      thrown = Err(PS_Errors.unregistered);
    }
    // An exception out of a loop's step: the loop's operator ends with the exception guard's error,
    // as when its function runs the loop.
    while (!g_levels[g_depth - 1].loop) levels.Leave();
    const InlineLevel& done = levels.Close();
    next = done.resume;
    end = done.resumeEnd;
    cur = done.frame.caller;
    PSObject op = done.op;
    const int base = done.base;
    int r = Raise(thrown, cur, &op, base);
    reload();
    if (r) {
      result = leaveWith(r);
      if (result) goto out;
    }
  }
out:
  if (checked) *checked = hitsChecked;
  publish();
  return result;
}

}  // namespace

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
      // A literal goes onto the operand stack as the loop would push it, without a level of its
      // own; anything else, and any case where the loop would raise an error first, goes to it.
      const int kind = token.tag & (PS_TYPEMASK | PS_EXEC);
      if (kind != (PS_OPERATOR | PS_EXEC) && kind != (PS_NAME | PS_EXEC) && kind != (PS_STRING | PS_EXEC) &&
          (kind & PS_TYPEMASK) != PS_DELETE && PS_VStackCount < PS_VSTACK_MARGIN && !TooDeepAt(g_depth) &&
          g_interrupt.load(std::memory_order_relaxed) == 0) {
        PS_VStack[PS_VStackCount++] = token;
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
