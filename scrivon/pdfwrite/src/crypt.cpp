// Encrypted PDF output: the document's use of the AES-256 security handler.
//
// StartDoc reads statusdict's Encrypt << /U user /O owner /P permissions >>.  Asking for
// protection and getting none is the one outcome this file never allows: a dictionary that
// cannot be used, a random source or cipher that fails, any string or stream that cannot be
// encrypted, all fail the export instead of writing a file in the clear.
#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "pdfwrite/pdfcrypt.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "platform/random.h"
#include "pskernel/psdict.h"
#include "pskernel/psmessage.h"
#include "pskernel/psobject.h"

// ---- The document ----------------------------------------------------------------------------------

namespace {

const char* const kInfo = "PDFWrite INFO: ";

struct DocumentCrypt {
  bool active = false;
  bool failed = false;  // a string or stream could not be encrypted: the export fails
  PDFCryptKeys keys{};
  uint8_t id[16] = {};
  std::vector<uint8_t> random;  // unused random bytes for vectors, taken from the front
  size_t random_used = 0;
  std::vector<uint8_t> scratch;  // the last whole string of the interpreter's hook
};
DocumentCrypt g_crypt;

void Forget() {
  OPENSSL_cleanse(&g_crypt.keys, sizeof g_crypt.keys);
  if (!g_crypt.random.empty()) OPENSSL_cleanse(g_crypt.random.data(), g_crypt.random.size());
  g_crypt.random.clear();
  g_crypt.random_used = 0;
  g_crypt.scratch.clear();
  g_crypt.active = g_crypt.failed = false;
  if (PS_StringHook.whole) PS_StringHook = {};
}

// Sixteen fresh bytes for a vector; vectors are drawn 4096 bytes at a time.
bool NextIV(uint8_t iv[16]) {
  if (g_crypt.random_used + 16 > g_crypt.random.size()) {
    g_crypt.random.assign(4096, 0);
    g_crypt.random_used = 0;
    if (!Random_Bytes(g_crypt.random.data(), g_crypt.random.size())) {
      g_crypt.random.clear();
      return false;
    }
  }
  memcpy(iv, g_crypt.random.data() + g_crypt.random_used, 16);
  g_crypt.random_used += 16;
  return true;
}

// The value under key of dict, null when absent.
const PSObject* Entry(const PSDict* dict, const char* key) {
  uint32_t id = PS_name(key, -1);
  if (!dict || !id) return nullptr;
  int i = PS_known(dict, id);
  return i >= 0 ? &dict->entries[i].value : nullptr;
}

std::string StringOf(const PSObject* o) {
  return std::string(reinterpret_cast<const char*>(o->value.bytes), o->length);
}

const uint8_t* WholeString(int, const uint8_t* bytes, int length, int* stored) {
  g_crypt.scratch.clear();
  if (!PDFCrypt_Encrypt(PDFW.current_obj, bytes, static_cast<size_t>(length), g_crypt.scratch)) {
    *stored = 0;
    return nullptr;
  }
  *stored = static_cast<int>(g_crypt.scratch.size());
  return g_crypt.scratch.data();
}

// "<" the bytes as lower-case hexadecimal digits ">".
void WriteHex(PSFile* stream, const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string t = "<";
  for (size_t i = 0; i < n; i++) t += digits[bytes[i] >> 4], t += digits[bytes[i] & 15];
  PDFWrite_String(stream, (t + ">").c_str());
}

}  // namespace

int PDFCrypt_StartDoc(void) {
  Forget();
  const PSObject* encrypt = Entry(PS_StatusDict, "Encrypt");
  if (!encrypt || PS_type(encrypt) != PS_DICT) {
    PS_message(kInfo, "No Encryption Dictionary.");
    return 1;
  }
  PS_message(kInfo, "There is Encryption Dictionary.");
  const PSDict* dict = encrypt->value.dict;
  const PSObject* o = Entry(dict, "O");
  const PSObject* u = Entry(dict, "U");
  const PSObject* p = Entry(dict, "P");
  // Protection was asked for: anything unusable stops the export before a file exists.
  if (!u || !p || PS_type(u) != PS_STRING || PS_type(p) != PS_INTEGER || (o && PS_type(o) != PS_STRING) ||
      (o && o->length && !o->value.bytes) || (u->length && !u->value.bytes))
    return PDFWrite_Error("invalid type of encryption params.");
  std::string user = StringOf(u), owner = o ? StringOf(o) : std::string();
  if (user.size() > PDFCRYPT_MAXPASSWORD || owner.size() > PDFCRYPT_MAXPASSWORD)
    return PDFWrite_Error("a password of more than 127 bytes.");
  if (!PDFCrypt_IsUTF8(user) || !PDFCrypt_IsUTF8(owner)) return PDFWrite_Error("a password that is not UTF-8 text.");
  uint8_t material[32 + 36 + 16 + 16];  // file key, salts, identifier, a random owner password
  if (!Random_Bytes(material, sizeof material)) return PDFWrite_Error("no random bytes for the encryption keys.");
  if (owner.empty()) {
    // Without an owner password anyone with the user password could claim the owner's rights;
    // a random one that nobody knows keeps them out of reach.
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
      owner += hex[material[84 + i] >> 4];
      owner += hex[material[84 + i] & 15];
    }
    PS_message(kInfo, "No owner password: a random one was made.");
  }
  bool made = PDFCrypt_MakeKeys(user, owner, p->value.i, material, material + 32, &g_crypt.keys);
  memcpy(g_crypt.id, material + 68, 16);
  OPENSSL_cleanse(material, sizeof material);
  OPENSSL_cleanse(owner.data(), owner.size());
  OPENSSL_cleanse(user.data(), user.size());
  if (!made) {
    OPENSSL_cleanse(&g_crypt.keys, sizeof g_crypt.keys);
    return PDFWrite_Error("the encryption keys could not be made.");
  }
  g_crypt.active = true;
  PDFW.encrypt_obj = 1;
  PS_message(kInfo, "Encryption is enabled.");
  if (PDFW.main_stream) PDFCrypt_BeginFile();
  return 1;
}

bool PDFCrypt_Active(void) { return g_crypt.active; }

const char* PDFCrypt_BeginFile(void) {
  if (!g_crypt.active) return "1.4";
  PS_StringHook = {PDFW.main_stream, 0, nullptr, nullptr, &WholeString};
  return "1.7";
}

const char* PDFCrypt_CatalogEntries(void) {
  // AES-256 belongs to PDF 1.7 with Adobe's extension level 8 (ISO 32000-2 takes it in).
  return g_crypt.active ? "/Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 8 >> >>" : "";
}

int PDFCrypt_Status(void) { return g_crypt.failed ? 0 : 1; }

const uint8_t* PDFCrypt_FileKey(void) { return g_crypt.active ? g_crypt.keys.file_key : nullptr; }

bool PDFCrypt_Encrypt(int, const void* data, size_t length, std::vector<uint8_t>& out) {
  // One key for every object: revision 6 derives no per-object keys.
  uint8_t iv[16];
  if (!g_crypt.active || !NextIV(iv) || !PDFCrypt_AESEncrypt(g_crypt.keys.file_key, iv, data, length, out)) {
    if (!g_crypt.failed) PDFWrite_Error("a string or stream could not be encrypted.");
    g_crypt.failed = true;
    return false;
  }
  return true;
}

void PDFCrypt_WriteDict(int object) {
  if (!g_crypt.active) return;
  PSFile* s = PDFW.main_stream;
  // The dictionary's own strings are never encrypted.
  PSStringHook hook = PS_StringHook;
  PS_StringHook = {};
  PDFWrite_BeginObject(object);
  PDFWrite_String(s, "<<\n/Filter /Standard\n/V 5\n/R 6\n/Length 256\n");
  PDFWrite_String(s, "/CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >>\n");
  PDFWrite_String(s, "/StmF /StdCF\n/StrF /StdCF\n/O ");
  WriteHex(s, g_crypt.keys.O, 48);
  PDFWrite_String(s, "\n/U ");
  WriteHex(s, g_crypt.keys.U, 48);
  PDFWrite_String(s, "\n/OE ");
  WriteHex(s, g_crypt.keys.OE, 32);
  PDFWrite_String(s, "\n/UE ");
  WriteHex(s, g_crypt.keys.UE, 32);
  PDFWrite_String(s, "\n/P ");
  PDFWrite_Int(s, g_crypt.keys.P);
  PDFWrite_String(s, "\n/Perms ");
  WriteHex(s, g_crypt.keys.Perms, 16);
  PDFWrite_String(s, "\n/EncryptMetadata true\n>>\nendobj\n");
  PS_StringHook = hook;
}

void PDFCrypt_WriteID(PSFile* stream) {
  if (!g_crypt.active) return;
  PDFWrite_String(stream, "/ID [");
  WriteHex(stream, g_crypt.id, 16);
  WriteHex(stream, g_crypt.id, 16);
  PDFWrite_String(stream, "]\n");
}

void PDFCrypt_EndDoc(void) { Forget(); }
