// The chunk buffer (filters BufferWrite and BufferRead, PS_flushbufferchunks, CopyBuffer) and
// ReusableStreamDecode, which reads its whole source into memory so that it can be read again.
#include <cstring>
#include <new>
#include <vector>

#include "filters.h"
#include "kernelops.h"

using namespace kops;

namespace {

// ---- The chunk chain -------------------------------------------------------------------------

struct Chunk {
  uint32_t length;
  Chunk* next;
  uint8_t data[PS_FILEBUFFER];
};

// One chain per process: BufferWrite appends at its tail, BufferRead takes from its head.
Chunk* g_head = nullptr;
Chunk* g_tail = nullptr;

void Append(const uint8_t* bytes, size_t n) {
  while (n) {
    auto* c = static_cast<Chunk*>(xmalloc(sizeof(Chunk), "BufferChunk"));
    if (!c) return;
    size_t part = n < size_t{PS_FILEBUFFER} ? n : size_t{PS_FILEBUFFER};
    memcpy(c->data, bytes, part);
    c->length = static_cast<uint32_t>(part);
    c->next = nullptr;
    if (g_tail)
      g_tail->next = c;
    else
      g_head = c;
    g_tail = c;
    bytes += part;
    n -= part;
  }
}

void FreeFrom(Chunk* c) {
  while (c) {
    Chunk* next = c->next;
    xfree(c, "BufferChunk");
    c = next;
  }
}

long ChainLength() {
  long n = 0;
  for (const Chunk* c = g_head; c; c = c->next) n += c->length;
  return n;
}

// The position of a BufferWrite slot is the number of bytes written through it: its count
// starts at the buffer's size, like every write stream's.
int BufferFlush(PSFile* f) {
  size_t n = static_cast<size_t>(f->cur - f->buffer);
  Append(f->buffer, n);
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(n));
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return 0;
}

int BufferRefill(PSFile* f) {
  f->cur = f->limit = f->buffer;
  Chunk* c = g_head;
  if (!c) {
    f->exhausted = 1;
    return -1;
  }
  g_head = c->next;
  if (!g_head) g_tail = nullptr;
  memcpy(f->buffer, c->data, c->length);
  int n = static_cast<int>(c->length);
  xfree(c, "BufferChunk");
  f->limit = f->buffer + n;
  f->count += n;
  return n ? n : BufferRefill(f);
}

// ---- ReusableStreamDecode --------------------------------------------------------------------

// The decoded data; the slot's window is all of it, so reading needs no refill and a seek only
// moves cur.
struct Reusable {
  std::vector<uint8_t> data;
};

// Bounds the memory one stream may take: a procedure source may never end.
constexpr size_t kReusableMax = 256u << 20;

uint8_t* DataOf(PSFile* f) {
  auto* r = static_cast<Reusable*>(f->pointer);
  return (r && !r->data.empty()) ? r->data.data() : f->buffer;
}

int ReusableSeek(PSFile* f, long position) {
  auto* r = static_cast<Reusable*>(f->pointer);
  long length = r ? static_cast<long>(r->data.size()) : 0;
  if (position > length) return 0;  // beyond the end: unchanged
  f->cur = DataOf(f) + (position < 1 ? 0 : position);
  return 0;
}

int ReusableClose(PSFile* f) {
  delete static_cast<Reusable*>(f->pointer);
  f->pointer = nullptr;
  return 0;
}

const PSObject* Lookup(const PSDict* d, const char* key) {
  if (!d) return nullptr;
  int i = PS_known(d, PS_name(key, 0));
  return i < 0 ? nullptr : &d->entries[i].value;
}

bool IsArray(const PSObject* o) { return o && (Type(o) == PS_ARRAY || Type(o) == PS_PACKEDARRAY); }

// The filter names to stack over the source, with their parameter dictionaries (or null):
// Filter a name or an array of names; DecodeParms a dictionary (for the first name) or an array
// whose element at a name's index is its dictionary (null or a missing element: none).
int Chain(const PSDict* d, std::vector<PSObject>* names, std::vector<const PSObject*>* parms) {
  const PSObject* filter = Lookup(d, "Filter");
  const PSObject* decode = Lookup(d, "DecodeParms");
  if (!filter) return 0;
  if (Type(filter) == PS_NAME) {
    names->push_back(*filter);
  } else if (IsArray(filter)) {
    for (int i = 0; i < filter->length; i++) {
      if (Type(&filter->value.elements[i]) != PS_NAME) return Err(PS_Errors.typecheck);
      names->push_back(filter->value.elements[i]);
    }
  } else {
    return Err(PS_Errors.typecheck);
  }
  if (decode && Type(decode) != PS_DICT && !IsArray(decode) && Type(decode) != PS_NULL) return Err(PS_Errors.typecheck);
  for (size_t i = 0; i < names->size(); i++) {
    const PSObject* p = nullptr;
    if (decode && Type(decode) == PS_DICT && i == 0) p = decode;
    if (IsArray(decode) && i < decode->length && Type(&decode->value.elements[i]) == PS_DICT)
      p = &decode->value.elements[i];
    parms->push_back(p);
  }
  return 0;
}

bool StillReadable(const PSFile* f, uint16_t generation) { return f->savelevel >= 0 && f->generation == generation; }

// Stacks one filter over head through the filter operator (so filterdict's filters take part):
// 0 with the new slot, or an error id.
int StackFilter(int head, const PSObject* name, const PSObject* parms, int* slot) {
  int depth = PS_VStackCount;
  Push(PS_fileobject(head));
  if (parms) Push(*parms);
  PSObject n = *name;
  n.tag &= static_cast<uint8_t>(~PS_EXEC);
  Push(n);
  int r = KOp_filter(nullptr, nullptr);
  if (r) {
    PS_VStackCount = depth;
    return r > 0 ? r : -r;
  }
  if (PS_VStackCount != depth + 1 || Type(Top(0)) != PS_FILE || !PS_objfile(Top(0))) {
    PS_VStackCount = depth;
    return Err(PS_Errors.unregistered);
  }
  *slot = PS_fileindex(PS_objfile(Top(0)));
  PS_VStackCount = depth;
  return 0;
}

}  // namespace

int PS_BufferWriteOpen(PSFile* f) {
  f->flags = PS_FILE_NOREAD;
  f->flush = BufferFlush;
  f->count = PS_FILEBUFFER;
  f->limit = f->buffer + PS_FILEBUFFER;
  return 0;
}

int PS_BufferReadOpen(PSFile* f) {
  f->flags = PS_FILE_NOWRITE;
  f->refill = BufferRefill;
  f->count = 0;
  return 0;
}

int PS_flushbufferchunks(PSFile* file) {
  int result = 0;
  Chunk* c = g_head;
  g_head = g_tail = nullptr;
  for (const Chunk* k = c; k; k = k->next)
    if (!file || PS_write(file, k->data, static_cast<int>(k->length)) != 0) result = -1;
  FreeFrom(c);
  return result;
}

int CopyBuffer(PSFile* buffer, long position, PSFile* target) {
  if (!buffer || buffer->flush != BufferFlush || buffer->savelevel < 0) return Err(PS_Errors.typecheck);
  long chain = ChainLength();
  long pending = buffer->cur - buffer->buffer;
  long base = static_cast<long>(buffer->count) - PS_FILEBUFFER - chain;
  // Positions are the slot's (bytes written through it); the chain holds the flushed ones from
  // `base` on.
  long p = position - base;
  if (p < 0) {
    PS_message("CopyBuffer-Error: ", "buffer is shorter then reqired Pos");
    return Err(PS_Errors.rangecheck);
  }
  if (p > chain + pending) {
    PS_message("CopyBuffer-Error: ", "Too long required tail");
    return Err(PS_Errors.rangecheck);
  }
  int result = 0;
  if (p >= chain) {
    uint8_t* at = buffer->buffer + (p - chain);
    if (target && PS_write(target, at, static_cast<int>(buffer->cur - at)) != 0) result = Err(PS_Errors.ioerror);
    buffer->cur = at;
    return result;
  }
  // The chunk that holds the position: its earlier bytes go back into the slot's buffer, so that
  // writing goes on at the position.
  Chunk* before = nullptr;
  Chunk* c = g_head;
  long start = 0;
  while (c && start + static_cast<long>(c->length) <= p) {
    start += c->length;
    before = c;
    c = c->next;
  }
  long offset = p - start;
  if (target) {
    bool ok = PS_write(target, c->data + offset, static_cast<int>(c->length - offset)) == 0;
    for (const Chunk* k = c->next; k; k = k->next) ok = PS_write(target, k->data, static_cast<int>(k->length)) == 0 && ok;
    ok = PS_write(target, buffer->buffer, static_cast<int>(pending)) == 0 && ok;
    if (!ok) result = Err(PS_Errors.ioerror);
  }
  memcpy(buffer->buffer, c->data, static_cast<size_t>(offset));
  if (before)
    before->next = nullptr;
  else
    g_head = nullptr;
  g_tail = before;
  FreeFrom(c);
  buffer->cur = buffer->buffer + offset;
  buffer->limit = buffer->buffer + PS_FILEBUFFER;
  buffer->count = static_cast<int32_t>(base + start + PS_FILEBUFFER);
  return result;
}

int PS_ReusableOpen(PSFile* f) {
  if (!Has(1)) return Err(PS_Errors.stackunderflow);
  const PSDict* d = nullptr;
  int taken = 0;
  if (Type(Top(0)) == PS_DICT && Top(0)->value.dict) {
    d = Top(0)->value.dict;
    taken = 1;
    if (!Has(2)) return Err(PS_Errors.stackunderflow);
  }
  int closeSource = 0;
  if (int e = Get_CloseSource(d, &closeSource)) return e;
  std::vector<PSObject> names;
  std::vector<const PSObject*> parms;
  if (int e = Chain(d, &names, &parms)) return e;
  // The parameter dictionaries stay reachable below while the filters are made.
  int head = -1;
  uint32_t link = 0;
  if (int e = Prepare_FilterSource(Top(taken), &head, &link, "ReusableStreamDecode")) return e;
  if (closeSource && !link) link = static_cast<uint32_t>(head + 1);
  for (size_t i = 0; i < names.size(); i++) {
    int next = -1;
    if (int e = StackFilter(head, &names[i], parms[i], &next)) {
      if (link) PS_closefile(head);
      return e;
    }
    PSFile* n = PS_fileslot(next);
    // Closing the reusable stream closes the whole chain, and the first source when it was
    // asked for.
    n->closelink = (link || n->closelink) ? static_cast<uint32_t>(head + 1) : 0;
    n->source = head;
    n->sourcegeneration = PS_fileslot(head)->generation;
    head = next;
    link = static_cast<uint32_t>(next + 1);
  }
  auto* r = new (std::nothrow) Reusable;
  if (!r) {
    if (link) PS_closefile(head);
    return Err(PS_Errors.VMerror);
  }
  PSFile* src = PS_fileslot(head);
  uint16_t generation = src->generation;
  uint8_t piece[PS_FILEBUFFER];
  for (;;) {
    if (!StillReadable(src, generation)) break;
    int n = PS_read(src, piece, static_cast<int>(sizeof piece));
    if (n <= 0) break;
    if (r->data.size() + static_cast<size_t>(n) > kReusableMax) {
      delete r;
      if (link) PS_closefile(head);
      return Err(PS_Errors.limitcheck);
    }
    r->data.insert(r->data.end(), piece, piece + n);
  }
  if (StillReadable(src, generation)) PS_filtererror(src);  // bad data ends the data here
  PS_VStackCount -= taken + 1;
  f->pointer = r;
  f->flags = PS_FILE_NOWRITE;
  f->seek = ReusableSeek;
  f->close = ReusableClose;
  f->source = head;
  f->sourcegeneration = generation;
  f->closelink = link;
  f->cur = DataOf(f);
  f->limit = f->cur + r->data.size();
  f->count = static_cast<int32_t>(r->data.size());
  return 0;
}

int PS_bytesleft(const PSFile* f) {
  if (!f || f->savelevel < 0 || f->close != ReusableClose) return -1;
  return static_cast<int>(f->limit - f->cur);
}
