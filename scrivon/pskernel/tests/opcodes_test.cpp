// The kernel's operator codes: scripts, stored images and other sets rely on them, so no code may
// move and no name may change.  The list is the kernel's table as it stands; a new operator is
// added at its end, here and in the table.
#include <string>

#include "kernel_test.h"

namespace {

// One row of the expected table. The constant and the number are kept apart so that a PSOP_ value
// that moves is caught against a number written out by hand.
struct Code {
  uint32_t op;  // the PSOP_ constant
  // Written as a literal and not taken from the constant, else the comparison would hold whatever
  // the constant became. It is also the index into PSKernel_Names.
  uint32_t code;
  // The name as the kernel's table spells it, which can differ from the constant where C++ allows
  // no such identifier: PSOP_endarray is "]", PSOP_equals is "=", and PSOP_pipefile_exitcode is
  // "pipefile-exitcode". A leading '/' or '.' belongs to the name, as in "/StringDecode" and
  // ".errorhandler".
  const char* name;
};

// Codes run from 0, "Unknown", to 213, ".errorhandler", without a gap, which makes 214 rows. A new
// operator takes the next number, here 214, and PSKERNEL_OPERATORS has to grow with it, because
// the test compares that constant with the number of rows. Putting a row in the middle would shift
// the codes after it, which stored data relies on.
const Code kCodes[] = {
    {PSOP_Unknown, 0, "Unknown"}, {PSOP_pop, 1, "pop"}, {PSOP_exch, 2, "exch"}, {PSOP_dup, 3, "dup"},
    {PSOP_copy, 4, "copy"}, {PSOP_index, 5, "index"}, {PSOP_roll, 6, "roll"}, {PSOP_clear, 7, "clear"},
    {PSOP_count, 8, "count"}, {PSOP_mark, 9, "mark"}, {PSOP_cleartomark, 10, "cleartomark"},
    {PSOP_counttomark, 11, "counttomark"}, {PSOP_add, 12, "add"}, {PSOP_div, 13, "div"},
    {PSOP_idiv, 14, "idiv"}, {PSOP_mod, 15, "mod"}, {PSOP_mul, 16, "mul"}, {PSOP_sub, 17, "sub"},
    {PSOP_abs, 18, "abs"}, {PSOP_neg, 19, "neg"}, {PSOP_ceiling, 20, "ceiling"}, {PSOP_floor, 21, "floor"},
    {PSOP_round, 22, "round"}, {PSOP_truncate, 23, "truncate"}, {PSOP_sqrt, 24, "sqrt"},
    {PSOP_atan, 25, "atan"}, {PSOP_cos, 26, "cos"}, {PSOP_sin, 27, "sin"}, {PSOP_exp, 28, "exp"},
    {PSOP_ln, 29, "ln"}, {PSOP_log, 30, "log"}, {PSOP_rand, 31, "rand"}, {PSOP_srand, 32, "srand"},
    {PSOP_rrand, 33, "rrand"}, {PSOP_array, 34, "array"}, {PSOP_endarray, 35, "]"},
    {PSOP_length, 36, "length"}, {PSOP_get, 37, "get"}, {PSOP_forceput, 38, ".forceput"},
    {PSOP_put, 39, "put"}, {PSOP_getinterval, 40, "getinterval"}, {PSOP_putinterval, 41, "putinterval"},
    {PSOP_aload, 42, "aload"}, {PSOP_astore, 43, "astore"}, {PSOP_forall, 44, "forall"},
    {PSOP_setpacking, 45, "setpacking"}, {PSOP_currentpacking, 46, "currentpacking"},
    {PSOP_packedarray, 47, "packedarray"}, {PSOP_dict, 48, "dict"}, {PSOP_maxlength, 49, "maxlength"},
    {PSOP_begin, 50, "begin"}, {PSOP_end, 51, "end"}, {PSOP_def, 52, "def"}, {PSOP_undef, 53, "undef"},
    {PSOP_load, 54, "load"}, {PSOP_store, 55, "store"}, {PSOP_known, 56, "known"}, {PSOP_where, 57, "where"},
    {PSOP_errordict, 58, "errordict"}, {PSOP_systemdict, 59, "systemdict"},
    {PSOP_globaldict, 60, "globaldict"}, {PSOP_userdict, 61, "userdict"}, {PSOP_customdict, 62, "customdict"},
    {PSOP_currentdict, 63, "currentdict"}, {PSOP_countdictstack, 64, "countdictstack"},
    {PSOP_cleardictstack, 65, "cleardictstack"}, {PSOP_dictstack, 66, "dictstack"},
    {PSOP_string, 67, "string"}, {PSOP_unistring, 68, "unistring"}, {PSOP_anchorsearch, 69, "anchorsearch"},
    {PSOP_search, 70, "search"}, {PSOP_token, 71, "token"}, {PSOP_eqcase, 72, "eqcase"}, {PSOP_eq, 73, "eq"},
    {PSOP_ne, 74, "ne"}, {PSOP_ge, 75, "ge"}, {PSOP_gt, 76, "gt"}, {PSOP_le, 77, "le"}, {PSOP_lt, 78, "lt"},
    {PSOP_and, 79, "and"}, {PSOP_not, 80, "not"}, {PSOP_or, 81, "or"}, {PSOP_xor, 82, "xor"},
    {PSOP_true, 83, "true"}, {PSOP_false, 84, "false"}, {PSOP_bitshift, 85, "bitshift"},
    {PSOP_exec, 86, "exec"}, {PSOP_if, 87, "if"}, {PSOP_ifelse, 88, "ifelse"}, {PSOP_for, 89, "for"},
    {PSOP_repeat, 90, "repeat"}, {PSOP_loop, 91, "loop"}, {PSOP_exit, 92, "exit"}, {PSOP_stop, 93, "stop"},
    {PSOP_stopped, 94, "stopped"}, {PSOP_countexecstack, 95, "countexecstack"},
    {PSOP_execstack, 96, "execstack"}, {PSOP_quit, 97, "quit"}, {PSOP_start, 98, "start"},
    {PSOP_type, 99, "type"}, {PSOP_subtype, 100, "subtype"}, {PSOP_cvlit, 101, "cvlit"},
    {PSOP_cvop, 102, "cvop"}, {PSOP_cvx, 103, "cvx"}, {PSOP_xcheck, 104, "xcheck"},
    {PSOP_readwriteaccess, 105, "readwriteaccess"}, {PSOP_executeonly, 106, "executeonly"},
    {PSOP_noaccess, 107, "noaccess"}, {PSOP_readonly, 108, "readonly"}, {PSOP_rcheck, 109, "rcheck"},
    {PSOP_wcheck, 110, "wcheck"}, {PSOP_gcheck, 111, "gcheck"}, {PSOP_cvi, 112, "cvi"},
    {PSOP_cvn, 113, "cvn"}, {PSOP_cvr, 114, "cvr"}, {PSOP_cvrs, 115, "cvrs"}, {PSOP_cvs, 116, "cvs"},
    {PSOP_cvu, 117, "cvu"}, {PSOP_file, 118, "file"}, {PSOP_gzfile, 119, "gzfile"},
    {PSOP_crc32, 120, "crc32"}, {PSOP_pipefile, 121, "pipefile"},
    {PSOP_pipefile_exitcode, 122, "pipefile-exitcode"}, {PSOP_closefile, 123, "closefile"},
    {PSOP_read, 124, "read"}, {PSOP_write, 125, "write"}, {PSOP_readhexstring, 126, "readhexstring"},
    {PSOP_writehexstring, 127, "writehexstring"}, {PSOP_readstring, 128, "readstring"},
    {PSOP_writestring, 129, "writestring"}, {PSOP_readline, 130, "readline"},
    {PSOP_bytesavailable, 131, "bytesavailable"}, {PSOP_flush, 132, "flush"},
    {PSOP_flushfile, 133, "flushfile"}, {PSOP_resetfile, 134, "resetfile"}, {PSOP_status, 135, "status"},
    {PSOP_fileisdir, 136, "fileisdir"}, {PSOP_writeobject, 137, "writeobject"},
    {PSOP_filename, 138, "filename"}, {PSOP_run, 139, "run"}, {PSOP_currentfile, 140, "currentfile"},
    {PSOP_print, 141, "print"}, {PSOP_equals, 142, "="}, {PSOP_stack, 143, "stack"},
    {PSOP_equalsequals, 144, "=="}, {PSOP_pstack, 145, "pstack"}, {PSOP_prompt, 146, "prompt"},
    {PSOP_echo, 147, "echo"}, {PSOP_filter, 148, "filter"}, {PSOP_filterdict, 149, "filterdict"},
    {PSOP_StringDecode, 150, "/StringDecode"}, {PSOP_fileposition, 151, "fileposition"},
    {PSOP_setfileposition, 152, "setfileposition"},
    {PSOP_setfilebytesavailable, 153, "setfilebytesavailable"}, {PSOP_filenameforall, 154, "filenameforall"},
    {PSOP_save, 155, "save"}, {PSOP_restore, 156, "restore"}, {PSOP_vmstatus, 157, "vmstatus"},
    {PSOP_setglobal, 158, "setglobal"}, {PSOP_currentglobal, 159, "currentglobal"},
    {PSOP_dynamicaldict, 160, "dynamicaldict"}, {PSOP_freedict, 161, "freedict"}, {PSOP_bind, 162, "bind"},
    {PSOP_null, 163, "null"}, {PSOP_usertime, 164, "usertime"}, {PSOP_version, 165, "version"},
    {PSOP_defineresource, 166, "defineresource"}, {PSOP_undefineresource, 167, "undefineresource"},
    {PSOP_findresource, 168, "findresource"}, {PSOP_resourcestatus, 169, "resourcestatus"},
    {PSOP_resourceforall, 170, "resourceforall"}, {PSOP_getoptparam, 171, "getoptparam"},
    {PSOP_setoptparam, 172, "setoptparam"}, {PSOP_findword, 173, "findword"},
    {PSOP_translatechars, 174, "translatechars"}, {PSOP_translatechars_plus, 175, "translatechars+"},
    {PSOP_getcwd, 176, "getcwd"}, {PSOP_chdir, 177, "chdir"}, {PSOP_mkdir, 178, "mkdir"},
    {PSOP_getenv, 179, "getenv"}, {PSOP_setenv, 180, "setenv"}, {PSOP_gettime, 181, "gettime"},
    {PSOP_deletefile, 182, "deletefile"}, {PSOP_renamefile, 183, "renamefile"},
    {PSOP_type1decrypt, 184, "type1decrypt"}, {PSOP_type1encrypt, 185, "type1encrypt"},
    {PSOP_type1forall, 186, "type1forall"}, {PSOP_getprofilestring, 187, "getprofilestring"},
    {PSOP_profilestringforall, 188, "profilestringforall"}, {PSOP_RegSetValue, 189, "RegSetValue"},
    {PSOP_RegQueryValue, 190, "RegQueryValue"}, {PSOP_setprofilestring, 191, "setprofilestring"},
    {PSOP_GetWindowsDirectory, 192, "GetWindowsDirectory"},
    {PSOP_GetVolumeInformation, 193, "GetVolumeInformation"}, {PSOP_mac_addr_sys, 194, "mac-addr-sys"},
    {PSOP_RegSetValueEx, 195, "RegSetValueEx"}, {PSOP_RegQueryValueEx, 196, "RegQueryValueEx"},
    {PSOP_FindVolume, 197, "FindVolume"}, {PSOP_FindExecutable, 198, "FindExecutable"},
    {PSOP_shellexecute, 199, "shellexecute"}, {PSOP_consolecodepage, 200, "consolecodepage"},
    {PSOP_TNSFind, 201, "TNSFind"}, {PSOP_TNSValue, 202, "TNSValue"}, {PSOP_TNSetValue, 203, "TNSetValue"},
    {PSOP_TEXMF_INI, 204, "TEXMF.INI"}, {PSOP_Varnel_INI, 205, "Varnel.INI"},
    {PSOP_TNSNewFile, 206, "TNSNewFile"}, {PSOP_idecrypt, 207, "idecrypt"}, {PSOP_iencrypt, 208, "iencrypt"},
    {PSOP_idecrun, 209, "idecrun"}, {PSOP_daytime, 210, "daytime"}, {PSOP_sorttomark, 211, ".sorttomark"},
    {PSOP_sortarray, 212, ".sortarray"}, {PSOP_errorhandler, 213, ".errorhandler"},};

// Checks every row in three places: the PSOP_ constant, the kernel's table at that code, and the
// name that the printers get. Afterwards it checks the end of the table, so an operator added in
// the kernel alone fails here as well.
TEST(OperatorCodes, EveryKernelOperatorKeepsItsCodeAndName) {
  // An assertion and not an expectation, because the loop indexes the kernel's table with the
  // codes of this list. If the sizes differ, the test stops before it could read beyond a shorter
  // table.
  ASSERT_EQ(sizeof kCodes / sizeof kCodes[0], static_cast<size_t>(PSKERNEL_OPERATORS));
  for (const Code& c : kCodes) {
    // Adds the operator's name to a failure message, since the checks below share their lines
    // among all rows.
    SCOPED_TRACE(c.name);
    // Compares the constant with the written number. A failure does not end the loop, so one run
    // shows every operator that moved.
    EXPECT_EQ(c.op, c.code);
    // Has to stop the test on null: the next line builds a std::string from this pointer, which is
    // undefined for a null one.
    ASSERT_NE(PSKernel_Names[c.code].name, nullptr);
    // Compared as std::string, so the characters count and not the addresses of the two literals.
    EXPECT_EQ(std::string(PSKernel_Names[c.code].name), c.name);
    // Each table entry carries its own code as well, and this has to agree with its position. For
    // "add" both are 12.
    EXPECT_EQ(PSKernel_Names[c.code].index, static_cast<uint64_t>(c.code));
    // The printers' name: a filter is known without its '/'.
    const char* printed = PS_operatorname(c.code);
    // PS_operatorname answers null for a code it does not know, so this guards the string built
    // from it on the next line.
    ASSERT_NE(printed, nullptr);
    // The one name here with a slash is "/StringDecode", code 150, which is printed as
    // "StringDecode". Names with a dot keep it: code 213 stays ".errorhandler".
    EXPECT_EQ(std::string(printed), c.name[0] == '/' ? c.name + 1 : c.name);
  }
  // The table holds one more entry than there are operators, with a null name that marks its end.
  // Without it, a walk that looks for the null name would run past the array.
  EXPECT_EQ(PSKernel_Names[PSKERNEL_OPERATORS].name, nullptr);
  // The first code after the last operator, 214, gives null and not some neighbouring text, so
  // callers have to test the result before they use it.
  EXPECT_EQ(PS_operatorname(PSKERNEL_OPERATORS), nullptr);
}

}  // namespace
