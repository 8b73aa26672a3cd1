// Feeds arbitrary bytes to the start-up image loader and checks what it promises: every input
// ends in 0 or an error id, never a crash; a refused image leaves no token pool behind, the
// operand stack as it was and the file slots free; an image that fails its check runs nothing.
//
// The first byte chooses the layer the rest reaches:
//   0: a token image read by Load_VMTokens, its codes checked and then scanned;
//   1: a whole image file for VMLoad (mostly refused at the first block);
//   2: the deciphered content of an image file (check header, LZW codes), enciphered here;
//   3: a token image, wrapped as the writer wraps it (so it passes the check and runs).
// The interpreter here has no operators, so a running image can only push, look up and fail.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "pscipher/idea.h"
#include "pskernel/pskernel.h"
#include "pskernel/psimage.h"
#include "vmwriter.h"

namespace {

using fuzzing::Check;

uint16_t g_key[8];
std::string g_path;

void Start() {
  fuzzing::StartKernel();
  static bool ready = [] {
    VM_KeyFromName("Fuzz", g_key);
    g_path = fuzzing::ScratchFolder() + "/image.VM";
    return true;
  }();
  (void)ready;
}

bool NoSlotOpen() {
  for (int i = 0; i < PS_MAXFILES; i++)
    if (PS_fileslot(i)->savelevel >= 0) return false;
  return true;
}

void WriteFile(const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(g_path.c_str(), "wb");
  Check(f != nullptr);
  if (!bytes.empty()) Check(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  fclose(f);
}

void LoadFile() {
  int r = VMLoad(g_path.c_str(), g_key, 1);
  Check(r >= 0);
  // Loaded or refused, the image's token pool is gone and the outer state (none) is back.
  Check(PS_VMTokens == nullptr && PS_VMTokenPool == nullptr && PS_VMTokenCount == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  int level = PS_save();
  Check(level >= 0);
  uint8_t mode = size ? data[0] : 0;
  std::vector<uint8_t> body(size ? data + 1 : data, data + size);

  switch (mode & 3) {
    case 0: {
      int slot;
      Check(PS_stringfile(body.data(), static_cast<int>(body.size()), &slot) == 0);
      PSFile* f = PS_fileslot(slot);
      int r = Load_VMTokens(f);
      if (r) {
        Check(PS_VMTokens == nullptr && PS_VMTokenPool == nullptr && PS_VMTokenCount == 0);
      } else {
        Check(PS_VMTokens != nullptr && PS_VMTokenCount > 0);
        const uint8_t* codes = f->cur;
        size_t n = static_cast<size_t>(f->limit - f->cur);
        if (VM_CheckCodes(codes, n) == 0) {
          f->flags |= PS_FILE_BINARYTOKENS;
          for (int guard = 0; guard < 100000; guard++) {
            PSObject token;
            int before = PS_VStackCount;
            int e = PS_token(f, &token, 1);
            if (e == static_cast<int>(PS_Errors.endoffile)) break;
            if (e) Check(xlevel == 0 && PS_VStackCount <= before);
          }
        }
        Free_VMTokens();
      }
      PS_closefile(slot);
      break;
    }
    case 1:
      WriteFile(body);
      LoadFile();
      break;
    case 2: {
      std::vector<uint8_t> cipher(IDEA_PaddedSize(body.size()));
      if (!cipher.empty()) IDEA_EncryptBytes(body.data(), body.size(), cipher.data(), cipher.size(), g_key);
      WriteFile(cipher);
      LoadFile();
      break;
    }
    default:
      WriteFile(vmwriter::WrapImage(body, VM_KIND_TOKENS, g_key));
      LoadFile();
      break;
  }
  PS_VStackCount = 0;
  PS_restore(level, 1);
  xlevel = 0;
  Check(NoSlotOpen());
  return 0;
}
