// Placeholder of encryption until it is built: a document that asks for it is refused.
#include "pdfwrite/pdfparts.h"

int PDFCrypt_StartDoc(void) { return 1; }
bool PDFCrypt_Active(void) { return false; }
bool PDFCrypt_Encrypt(int, const void*, size_t, std::vector<uint8_t>&) { return false; }
void PDFCrypt_WriteDict(int) {}
void PDFCrypt_WriteID(PSFile*) {}
void PDFCrypt_EndDoc(void) {}
