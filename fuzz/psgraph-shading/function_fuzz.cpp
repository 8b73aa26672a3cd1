// A function dictionary written as PostScript text (run untrusted), parsed and evaluated over
// its domain and beyond: the parse ends with 0 or an error, evaluation stays in the table and
// clips sampled outputs to Range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.h"
#include "psgraph/psshading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const int level = shadingfuzz::Begin();
  std::string text(reinterpret_cast<const char*>(data), size);
  PS_exec_StringUntrusted(("{ " + text + " } stopped pop").c_str());
  if (PS_VStackCount > 0 && PS_type(&PS_VStack[PS_VStackCount - 1]) == PS_DICT) {
    FunctionRec f;
    if (Parse_Function(PS_VStack[PS_VStackCount - 1].value.dict, &f) == 0) {
      shadingfuzz::Check(f.Inputs >= 1 && f.Inputs <= FUNCTION_MAXIO && f.Outputs >= 1 && f.Outputs <= FUNCTION_MAXIO);
      const float points[] = {-1e30f, -1, 0, 0.25f, 0.5f, 0.999f, 1, 3, 1e30f, NAN};
      for (float p : points) {
        float in[FUNCTION_MAXIO], out[FUNCTION_MAXIO];
        for (int i = 0; i < FUNCTION_MAXIO; i++) in[i] = p;
        Function_EvalRec(&f, in, out);
        if (f.FunctionType == 0)
          for (int i = 0; i < f.Outputs; i++) {
            const PSObject* r = &f.Range[2 * i];
            auto num = [](const PSObject* o) { return PS_type(o) == PS_INTEGER ? static_cast<float>(o->value.i) : o->value.r; };
            if (num(r) <= num(r + 1)) shadingfuzz::Check(!(out[i] < num(r)) && !(out[i] > num(r + 1)));
          }
      }
    }
  }
  shadingfuzz::End(level);
  return 0;
}
