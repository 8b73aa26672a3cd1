// The operator set registry and the kernel's own names table.
#include <cstring>

#include "pskernel/pskernel.h"

// Index i holds the kernel operator of code i; the printers name operators through it.
const PSOperatorName PSKernel_Names[PSKERNEL_OPERATORS + 1] = {
    {0, "Unknown"}, {1, "pop"}, {2, "exch"}, {3, "dup"}, {4, "copy"}, {5, "index"},
    {6, "roll"}, {7, "clear"}, {8, "count"}, {9, "mark"}, {10, "cleartomark"}, {11, "counttomark"},
    {12, "add"}, {13, "div"}, {14, "idiv"}, {15, "mod"}, {16, "mul"}, {17, "sub"},
    {18, "abs"}, {19, "neg"}, {20, "ceiling"}, {21, "floor"}, {22, "round"}, {23, "truncate"},
    {24, "sqrt"}, {25, "atan"}, {26, "cos"}, {27, "sin"}, {28, "exp"}, {29, "ln"},
    {30, "log"}, {31, "rand"}, {32, "srand"}, {33, "rrand"}, {34, "array"}, {35, "]"},
    {36, "length"}, {37, "get"}, {38, ".forceput"}, {39, "put"}, {40, "getinterval"}, {41, "putinterval"},
    {42, "aload"}, {43, "astore"}, {44, "forall"}, {45, "setpacking"}, {46, "currentpacking"}, {47, "packedarray"},
    {48, "dict"}, {49, "maxlength"}, {50, "begin"}, {51, "end"}, {52, "def"}, {53, "undef"},
    {54, "load"}, {55, "store"}, {56, "known"}, {57, "where"}, {58, "errordict"}, {59, "systemdict"},
    {60, "globaldict"}, {61, "userdict"}, {62, "customdict"}, {63, "currentdict"}, {64, "countdictstack"}, {65, "cleardictstack"},
    {66, "dictstack"}, {67, "string"}, {68, "unistring"}, {69, "anchorsearch"}, {70, "search"}, {71, "token"},
    {72, "eqcase"}, {73, "eq"}, {74, "ne"}, {75, "ge"}, {76, "gt"}, {77, "le"},
    {78, "lt"}, {79, "and"}, {80, "not"}, {81, "or"}, {82, "xor"}, {83, "true"},
    {84, "false"}, {85, "bitshift"}, {86, "exec"}, {87, "if"}, {88, "ifelse"}, {89, "for"},
    {90, "repeat"}, {91, "loop"}, {92, "exit"}, {93, "stop"}, {94, "stopped"}, {95, "countexecstack"},
    {96, "execstack"}, {97, "quit"}, {98, "start"}, {99, "type"}, {100, "subtype"}, {101, "cvlit"},
    {102, "cvop"}, {103, "cvx"}, {104, "xcheck"}, {105, "readwriteaccess"}, {106, "executeonly"}, {107, "noaccess"},
    {108, "readonly"}, {109, "rcheck"}, {110, "wcheck"}, {111, "gcheck"}, {112, "cvi"}, {113, "cvn"},
    {114, "cvr"}, {115, "cvrs"}, {116, "cvs"}, {117, "cvu"}, {118, "file"}, {119, "gzfile"},
    {120, "crc32"}, {121, "pipefile"}, {122, "pipefile-exitcode"}, {123, "closefile"}, {124, "read"}, {125, "write"},
    {126, "readhexstring"}, {127, "writehexstring"}, {128, "readstring"}, {129, "writestring"}, {130, "readline"}, {131, "bytesavailable"},
    {132, "flush"}, {133, "flushfile"}, {134, "resetfile"}, {135, "status"}, {136, "fileisdir"}, {137, "writeobject"},
    {138, "filename"}, {139, "run"}, {140, "currentfile"}, {141, "print"}, {142, "="}, {143, "stack"},
    {144, "=="}, {145, "pstack"}, {146, "prompt"}, {147, "echo"}, {148, "filter"}, {149, "filterdict"},
    {150, "/StringDecode"}, {151, "fileposition"}, {152, "setfileposition"}, {153, "setfilebytesavailable"}, {154, "filenameforall"}, {155, "save"},
    {156, "restore"}, {157, "vmstatus"}, {158, "setglobal"}, {159, "currentglobal"}, {160, "dynamicaldict"}, {161, "freedict"},
    {162, "bind"}, {163, "null"}, {164, "usertime"}, {165, "version"}, {166, "defineresource"}, {167, "undefineresource"},
    {168, "findresource"}, {169, "resourcestatus"}, {170, "resourceforall"}, {171, "getoptparam"}, {172, "setoptparam"}, {173, "findword"},
    {174, "translatechars"}, {175, "translatechars+"}, {176, "getcwd"}, {177, "chdir"}, {178, "mkdir"}, {179, "getenv"},
    {180, "setenv"}, {181, "gettime"}, {182, "deletefile"}, {183, "renamefile"}, {184, "type1decrypt"}, {185, "type1encrypt"},
    {186, "type1forall"}, {187, "getprofilestring"}, {188, "profilestringforall"}, {189, "RegSetValue"}, {190, "RegQueryValue"}, {191, "setprofilestring"},
    {192, "GetWindowsDirectory"}, {193, "GetVolumeInformation"}, {194, "mac-addr-sys"}, {195, "RegSetValueEx"}, {196, "RegQueryValueEx"}, {197, "FindVolume"},
    {198, "FindExecutable"}, {199, "shellexecute"}, {200, "consolecodepage"}, {201, "TNSFind"}, {202, "TNSValue"}, {203, "TNSetValue"},
    {204, "TEXMF.INI"}, {205, "Varnel.INI"}, {206, "TNSNewFile"}, {207, "idecrypt"}, {208, "iencrypt"}, {209, "idecrun"},
    {210, "daytime"}, {211, ".sorttomark"}, {212, ".sortarray"}, {213, ".errorhandler"},
    {0, nullptr}};

PSOperatorSet* PS_OperatorSets = nullptr;
int PS_OperatorSetCount = 0;

void PS_setoperatorsets(PSOperatorSet* sets) {
  PS_OperatorSets = sets;
  PS_OperatorSetCount = 0;
  if (!sets) return;
  while (sets[PS_OperatorSetCount].names) PS_OperatorSetCount++;
}

const char* PS_operatorname(uint32_t code) {
  uint32_t set = code / 256;
  uint32_t index = code % 256;
  const PSOperatorName* names = nullptr;
  if (PS_OperatorSets && set < static_cast<uint32_t>(PS_OperatorSetCount))
    names = PS_OperatorSets[set].names;
  else if (set == 0)
    names = PSKernel_Names;
  if (!names) return nullptr;
  // The index must equal the entry's position; walk no further than the table's end.
  for (uint32_t i = 0; i <= index; i++)
    if (!names[i].name) return nullptr;
  const char* name = names[index].name;
  return name[0] == '/' ? name + 1 : name;  // a filter is known by its name in filterdict
}
