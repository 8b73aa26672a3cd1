// Operator sets and operator codes.
//
// The interpreter is one kernel plus the operator sets a host hands to PS_init.  An operator's code
// is its set's position in the host's array times 256 plus its index within the set; operator
// objects carry the code, and the execution loop finds the set's dispatcher through it.
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"

// One level of the execution stack: it lives in the running call that owns it.
struct PSExecFrame {
  PSExecFrame* caller;  // null at the outermost level
  PSObject current;     // the object of this level being run
};

// One entry of a set's names table; the table ends with a null name.  A name beginning with '/'
// is a filter, defined without the '/' in filterdict.  The index must be below 256 and equal to
// the entry's position in its table.
struct PSOperatorName {
  uint64_t index;
  const char* name;
};

struct PSOperatorSet {
  const PSOperatorName* names;  // null ends a host's array of sets
  int (*init)(void);            // nonzero: failure; may be null
  // Runs operator `index` of the set with its operands on PS_VStack: 0, or (after putting the
  // operand count back) the result of PS_error.
  int (*dispatch)(int index, PSExecFrame* frame, const PSObject* op, uint32_t code);
  void (*save)(int level);      // PS_save, with the level being left; may be null
  void (*restore)(int level);   // PS_restore, with the level restored to; may be null
  const char* startup;          // start-up file in the format "VM"; a leading '/' marks an image
};
static_assert(sizeof(PSOperatorSet) == 48, "the operator set record is 48 bytes");

inline uint32_t PS_opcode(int set, int index) { return static_cast<uint32_t>(set) * 256u + static_cast<uint32_t>(index); }

// The registered sets: the host's array with entry 0 the kernel's, ended by a null names pointer.
// Null until PS_setoperatorsets; the kernel's names still name set 0 then.
extern PSOperatorSet* PS_OperatorSets;
extern int PS_OperatorSetCount;
// Registers the array (kept for the life of the process) and counts its sets.
void PS_setoperatorsets(PSOperatorSet* sets);

// The name of an operator code from its set's names table (a filter's without its '/'), or null
// when the code names no entry.
const char* PS_operatorname(uint32_t code);

// A built-in operator object (tag 22, length 0) of a code.
inline PSObject PS_makeoperator(uint32_t code) {
  PSObject o{};
  o.tag = PS_TAG_EXECOPERATOR;
  o.value.u = code;
  return o;
}

// ---- The kernel's set ------------------------------------------------------------------------

enum { PSKERNEL_OPERATORS = 214 };
// Index 0 "Unknown" to 213 ".errorhandler", then the null end.
extern const PSOperatorName PSKernel_Names[PSKERNEL_OPERATORS + 1];

// The kernel's operator codes (set 0), by their names.
enum PSKernelOp : uint32_t {
  PSOP_Unknown, PSOP_pop, PSOP_exch, PSOP_dup, PSOP_copy, PSOP_index, PSOP_roll, PSOP_clear, PSOP_count,
  PSOP_mark, PSOP_cleartomark, PSOP_counttomark, PSOP_add, PSOP_div, PSOP_idiv, PSOP_mod, PSOP_mul, PSOP_sub,
  PSOP_abs, PSOP_neg, PSOP_ceiling, PSOP_floor, PSOP_round, PSOP_truncate, PSOP_sqrt, PSOP_atan, PSOP_cos,
  PSOP_sin, PSOP_exp, PSOP_ln, PSOP_log, PSOP_rand, PSOP_srand, PSOP_rrand, PSOP_array, PSOP_endarray,
  PSOP_length, PSOP_get, PSOP_forceput, PSOP_put, PSOP_getinterval, PSOP_putinterval, PSOP_aload, PSOP_astore,
  PSOP_forall, PSOP_setpacking, PSOP_currentpacking, PSOP_packedarray, PSOP_dict, PSOP_maxlength, PSOP_begin,
  PSOP_end, PSOP_def, PSOP_undef, PSOP_load, PSOP_store, PSOP_known, PSOP_where, PSOP_errordict,
  PSOP_systemdict, PSOP_globaldict, PSOP_userdict, PSOP_customdict, PSOP_currentdict, PSOP_countdictstack,
  PSOP_cleardictstack, PSOP_dictstack, PSOP_string, PSOP_unistring, PSOP_anchorsearch, PSOP_search,
  PSOP_token, PSOP_eqcase, PSOP_eq, PSOP_ne, PSOP_ge, PSOP_gt, PSOP_le, PSOP_lt, PSOP_and, PSOP_not, PSOP_or,
  PSOP_xor, PSOP_true, PSOP_false, PSOP_bitshift, PSOP_exec, PSOP_if, PSOP_ifelse, PSOP_for, PSOP_repeat,
  PSOP_loop, PSOP_exit, PSOP_stop, PSOP_stopped, PSOP_countexecstack, PSOP_execstack, PSOP_quit, PSOP_start,
  PSOP_type, PSOP_subtype, PSOP_cvlit, PSOP_cvop, PSOP_cvx, PSOP_xcheck, PSOP_readwriteaccess,
  PSOP_executeonly, PSOP_noaccess, PSOP_readonly, PSOP_rcheck, PSOP_wcheck, PSOP_gcheck, PSOP_cvi, PSOP_cvn,
  PSOP_cvr, PSOP_cvrs, PSOP_cvs, PSOP_cvu, PSOP_file, PSOP_gzfile, PSOP_crc32, PSOP_pipefile,
  PSOP_pipefile_exitcode, PSOP_closefile, PSOP_read, PSOP_write, PSOP_readhexstring, PSOP_writehexstring,
  PSOP_readstring, PSOP_writestring, PSOP_readline, PSOP_bytesavailable, PSOP_flush, PSOP_flushfile,
  PSOP_resetfile, PSOP_status, PSOP_fileisdir, PSOP_writeobject, PSOP_filename, PSOP_run, PSOP_currentfile,
  PSOP_print, PSOP_equals, PSOP_stack, PSOP_equalsequals, PSOP_pstack, PSOP_prompt, PSOP_echo, PSOP_filter,
  PSOP_filterdict, PSOP_StringDecode, PSOP_fileposition, PSOP_setfileposition, PSOP_setfilebytesavailable,
  PSOP_filenameforall, PSOP_save, PSOP_restore, PSOP_vmstatus, PSOP_setglobal, PSOP_currentglobal,
  PSOP_dynamicaldict, PSOP_freedict, PSOP_bind, PSOP_null, PSOP_usertime, PSOP_version, PSOP_defineresource,
  PSOP_undefineresource, PSOP_findresource, PSOP_resourcestatus, PSOP_resourceforall, PSOP_getoptparam,
  PSOP_setoptparam, PSOP_findword, PSOP_translatechars, PSOP_translatechars_plus, PSOP_getcwd, PSOP_chdir,
  PSOP_mkdir, PSOP_getenv, PSOP_setenv, PSOP_gettime, PSOP_deletefile, PSOP_renamefile, PSOP_type1decrypt,
  PSOP_type1encrypt, PSOP_type1forall, PSOP_getprofilestring, PSOP_profilestringforall, PSOP_RegSetValue,
  PSOP_RegQueryValue, PSOP_setprofilestring, PSOP_GetWindowsDirectory, PSOP_GetVolumeInformation,
  PSOP_mac_addr_sys, PSOP_RegSetValueEx, PSOP_RegQueryValueEx, PSOP_FindVolume, PSOP_FindExecutable,
  PSOP_shellexecute, PSOP_consolecodepage, PSOP_TNSFind, PSOP_TNSValue, PSOP_TNSetValue, PSOP_TEXMF_INI,
  PSOP_Varnel_INI, PSOP_TNSNewFile, PSOP_idecrypt, PSOP_iencrypt, PSOP_idecrun, PSOP_daytime,
  PSOP_sorttomark, PSOP_sortarray, PSOP_errorhandler,
};
static_assert(PSOP_errorhandler == 213, "the kernel has 214 operators");
