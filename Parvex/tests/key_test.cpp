/*
 * Checks the MD5 digest, the cache key made from a library's path, and the names of the shared
 * objects that carry this key. The digest is tested by itself against known vectors, so a wrong
 * key with correct digests points to the path handling or the digit conversion. The object names
 * are then built from one of the keys in the table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "md5.h"
#include "tns.h"

namespace {

std::string Hex(const std::string& text) {
  uint8_t digest[16];
  tns::Md5(text.data(), text.size(), digest);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    // The high half of the byte comes first: 0xd4 gives 13, 'd', and then 4, '4'.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Md5, Rfc1321Vectors) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(CacheKey, PathsAndNames) {
  // Expected keys computed independently from the rule: lower case, '\' to '/', cut at the
  // first "/bin/", MD5, four big-endian words, six base-36 digits each, least significant first.
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"/opt/Varnel/bin/libParvex.so", "4KCLC53JQSU73RWPJHDMHV1W"},
      {"/OPT/varnel/bin/x64/libParvex.so", "4KCLC53JQSU73RWPJHDMHV1W"},   // case and subfolder
      {"\\opt\\Varnel\\bin\\libParvex.so", "4KCLC53JQSU73RWPJHDMHV1W"},  // backslashes
      {"/home/u/lib/libParvex.so", "2SZ5V8OOJNW6RJTEEHB669IJ"},          // no bin: whole path
      {"/a/bin/b/bin/libParvex.so", "N2A6Q1B7PHDHZ5YLKB58LYKA"},         // the first bin counts
  };
  for (const auto& c : cases) EXPECT_EQ(tns::CacheKey(c.path), c.key) << c.path;

  // The longest name is the download mutex: 26 characters before the key, 24 of key and the
  // closing zero make 51, which fits into 64.
  char memory[64], mutex[64], download[64];
  tns::ObjectNames("4KCLC53JQSU73RWPJHDMHV1W", memory, mutex, download);
  EXPECT_STREQ(memory, "Varnel-TeX Cache-Memory-4KCLC53JQSU73RWPJHDMHV1W");
  EXPECT_STREQ(mutex, "Varnel-TeX Cache-Mutex-4KCLC53JQSU73RWPJHDMHV1W");
  EXPECT_STREQ(download, "Varnel-TeX Download-Mutex-4KCLC53JQSU73RWPJHDMHV1W");
}

}  // namespace
