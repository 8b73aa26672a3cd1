// Image dictionaries and the operand forms of image, colorimage and imagemask, made from the
// input's bytes (one choice per byte: colour space, type, sizes, depth, Decode, sources, mask
// colours, matrix), drawn into a driver that takes the rows with one of the row conversions.
// Every row handed over must fit the image: never longer than width x 4 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "psgraph/psgraph.h"
#include "psgraph/psimage.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

int Quiet(const char*, const char*) { return 1; }

// Aborting makes a failed check end the run as a crash, which the fuzzer reports together with its
// input; unlike assert, it also works in builds with NDEBUG.
void Check(bool ok) {
  if (!ok) abort();
}

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};
// Set from the first byte before the program text runs and copied by Begin into each image record,
// so all images of one input share a conversion.
uint32_t g_conversion = 0;

int Begin(ImageRec* image, int, ImagePassThrough*, const uint8_t*) {
  image->RowConversion = g_conversion;
  return 0;
}
int Data(ImageRec* image, const uint8_t* row, int length) {
  Check(row != nullptr && length >= 0);
  // The limit is the larger of four bytes a pixel plus one and the packed source row. For Width 7,
  // 16 bits and 4 components, the first is 29 and the second (448 + 7) / 8 = 56, so 56 applies.
  // The products are taken in 64 bits so that a large Width does not overflow an int.
  uint64_t bound = static_cast<uint64_t>(image->Width) * 4 + 1;
  uint64_t packed = (static_cast<uint64_t>(image->Width) * image->BitsPerComponent * image->Components + 7) / 8;
  Check(static_cast<uint64_t>(length) <= (bound > packed ? bound : packed));
  // Touch every byte handed over.
  volatile uint8_t sum = 0;
  // The volatile sum keeps the compiler from dropping these reads, so a sanitizer can see a row
  // shorter than its stated length.
  for (int i = 0; i < length; i++) sum = static_cast<uint8_t>(sum + row[i]);
  return 1;
}
OutputDriver g_driver;

bool Start() {
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  if (PS_init("psgraph_fuzz", g_sets, 0) != 1) return false;
  // A copy, so that Null_Driver itself stays unchanged; entries other than the two replaced below
  // remain the null driver's.
  g_driver = Null_Driver;
  g_driver.Image_Begin = Begin;
  g_driver.Image_Data = Data;
  return true;
}

// The tint procedures mostly leave as many values as the alternative space takes: { 0 } turns A B
// into A B 0 for DeviceRGB. The last entry leaves two values where DeviceGray takes one.
const char* const kSpaces[] = {
    "/DeviceGray", "/DeviceRGB", "/DeviceCMYK", "[/Indexed /DeviceRGB 3 <ff000000ff000000ffffffff>]",
    "[/Indexed /DeviceGray 300 { 300 div }]", "[/Separation /S /DeviceRGB { dup 0 }]",
    "[/DeviceN [/A /B /C] /DeviceGray { add add 3 div }]", "[/Pattern]",
    "[/DeviceN [/A /B /C /D /E] /DeviceGray { pop pop pop pop }]", "[/CIEBasedA << /WhitePoint [1 1 1] >>]",
    "[/DeviceN [/A /B] /DeviceRGB { 0 }]", "[/DeviceN [/A /B /C /D] /DeviceCMYK { }]",
    "[/DeviceN [/A /B] /DeviceGray { pop pop 1 2 }]",
};
// An input may repeat a key or leave one out. The doubled backslashes leave the octal escapes to
// the PostScript scanner; a real zero byte would end the C string early. Inserting an entry
// changes what existing inputs select.
const char* const kKeys[] = {
    "/ImageType 1", "/ImageType 4", "/ImageType 3", "/ImageType 7", "/ImageType (x)",
    "/Width 0", "/Width 1", "/Width 7", "/Width 33", "/Width -4", "/Width 3000000", "/Width 2.5",
    "/Height 0", "/Height 1", "/Height 5", "/Height 40", "/Height -1", "/Height 100000",
    "/BitsPerComponent 1", "/BitsPerComponent 2", "/BitsPerComponent 4", "/BitsPerComponent 8",
    "/BitsPerComponent 12", "/BitsPerComponent 16", "/BitsPerComponent 0",
    "/Decode [0 1]", "/Decode [1 0]", "/Decode [0 1 0 1 0 1]", "/Decode [1 0 1 0 1 0 1 0]", "/Decode [0 255]",
    "/Decode [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1]", "/Decode 5", "/Decode [(a) 1]",
    "/ImageMatrix [1 0 0 1 0 0]", "/ImageMatrix [33 0 0 -5 0 5]", "/ImageMatrix [0 0 0 0 0 0]",
    "/ImageMatrix [1 2 3 4 5 6]", "/ImageMatrix [1e-30 0 0 1e30 0 0]", "/ImageMatrix 7",
    "/MultipleDataSources true", "/MultipleDataSources false",
    "/DataSource (\\001\\002\\003\\004\\005\\006\\007\\010\\011)", "/DataSource { (\\377\\000\\125) }",
    "/DataSource [(\\001\\002) (\\003\\004) (\\005\\006) (\\007\\010)]", "/DataSource [(a) (b)]",
    "/DataSource (\\377\\330\\377) /DCTDecode filter", "/DataSource (\\000\\001\\377) << /K -1 /Columns 7 >> /CCITTFaxDecode filter",
    "/MaskColor [10 20]", "/MaskColor [1 2 3]", "/MaskColor [1 2 3 4 5 6]", "/MaskColor [(a)]",
    "/ImageMask true", "/ImageMask false", "/InterleaveType 3", "/InterleaveType 1",
    "/DataDict << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 2 0 0] /DataSource (abcd) >>",
};
// The first two forms take the dictionary and must stay first, since usesDict tests the index. The
// others bring their own operands, some with too little data: 2 x 2 at 4 bits in 3 colours needs 3
// bytes a row, and the string holds just one row.
const char* const kForms[] = {
    "image", "imagemask",
    "7 3 8 [7 0 0 3 0 0] (\\001\\002\\003) image", "3 2 1 [3 0 0 2 0 0] (\\252) image",
    "2 2 4 [2 0 0 2 0 0] (\\012\\034\\056) false 3 colorimage",
    "2 2 8 [2 0 0 2 0 0] (\\001\\002) (\\003) (\\004\\005\\006) true 3 colorimage",
    "2 1 2 [2 0 0 1 0 0] (\\001) (\\002) (\\003) (\\004) true 4 colorimage", "9 2 true [9 0 0 2 0 0] (\\377\\000\\125) imagemask",
    "9 2 false [1 2 3 4 5 6] { (\\201) } imagemask", "1 1 8 [1 0 0 1 0 0] (\\001) false 2 colorimage",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  Check(started);
  if (size < 3 || size > 128) return 0;
  static const uint32_t kConversions[] = {0, 1, 3, 7, 5};
  g_conversion = kConversions[data[0] % 5];
  GC_Reset(&g_driver, 0, 0xFFFFFF);
  // The colour space is set under a stopped of its own, so a refused one does not keep the image
  // below from being tried.
  std::string text = std::string("{ ") + kSpaces[data[1] % (sizeof kSpaces / sizeof *kSpaces)] + " setcolorspace } stopped pop\n";
  size_t keys = sizeof kKeys / sizeof *kKeys, forms = sizeof kForms / sizeof *kForms;
  std::string dict = "<< ";
  // With size 3 the dictionary is empty; at the limit of 128 it gets 125 entries.
  for (size_t i = 3; i < size; i++) dict += std::string(kKeys[data[i] % keys]) + " ";
  dict += ">> ";
  const char* form = kForms[data[2] % forms];
  bool usesDict = data[2] % forms < 2;
  text += "{ " + (usesDict ? dict : std::string()) + form + " } stopped pop clear\n";
  int level = PS_save();
  Check(level >= 0);
  PS_exec_StringUntrusted(text.c_str());
  // Tested before PS_resetstacks, which would hide a bad count.
  Check(PS_VStackCount >= 0 && PS_VStackCount <= PS_VSTACK_SIZE);
  PS_resetstacks();
  PS_restore(level, 1);
  return 0;
}
