// The parser child: btparse over the bytes of standard input, its tree sent as records.
#include <btparse.h>
#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cstdio>
#include <cstring>

#include "platform/runlimits.h"
#include "platform/sandbox.h"
#include "quorvel/parser.h"
#include "quorvel/records.h"

namespace {
std::string* records = nullptr;  // the child's output while it parses
int lineBase = 0;                // lines of the file before the piece this child parses
}

// btparse calls this for every classified message (its default handler of that name is replaced
// here): the message goes to the parent as a record.  The library's action afterwards (going on,
// or ending the process on usage and internal errors) stays as it is.
// A piece's message names lines of the file: its own line and every "line N" of its text
// (btparse's "started at line N") are moved by the lines before the piece.
extern "C" void print_error(bt_error* err) {
  if (!records || !err) return;
  quorvel::Put_Message(*records, static_cast<int>(err->errclass), err->line > 0 ? err->line + lineBase : 0, quorvel::Shift_Line_Numbers(err->message ? err->message : "", lineBase));
}

namespace quorvel {

namespace {

bool ReadAll(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// `length` bytes from `offset` on, without moving the file offset that other children share.
bool ReadPiece(int fd, unsigned long long offset, unsigned long long length, std::string& out) {
  out.resize(length);
  size_t at = 0;
  while (at < length) {
    ssize_t n = pread(fd, &out[at], length - at, static_cast<off_t>(offset + at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Text mode: a CR directly before an LF is read as nothing.
std::string TextMode(std::string bytes) {
  if (bytes.find("\r\n") == std::string::npos) return bytes;
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i)
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out.push_back(bytes[i]);
  return out;
}

}  // namespace

int Parse_Child(int recordFd, const std::string& name, unsigned long long offset, unsigned long long length, int firstLine) {
  std::string raw;
  if (length ? !ReadPiece(0, offset, length, raw) : !ReadAll(0, raw)) return 3;
  lineBase = firstLine > 1 ? firstLine - 1 : 0;
  std::string text = TextMode(std::move(raw));

  // Nothing more is opened from here on.
  std::string why;
  platform::Sandbox_Restrict(platform::SandboxFolders{}, why);
  struct rlimit cpu = {20, 20};
  setrlimit(RLIMIT_CPU, &cpu);
  platform::RunLimits_Start("quorvel parser", 2048, 60);

  std::string out;
  records = &out;
  bt_initialize();
  for (int meta = BTE_REGULAR; meta <= BTE_MACRODEF; ++meta) bt_set_stringopts(static_cast<bt_metatype>(meta), 0);
  FILE* in = text.empty() ? fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
  if (!in) return 3;
  __fsetlocking(in, FSETLOCKING_BYCALLER);  // one thread: btparse's getc calls need no lock
  std::string fileName = name;
  boolean status;
  while (AST* ast = bt_parse_entry(in, fileName.data(), BTO_NOSTORE, &status)) {
    RecordEntry entry;
    entry.metatype = static_cast<int>(ast->metatype);
    if (entry.metatype < kMetaUnknown || entry.metatype > kMetaMacroDef) entry.metatype = kMetaUnknown;
    entry.type = ast->text ? ast->text : "";
    // The tree's public fields, one level below the entry: a key, fields with their value parts,
    // or (preamble, comment) the value parts themselves.  bt_next_value is not used: it fails on
    // a preamble that joins a macro or number to its strings.
    for (AST* node = ast->down; node; node = node->right) {
      RecordNode made;
      made.type = static_cast<int>(node->nodetype);
      if (made.type < kNodeKey || made.type > kNodeMacro) continue;
      made.text = node->text ? node->text : "";
      if (made.type == kNodeField) {
        for (AST* part = node->down; part; part = part->right) {
          int type = static_cast<int>(part->nodetype);
          if (type < kNodeString || type > kNodeMacro) continue;
          made.parts.push_back({type, part->text ? part->text : ""});
        }
      }
      entry.nodes.push_back(std::move(made));
    }
    Put_Entry(out, entry);
    bt_free_ast(ast);
    // Sent in pieces, so that the editor reads while this goes on parsing.
    if (out.size() >= (256u << 10)) {
      if (!WriteAll(recordFd, out)) return 3;
      out.clear();
    }
  }
  fclose(in);
  records = nullptr;
  Put_End(out);
  return WriteAll(recordFd, out) ? 0 : 3;
}

}  // namespace quorvel
