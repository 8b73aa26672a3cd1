// Runs sequences of definitions, removals, array stores, saves and restores driven by the input,
// and checks the dictionaries and the array against a plain model after every restore: local
// containers come back to their state at the save, the global dictionary keeps everything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "kernel_harness.h"
#include "pskernel/pskernel.h"

namespace {

using fuzzing::Check;

constexpr int kLocalDicts = 2;
constexpr int kArrayLength = 8;

// Keys in the dictionaries' own order: key ids compared as signed integers.
struct SignedOrder {
  bool operator()(uint32_t a, uint32_t b) const { return static_cast<int32_t>(a) < static_cast<int32_t>(b); }
};
using Entries = std::map<uint32_t, int, SignedOrder>;

// Holds only what a restore rolls back, so a snapshot is a plain copy; the global entries live
// apart in globalModel. Stored values are single bytes, 0 to 255, so -1 cannot clash with one.
struct Model {
  Entries dicts[kLocalDicts];
  std::vector<int> array = std::vector<int>(kArrayLength, -1);  // -1: null
};

// Slots 0 to 15 hold name ids and 16 to 23 integer keys, filled once on the first run.
uint32_t g_keys[24];

// Walks both in step, which works because the model sorts as the dictionary does. The counts must
// match first, or the iterator could run past the model's end. Strictly rising keys also rule out
// duplicates.
void CheckDict(const PSDict* d, const Entries& model) {
  Check(d->count <= d->maximum);
  Check(d->count == model.size());
  auto it = model.begin();
  for (int i = 0; i < d->count; i++, ++it) {
    if (i) Check(static_cast<int32_t>(d->entries[i - 1].key) < static_cast<int32_t>(d->entries[i].key));
    Check(d->entries[i].key == it->first);
    Check(PS_type(&d->entries[i].value) == PS_INTEGER && d->entries[i].value.value.i == it->second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PSDict* global = nullptr;
  static Entries globalModel;
  fuzzing::StartKernel();
  static bool started = [] {
    std::vector<int32_t> ints = {0, 1, -1, 5, 1000, -77, 0x3FFFFFFF, -0x40000000};
    const char* names[16] = {"A", "zz", "uni0041", "alpha", "beta", "gamma", "delta", "epsilon",
                             "zeta", "eta", "theta", "iota", "kappa", "lambda", "mu", "nu"};
    for (int i = 0; i < 16; i++) g_keys[i] = PS_name(names[i], 0);
    for (int i = 0; i < 8; i++) g_keys[16 + i] = PS_intkey(ints[static_cast<size_t>(i)]);
    // Global mode is on just for this one allocation; the dictionaries and array made per input
    // must be local for restore to undo their changes.
    PS_GlobalMode = 1;
    global = PS_dict(6);
    PS_GlobalMode = 0;
    return global != nullptr;
  }();
  Check(started);
  // Each input starts from an empty global dictionary and a save of its own.
  while (global->count) PS_undef(global, global->entries[0].key);
  globalModel.clear();

  int base = PS_save();
  // Holds only if the previous input restored down to its own base, as the last step below does.
  Check(base == 0);
  PSDict* dicts[kLocalDicts] = {PS_dict(1), PS_dict(3)};
  PSObject array;
  Check(PS_newarray(&array, kArrayLength) == 0);
  Model model;
  std::vector<Model> snapshots(VM_LEVELS);

  for (size_t i = 0; i + 2 < size; i += 3) {
    uint8_t op = data[i] % 6, a = data[i + 1], b = data[i + 2];
    uint32_t key = g_keys[a % 24];
    PSObject value = PS_makeint(b);
    switch (op) {
      case 0: {
        // With a = 69, 69 >> 5 is 2, the global dictionary, and 69 % 24 is 21, the integer key
        // -77.
        int which = (a >> 5) % 3;
        if (which < kLocalDicts) {
          Check(PS_def(dicts[which], key, &value) == 1);
          model.dicts[which][key] = b;
        } else if (PS_def(global, key, &value)) {
          globalModel[key] = b;
        } else {
          // A refusal is accepted only for a new key in a full dictionary; replacing an existing
          // value must still work.
          Check(global->count == global->maximum && !globalModel.count(key));
        }
        break;
      }
      case 1: {
        int which = (a >> 5) % 3;
        PSDict* d = which < kLocalDicts ? dicts[which] : global;
        Entries& m = which < kLocalDicts ? model.dicts[which] : globalModel;
        int err = PS_undef(d, key);
        // Removal must succeed exactly when the model held the key.
        Check((err == 0) == (m.erase(key) == 1));
        break;
      }
      case 2:
        if (PS_currentlevel() < VM_MAXLEVEL) {
          // Filed under the level before the save, the same number that a later restore to this
          // state passes.
          snapshots[static_cast<size_t>(PS_currentlevel())] = model;
          Check(PS_save() >= 0);
        }
        break;
      case 3: {
        int level = PS_currentlevel();
        if (level <= 1) break;
        // Never picks 0, the input's own save, which the end needs. At level 4, a = 5 gives 1 + 5
        // % 3 = 3.
        int to = 1 + a % (level - 1);
        Check(PS_restore(to, 0) == 0);
        model = snapshots[static_cast<size_t>(to)];
        for (int d = 0; d < kLocalDicts; d++) CheckDict(dicts[d], model.dicts[d]);
        // globalModel was not taken from the snapshot, so definitions and removals made since the
        // save must still show.
        CheckDict(global, globalModel);
        break;
      }
      case 4:
        Check(PS_put(&array, a % kArrayLength, &value) == 0);
        model.array[static_cast<size_t>(a % kArrayLength)] = b;
        break;
      default:
        for (int d = 0; d < kLocalDicts; d++) CheckDict(dicts[d], model.dicts[d]);
        break;
    }
    for (int k = 0; k < kArrayLength; k++) {
      const PSObject& e = array.value.elements[k];
      int expected = model.array[static_cast<size_t>(k)];
      Check(expected < 0 ? PS_type(&e) == PS_NULL : (PS_type(&e) == PS_INTEGER && e.value.i == expected));
    }
  }
  for (int d = 0; d < kLocalDicts; d++) CheckDict(dicts[d], model.dicts[d]);
  CheckDict(global, globalModel);
  Check(PS_restore(base, 0) == 0);
  return 0;
}
