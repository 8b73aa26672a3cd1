// The document lifecycle of the PDFWrite driver: StartDoc, BeginPage, EndPage and EndDoc for PDF,
// SVG and PostScript output, the driver's installation, and the runner of the prolog's named
// procedures.
//
// A PDF document is numbered: 1 the ProcSet array, 2 the Catalog, 3 DocInfo, 4 the page tree,
// then one page dictionary per page of the document, then everything in the order it is written.
// Page p of the document goes into page dictionary p whatever the range exported; dictionaries of
// pages not exported stay free entries of the cross-reference table.
#include <strings.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Parvex.h"
#include "pdfwrite/cos.h"
#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdffonts.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

PageRange g_defaultRange = {-1, -1, -1, -1, -1};

bool g_pageOpen = false;
int64_t g_pageStart = 0;          // the content's position after BeginPage's own lines
float g_mediaW = 0, g_mediaH = 0;  // the open page's size
std::vector<int> g_kids;          // page dictionaries in the order the pages were ended
// The font and resources dictionaries written so far, by their text (pages share them).
std::map<std::string, int> g_sharedFonts, g_sharedResources;
bool g_pagesAtEnd = false;        // PostScript: %%Pages: (atend)
std::string g_pagesName;          // PostScript: the pages file
bool g_failed = false;            // a write of the document failed: EndDoc reports it

PageRange* Range() { return PDFWrite_Driver.pageRange ? PDFWrite_Driver.pageRange : &g_defaultRange; }

uint32_t Id(const char* text) { return PS_name(text, 0); }

std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot);
}

bool Is(const std::string& ext, const char* what) { return strcasecmp(ext.c_str(), what) == 0; }

PDFKind KindOf(const std::string& name) {
  std::string ext = Extension(name);
  if (ext.empty()) return PDF_KIND_PDF;
  if (Is(ext, ".svg") || Is(ext, ".svgz") || Is(ext, ".html") || Is(ext, ".htm")) return PDF_KIND_SVG;
  if (Is(ext, ".ps")) return PDF_KIND_PS;
  if (Is(ext, ".pdf")) return PDF_KIND_PDF;
  PS_message("PDFWrite: Non standard file extension: ", name.c_str());
  return PDF_KIND_PDF;
}

// The writer's own slots: a restore of the document's PostScript does not close them.
void Own(int slot) {
  if (slot >= 0) PS_fileslot(slot)->savelevel = 0;
}

// The writer's own files (the output, its page files and side files) are the host's choice, not
// the document's: they are opened outside the document's restrictions, also when a page begins
// while the document's PostScript runs.
struct Trusted {
  int depth = 0;
  Trusted() {
    while (PS_IsUntrusted() && depth < 64) {
      PS_LeaveUntrusted();
      depth++;
    }
  }
  ~Trusted() {
    for (int i = 0; i < depth; i++) PS_EnterUntrusted();
  }
  Trusted(const Trusted&) = delete;
  Trusted& operator=(const Trusted&) = delete;
};

int OpenFile(const std::string& name, bool gzip, int* slot) {
  Trusted trusted;
  int r = gzip ? GZ_file(name.c_str(), "wb", slot) : PS_file(name.c_str(), "wb", slot);
  if (r) {
    PS_message("WARNING: Can't create file: ", name.c_str());
    *slot = -1;
    return 0;
  }
  // A document is megabytes: written in large pieces.
  if (!gzip) PS_widenwritebuffer(*slot);
  Own(*slot);
  return 1;
}

// Closes a slot of ours; false when bytes were lost.
bool Close(int* slot) {
  if (*slot < 0) return true;
  PSFile* f = PS_fileslot(*slot);
  bool failed = f->savelevel >= 0 && PDFWrite_StreamFailed(f);
  int r = f->savelevel >= 0 ? PS_closefile(*slot) : 0;
  *slot = -1;
  return !failed && r == 0;
}

int Filter(const char* name, int target, int* slot) {
  int base = PS_VStackCount;
  if (target >= 0) {
    PSObject f = PS_fileobject(target);
    if (PS_push(&f)) return static_cast<int>(PS_Errors.stackoverflow);
  }
  int r = PS_filter(Id(name), slot);
  PS_restoredepth(base);
  if (!r) Own(*slot);
  return r;
}

// The data pending in the chunk buffer, taken out of it; false when it could not be read.
bool PendingBytes(std::vector<uint8_t>& out) {
  int reader = -1;
  bool ok = Filter("BufferRead", -1, &reader) == 0;
  if (ok) {
    PSFile* r = PS_fileslot(reader);
    uint8_t piece[65536];
    for (int n; (n = PS_read(r, piece, sizeof piece)) > 0;) out.insert(out.end(), piece, piece + n);
    PS_closefile(reader);
  }
  PS_flushbufferchunks(nullptr);
  return ok;
}

// A zlib stream of the bytes at the level (1 to 9; others: 9).  The pages' worker keeps one
// stream and resets it for every page: a stream made and ended per page took its window and tables
// from the system and gave them back each time, which cost the worker as much as the deflating.
class Deflater {
 public:
  ~Deflater() { End(); }
  bool Run(const std::vector<uint8_t>& in, int level, std::vector<uint8_t>& out) {
    if (level < 1 || level > 9) level = 9;
    if (in.size() > UINT32_MAX / 2) return false;
    if (ready_ && level != level_) End();
    if (ready_ && deflateReset(&z_) != Z_OK) End();
    if (!ready_) {
      z_ = z_stream{};
      if (deflateInit(&z_, level) != Z_OK) return false;
      ready_ = true;
      level_ = level;
    }
    out.resize(deflateBound(&z_, static_cast<uLong>(in.size())));
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) {
      End();
      return false;
    }
    out.resize(z_.total_out);
    return true;
  }

 private:
  void End() {
    if (ready_) deflateEnd(&z_);
    ready_ = false;
  }
  z_stream z_{};
  int level_ = 0;
  bool ready_ = false;
};


void EOL(PSFile* s) { PDFWrite_EOL(s); }

void Line(PSFile* s, const char* text) {
  PDFWrite_String(s, text);
  EOL(s);
}

// The operand stack's objects below the top count, kept aside and put back.
struct StackGuard {
  std::vector<PSObject> saved;
  int base;
  StackGuard() : saved(PS_VStack, PS_VStack + PS_VStackCount), base(PS_VStackCount) {}
  void Restore() {
    std::copy(saved.begin(), saved.end(), PS_VStack);
    PS_restoredepth(base);
  }
};

// Runs obj (a procedure's body, or any object) with args pushed; what it leaves above the base
// goes into results; *delta is the change of the stack's depth beyond the base.
int Run(const PSObject* obj, const PSObject* args, int count, std::vector<PSObject>* results, int* delta) {
  StackGuard guard;
  if (guard.base + count + 8 >= PS_VSTACK_MARGIN) return static_cast<int>(PS_Errors.stackoverflow);
  for (int i = 0; i < count; i++) PS_push(&args[i]);
  int t = PS_type(obj);
  int e = 0;
  if ((t == PS_ARRAY || t == PS_PACKEDARRAY) && (obj->tag & PS_EXEC))
    e = PS_exec(obj->value.elements, obj->length, nullptr);
  else
    e = PS_exec(obj, 1, nullptr);
  if (delta) *delta = PS_VStackCount - guard.base;
  if (results) {
    results->clear();
    for (int i = guard.base; i < PS_VStackCount; i++) results->push_back(PS_VStack[i]);
  }
  guard.Restore();
  return e;
}

// ---- Pieces of the page -----------------------------------------------------------------------

void ResetPageState() {
  PDFW.text_open = PDFW.tj_open = false;
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  memcpy(PDFW.output_matrix, identity, sizeof identity);
  memcpy(PDFW.text_matrix, identity, sizeof identity);
  GC.FillAlpha = GC.StrokeAlpha = 1;
  PDFW.written = WrittenState{};
  uint32_t c = PDFWrite_Params.PDF_NegativeImage ? 0xFFFFFFu : 0u;
  PDFW.written.fill_color = PDFW.written.stroke_color = c;
  PDFW.page_xobjects.clear();
  PDFW.svg_link.clear();
  PDFW.svg_link_open = false;
  PDFW.svg_text_open = PDFW.svg_tspan_open = false;
  PDFW.svg_clip_id = PDFW.svg_clip_groups = 0;
  PDFW.svg_group_depth = 0;
  PDFW.body_offset = 0;
  Cos_PageAnnotations().clear();
}

// Grows the page table to hold index page.
void EnsurePageSlot(int page) {
  if (page < 0) return;
  if (PDFW.page_objects.size() <= static_cast<size_t>(page)) PDFW.page_objects.resize(static_cast<size_t>(page) + 1, 0);
  if (PDFW.page_count <= page) PDFW.page_count = page + 1;
}

void DropContent();

// Releases what the document holds without writing anything more (a second StartDoc, a failed
// start).
void Abandon() {
  DropContent();
  Cos_EndDocument();
  Close(&PDFW.cur_file);
  if (PDFW.buffer_file >= 0) Close(&PDFW.buffer_file);
  PS_flushbufferchunks(nullptr);
  Close(&PDFW.pages_file);
  Close(&PDFW.main_file);
  PDFW.cur_file = PDFW.buffer_file = PDFW.main_file = PDFW.pages_file = -1;
  PDFW.cur_stream = PDFW.main_stream = nullptr;
  g_pageOpen = false;
}

void EndDocument() {
  Cos_EndDocument();
  PDFCrypt_EndDoc();
  PDFW.next_object = 0;
  PDFW.kind = PDF_KIND_NONE;
  PDFW.object_index.Clear();
  g_kids.clear();
  g_sharedFonts.clear();
  g_sharedResources.clear();
  g_pageOpen = false;
}

bool PrologKnown() { return PS_SystemDict && PS_known(PS_SystemDict, PS_name("PDF.FinishDoc", 0)) >= 0; }

int Failed(const std::string& text) {
  g_failed = true;
  return PDFWrite_Error(text);
}

// The content streams of ended pages.  One worker thread deflates them in order while the
// interpreter draws on; the main thread writes the finished ones at each page's end without
// waiting for the others, and the rest at the document's end (FinishContent), so that the file
// keeps its one writer and a busy machine's slow hand-offs cost no page any time.  At most
// kMaxPending pages wait: a writer far ahead waits for the oldest.
struct ContentJob {
  int object = 0, page = 0, level = 9;
  std::vector<uint8_t> data, packed;
  bool compress = false, deflated = false, read = true;
  bool done = false;  // under g_jobsLock
};
std::deque<std::unique_ptr<ContentJob>> g_jobs;  // in page order; the main thread owns the deque
std::mutex g_jobsLock;
std::condition_variable g_jobsChanged;
bool g_workerStop = false;
constexpr size_t kMaxPending = 64;
void StopWorker();
// The worker; a process that ends without ending its document stops it first (declared after
// the lock and the condition, so that it goes before them).
struct Worker {
  std::thread thread;
  ~Worker() { StopWorker(); }
} g_worker;

void WorkerLoop() {
  Deflater deflater;
  std::unique_lock<std::mutex> lock(g_jobsLock);
  for (;;) {
    ContentJob* next = nullptr;
    for (auto& j : g_jobs)
      if (!j->done) {
        next = j.get();
        break;
      }
    if (!next) {
      if (g_workerStop) return;
      g_jobsChanged.wait(lock);
      continue;
    }
    lock.unlock();
    const bool deflated = deflater.Run(next->data, next->level, next->packed);
    lock.lock();
    next->deflated = deflated;
    next->done = true;
    g_jobsChanged.notify_all();
  }
}

void StopWorker() {
  if (!g_worker.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(g_jobsLock);
    g_workerStop = true;
  }
  g_jobsChanged.notify_all();
  g_worker.thread.join();
  g_workerStop = false;
}

// Writes one finished page's content stream object; false when it was not written whole.
bool WriteContent(ContentJob& c) {
  bool ok = c.read;
  const std::vector<uint8_t>* body = &c.data;
  std::string filter;
  if (c.compress) {
    if (c.deflated) {
      body = &c.packed;
      filter = "/Filter /FlateDecode";
    } else {
      ok = false;  // zlib refused: the page is written as it stands
    }
  }
  PSFile* s = PDFW.main_stream;
  if (PDFCrypt_Active()) {
    if (!PDFWrite_StreamObject(c.object, filter, body->data(), body->size())) ok = false;
  } else {
    PDFWrite_BeginObject(c.object);
    Line(s, "<<");
    PDFWrite_String(s, "/Length ");
    PDFWrite_Int(s, static_cast<int64_t>(body->size()));
    EOL(s);
    if (!filter.empty()) Line(s, filter.c_str());
    Line(s, ">>");
    Line(s, "stream");
    if (PDFWrite_Bytes(s, body->data(), body->size()) != 0) ok = false;
    PDFWrite_LF(s);
    Line(s, "endstream");
    Line(s, "endobj");
  }
  if (!ok || PDFWrite_StreamFailed(s)) {
    Failed("the content of page " + std::to_string(c.page + 1) + " of " + PDFW.file_name + " was not written whole");
    return false;
  }
  return true;
}

// Writes the finished pages at the front of the queue; with `all`, waits for every page.
bool WriteFinishedContent(bool all) {
  bool ok = true;
  while (!g_jobs.empty()) {
    ContentJob& front = *g_jobs.front();
    if (front.compress) {
      std::unique_lock<std::mutex> lock(g_jobsLock);
      if (!front.done && !all && g_jobs.size() <= kMaxPending) break;
      g_jobsChanged.wait(lock, [&] { return front.done; });
    }
    if (!WriteContent(front)) ok = false;
    std::unique_ptr<ContentJob> gone;
    {
      std::lock_guard<std::mutex> lock(g_jobsLock);
      gone = std::move(g_jobs.front());
      g_jobs.pop_front();
    }
  }
  return ok;
}

// Takes the page's data out of the chunk buffer and queues it; false when the data could not be
// read.
bool StartContent(int object, int page) {
  auto job = std::make_unique<ContentJob>();
  job->read = PendingBytes(job->data);
  job->object = object;
  job->page = page;
  // An empty page leaves nothing to compress: no zlib data, so no filter either.
  job->compress = PDFWrite_Params.PDF_Compression != 0 && !job->data.empty();
  job->level = PDFWrite_Params.PDF_Compression;
  job->done = !job->compress;
  const bool read = job->read;
  {
    std::lock_guard<std::mutex> lock(g_jobsLock);
    g_jobs.push_back(std::move(job));
  }
  if (g_jobs.back()->compress) {
    if (!g_worker.thread.joinable()) g_worker.thread = std::thread(WorkerLoop);
    g_jobsChanged.notify_all();
  }
  return read;
}

// Drops what is pending without writing it (a document abandoned).
void DropContent() {
  StopWorker();
  g_jobs.clear();
}

// Writes every pending content stream object; false when one was not written whole.
bool FinishContent() {
  bool ok = WriteFinishedContent(true);
  StopWorker();
  return ok;
}

int PDFWrite_Attach(void*) {
  PDFWrite_Driver.data = &PDFW;
  return 1;
}

int SelectFontSlot(void) { return PDFWrite_Open() ? PDFWrite_SelectFont() : 1; }

int ShowTextSlot(float x, float y, const uint8_t* codes, uint32_t count, float dx, float dy) {
  return PDFWrite_Open() ? PDFWrite_ShowText(x, y, codes, count, dx, dy) : 1;
}

int StrokeSlot(const PathElem* path, int count) { return PDFWrite_Open() ? PDFWrite_Stroke(path, count) : 1; }
int FillSlot(const PathElem* path, int count, int rule) { return PDFWrite_Open() ? PDFWrite_Fill(path, count, rule) : 1; }
int ShadingSlot(ShadingRec* shading) { return PDFWrite_Open() ? PDFWrite_Shading(shading) : 1; }
int ImageBeginSlot(ImageRec* image, int encoding, ImagePassThrough* pass, const uint8_t* palette) {
  return PDFWrite_Open() ? PDFWrite_Image_Begin(image, encoding, pass, palette) : 1;
}
int ImageDataSlot(ImageRec* image, const uint8_t* row, int length) {
  return PDFWrite_Open() ? PDFWrite_Image_Data(image, row, length) : 1;
}
int ImageEndSlot(ImageRec* image, void* header, int components, int a, int b) {
  return PDFWrite_Open() ? PDFWrite_Image_End(image, header, components, a, b) : 1;
}
void RegisterAnnotationSlot(int object, int spare) { PDFWrite_RegisterAnnotation(object, spare); }

}  // namespace

PDFPageViewHooks PDFWrite_PageView = {nullptr, nullptr, nullptr};
void (*&PDFWrite_CollectTargets)(void) = PDFWrite_PageView.collect_targets;

int PDFWrite_LabelPage(const char* name, int flags) {
  return PDFWrite_PageView.label_page && name ? PDFWrite_PageView.label_page(name, flags) : -1;
}
const OutlineItem* PDFWrite_OutlineRoot(void) {
  return PDFWrite_PageView.outline_root ? PDFWrite_PageView.outline_root() : nullptr;
}

PageRange* PDFWrite_PageNumbers(void) { return Range(); }

bool PDFWrite_PageOpen(void) { return g_pageOpen; }

bool PDFWrite_PageMarked(void) {
  return g_pageOpen && PDFW.cur_stream && PDFWrite_Position(PDFW.cur_stream) > g_pageStart;
}

void PDFWrite_PageSizeChanged(void) {
  if (g_pageOpen && !PDFWrite_PageMarked()) {
    g_mediaW = PageSize[0];
    g_mediaH = PageSize[1];
  }
}

void PDFWrite_MediaSize(float* width, float* height) {
  *width = g_pageOpen || g_mediaW > 0 ? g_mediaW : PageSize[0];
  *height = g_pageOpen || g_mediaH > 0 ? g_mediaH : PageSize[1];
}

const char* PDFWrite_CreatorAddress(void) {
  const char* v = TNSValue("PDFWrite", "CreatorAddress");
  return v && *v ? v : "https://www.varnel.org/download/";
}

int PDFWrite_LoadProlog(void) {
  if (PrologKnown()) return 1;
  static bool tried = false;
  if (tried) return 0;
  tried = true;
  const char* path = PS_FindStartupFile("PDFWrite", "VM");
  if (!path) {
    PS_message("ERROR: PDFWrite - ", "the prolog PDFWrite.ps is missing");
    return 0;
  }
  std::string copy = path;
  if (int r = PS_exec_File(copy.c_str())) {
    PS_message("ERROR: PDFWrite - the prolog failed: ", PS_namestring(static_cast<uint32_t>(r)));
    return 0;
  }
  return PrologKnown() ? 1 : 0;
}

bool PDFWrite_PrologStandIns = false;

namespace {

// The procedure the writer runs under `name`: the prolog's own definition in systemdict, which
// documents cannot change (trusted), else one found on the dictionary stack, which runs
// untrusted.  With the tests' stand-ins on, the dictionary stack comes first and runs trusted.
bool FindNamed(const char* name, PSObject* proc, bool* trusted) {
  uint32_t id = PS_name(name, 0);
  if (!id) return false;
  int at = PS_SystemDict && !PDFWrite_PrologStandIns ? PS_known(PS_SystemDict, id) : -1;
  if (at >= 0) {
    *proc = PS_SystemDict->entries[at].value;
    *trusted = true;
    return true;
  }
  PSDict* d = PS_where(id);
  if (!d) return false;
  *proc = d->entries[PS_known(d, id)].value;
  *trusted = PDFWrite_PrologStandIns;
  return true;
}

int LogFailure(const char* name, int e) {
  if (e) {
    std::string text = std::string(name) + " - " + PS_namestring(static_cast<uint32_t>(e));
    PS_message("ERROR: ", text.c_str());
  }
  return e;
}

}  // namespace

int PDFWrite_RunNamed(const char* name, const PSObject* args, int count, std::vector<PSObject>* results) {
  if (results) results->clear();
  PSObject proc{};
  bool trusted = false;
  if (!FindNamed(name, &proc, &trusted)) return static_cast<int>(PS_Errors.undefined);
  if (!trusted) PS_EnterUntrusted();
  int e = Run(&proc, args, count, results, nullptr);
  if (!trusted) PS_LeaveUntrusted();
  return LogFailure(name, e);
}

int PDFWrite_RunNamedHere(const char* name) {
  PSObject proc{};
  bool trusted = false;
  if (!FindNamed(name, &proc, &trusted)) {
    PS_message("ERROR: PDFWrite - missed ", name);
    return static_cast<int>(PS_Errors.undefined);
  }
  if (!trusted) PS_EnterUntrusted();
  int e;
  if ((PS_type(&proc) == PS_ARRAY || PS_type(&proc) == PS_PACKEDARRAY) && (proc.tag & PS_EXEC))
    e = PS_exec(proc.value.elements, proc.length, nullptr);
  else
    e = PS_exec(&proc, 1, nullptr);
  if (!trusted) PS_LeaveUntrusted();
  return LogFailure(name, e);
}

// ---- StartDoc ---------------------------------------------------------------------------------------

int PDFWrite_StartDoc(const char* file_name, int page_count) {
  Cos_InternAtoms();
  if (PDFWrite_Open()) {
    // The earlier document was never ended: its file is closed as it stands.
    std::string text = "PDFWrite - unfinished document abandoned: " + PDFW.file_name;
    PS_message("WARNING: ", text.c_str());
    Abandon();
    EndDocument();
  }
  PDFWrite_LoadProlog();
  if (!file_name || !*file_name) {
    PS_message("WARNING: Can't create file: ", "");
    return 0;
  }
  g_failed = false;
  PDFW.file_name = file_name;
  PDFKind kind = KindOf(PDFW.file_name);
  const PageRange* range = Range();
  PDFW.kind = kind;
  if (page_count < 0) page_count = 0;

  // Encryption is settled before anything is written: a document that asks for it and cannot
  // have it is not started.
  if (kind == PDF_KIND_PDF && !PDFCrypt_StartDoc()) {
    PDFW.kind = PDF_KIND_NONE;
    return 0;
  }
  // The output.
  int main = -1;
  if (kind == PDF_KIND_SVG) {
    PDFW.page_count = page_count;
    if (!OpenFile(SVGWrite_PageFile(range->First, 0), PDFWrite_Params.PDF_Compression != 0, &main)) {
      PDFW.kind = PDF_KIND_NONE;
      return 0;
    }
  } else {
    if (!OpenFile(PDFW.file_name, false, &main)) {
      PDFW.kind = PDF_KIND_NONE;
      return 0;
    }
    if (kind == PDF_KIND_PS) {
      g_pagesName = PDFW.file_name + "_Pages";
      if (!OpenFile(g_pagesName, false, &PDFW.pages_file)) {
        Close(&main);
        PDFW.kind = PDF_KIND_NONE;
        return 0;
      }
    }
  }

  PDFPrimitives_StartDoc();
  PDFW.kind = kind;
  PDFW.file_name = file_name;
  PDFW.next_object = 1;
  PDFW.main_file = PDFW.cur_file = main;
  PDFW.main_stream = PDFW.cur_stream = PS_fileslot(main);
  PDFW.buffer_file = -1;
  PDFW.procset_obj = PDFWrite_NewObject();  // 1
  PDFW.catalog_obj = PDFW.info_obj = PDFW.pages_obj = 0;
  PDFW.pages_written = 0;
  PDFW.page_count = page_count;
  PDFW.page_objects.assign(static_cast<size_t>(page_count), 0);
  PDFW.current_page = -1;
  PDFW.ext_gstates.clear();
  PDFW.extra_streams.clear();
  PDFW.page_xobjects.clear();
  PDFW.image_count = 0;
  PDFW.shading_counter = 0;
  PDFW.encrypt_obj = 0;
  PDFW.crlf = true;
  g_kids.clear();
  g_sharedFonts.clear();
  g_sharedResources.clear();
  g_pageOpen = false;
  g_mediaW = g_mediaH = 0;
  ResetPageState();
  PDFPaths_StartDoc();
  PDFLinks_StartDoc();
  PDFFonts_StartDoc();
  PDFImages_StartDoc();
  PDFShadings_StartDoc();

  PSFile* s = PDFW.main_stream;
  switch (kind) {
    case PDF_KIND_PS: {
      PDFWrite_Driver.device = "PS";
      Line(s, "%!PS-Adobe-2.0");
      PDFWrite_String(s, "%%Creator: Varnel DVI Viewer - ");
      Line(s, PDFWrite_CreatorAddress());
      PDFWrite_String(s, "%%Title: ");
      Line(s, PDFW.file_name.c_str());
      g_pagesAtEnd = range->First < 0 || range->Last < range->First;
      PDFWrite_String(s, "%%Pages: ");
      if (g_pagesAtEnd) PDFWrite_String(s, "(atend)");
      else PDFWrite_Int(s, range->Last - range->First + 1);
      EOL(s);
      Line(s, "%%EndComments");
      PSObject file = PS_fileobject(main);
      if (int e = PDFWrite_RunNamed("PSWrite.Prolog", &file, 1, nullptr)) {
        if (e == static_cast<int>(PS_Errors.undefined)) PS_message("ERROR: PDFWrite - ", "missed PSWrite.Prolog");
      }
      return 1;
    }
    case PDF_KIND_SVG:
      PDFWrite_Driver.device = "SVG";
      PDFWrite_LoadToUnicodeMap();
      SVGPage_WriteProlog(s);
      if (PDFWrite_CollectTargets) PDFWrite_CollectTargets();
      return 1;
    default:
      PDFWrite_Driver.device = "PDF";
      if (!Cos_StartDocument(page_count)) {
        Abandon();
        EndDocument();
        return PDFWrite_Error("the document's objects could not be made");
      }
      PDFWrite_String(s, "%PDF-");
      Line(s, PDFCrypt_BeginFile());
      {
        const uint8_t mark[5] = {'%', 0xE2, 0xE3, 0xCF, 0xD3};
        PDFWrite_Bytes(s, mark, sizeof mark);
      }
      EOL(s);
      return 1;
  }
}

// ---- BeginPage --------------------------------------------------------------------------------------

int PDFWrite_BeginPage(int page, float, const int*, const int*) {
  if (!PDFWrite_Open()) return 0;
  if (g_pageOpen) PDFWrite_EndPage();
  if (page < 0) page = 0;
  ResetPageState();
  PDFPrimitives_BeginPage();
  PageRange* range = Range();
  range->FirstOwn = range->Current;
  range->Current = page;
  PDFW.current_page = page;
  EnsurePageSlot(page);
  if (PDFW.kind == PDF_KIND_PDF) Cos_BeginPage(page);
  PDFImages_BeginPage();
  PDFFonts_BeginPage();
  PDFLinks_BeginPage();
  PDFPaths_BeginPage();
  SVGMarks_BeginPage();
  g_mediaW = PageSize[0];
  g_mediaH = PageSize[1];

  if (PDFW.kind == PDF_KIND_PS) {
    PSFile* p = PS_fileslot(PDFW.pages_file);
    PDFWrite_String(p, "%%Page: ");
    PDFWrite_Int(p, page + 1);
    PDFWrite_String(p, " ");
    PDFWrite_Int(p, PDFW.pages_written + 1);
    EOL(p);
    // The page's size, so that a reader draws it on paper of that size.
    if (g_mediaW > 0 && g_mediaH > 0) {
      PDFWrite_String(p, "%%PageBoundingBox: 0 0 ");
      PDFWrite_Int(p, static_cast<int64_t>(std::ceil(g_mediaW)));
      PDFWrite_String(p, " ");
      PDFWrite_Int(p, static_cast<int64_t>(std::ceil(g_mediaH)));
      EOL(p);
      PDFWrite_String(p, "<< /PageSize [");
      PDFWrite_Real(p, g_mediaW);
      PDFWrite_String(p, " ");
      PDFWrite_Real(p, g_mediaH);
      Line(p, "] >> setpagedevice");
    }
    Line(p, "PSWrite.Dict begin");
    PDFWrite_Int(p, page);
    Line(p, " BeginPage");
  } else if (PDFW.kind == PDF_KIND_SVG) {
    if (PDFW.main_file < 0) {
      int slot = -1;
      if (!OpenFile(SVGWrite_PageFile(page, 0), PDFWrite_Params.PDF_Compression != 0, &slot)) return 0;
      PDFW.main_file = slot;
      PDFW.main_stream = PS_fileslot(slot);
      SVGPage_WriteProlog(PDFW.main_stream);
    }
    SVGPage_WriteRoot(PDFW.main_stream);
  }
  if (PDFW.kind != PDF_KIND_PDF && PDFW.page_objects[static_cast<size_t>(page)] == 0)
    PDFW.page_objects[static_cast<size_t>(page)] = PDFWrite_NewObject();

  // The page content collects in memory.
  PS_flushbufferchunks(nullptr);
  int buffer = -1;
  if (int e = Filter("BufferWrite", -1, &buffer)) {
    PS_handleerror(e);
    return 0;
  }
  // A PDF page's content is compressed whole at EndPage: one deflate call over the page instead
  // of one for every number and operator written.
  PDFW.cur_file = buffer;
  PDFW.buffer_file = -1;
  PDFW.cur_stream = PS_fileslot(PDFW.cur_file);
  PDFW.resources_obj = 0;  // made when the page's marks name it, else at EndPage
  if (PDFW.kind != PDF_KIND_SVG && PDFWrite_Params.PDF_MirrorImage) {
    if (PageSize[0] > 0 && PageSize[1] > 0) {
      PDFWrite_String(PDFW.cur_stream, "-1 0 0 1 ");
      PDFWrite_Real(PDFW.cur_stream, PageSize[0]);
      Line(PDFW.cur_stream, " 0 cm");
    } else {
      PS_message("ERROR: ", "Can't mirror image with undefined page size");
    }
  }
  g_pageStart = PDFWrite_Position(PDFW.cur_stream);
  g_pageOpen = true;
  return 1;
}

// ---- EndPage ----------------------------------------------------------------------------------------

int PDFWrite_PageResourcesObject(void) {
  if (g_pageOpen && PDFW.kind == PDF_KIND_PDF && PDFW.resources_obj == 0) PDFW.resources_obj = PDFWrite_NewObject();
  return PDFW.resources_obj;
}

int PDFWrite_EndPage(void) {
  if (!PDFWrite_Open() || !g_pageOpen) return 0;
  const int page = PDFW.current_page;
  bool ok = true;
  PDFWrite_EndText();
  PDFPaths_EndPage();
  if (PDFW.kind == PDF_KIND_PDF) {
    while (Cos_EndCapture()) {
    }
  } else if (PDFW.kind == PDF_KIND_SVG) {
    SVGWrite_LinkEnd();
    SVGMarks_EndPage();
    SVGWrite_NavBar();
    PDFWrite_EndText();
  }

  // The content: the buffer's data left pending.
  if (PDFW.buffer_file >= 0) {
    if (PDFWrite_StreamFailed(PDFW.cur_stream) || PS_closefile(PDFW.cur_file) != 0) ok = false;
    PDFW.cur_file = PDFW.buffer_file;
    PDFW.cur_stream = PS_fileslot(PDFW.cur_file);
    PDFW.buffer_file = -1;
  }
  if (PDFWrite_StreamFailed(PDFW.cur_stream) || PS_closefile(PDFW.cur_file) != 0) ok = false;
  PDFW.cur_file = PDFW.main_file;
  PDFW.cur_stream = PDFW.main_stream;
  g_pageOpen = false;
  PDFW.contents_obj = PDFWrite_NewObject();
  PSFile* s = PDFW.main_stream;

  if (PDFW.kind == PDF_KIND_SVG) {
    PDFWrite_WriteFonts(1);
    Line(s, "</defs>");
    if (PS_flushbufferchunks(s) != 0) ok = false;
    Line(s, "</svg>");
    int slot = PDFW.main_file;
    if (!Close(&slot)) ok = false;
    PDFW.main_file = PDFW.cur_file = -1;
    PDFW.main_stream = PDFW.cur_stream = nullptr;
    PDFW.pages_written++;
    if (!ok) return Failed("the page file " + std::string(SVGWrite_PageFile(page, 0)) + " was not written whole");
    return 1;
  }
  if (PDFW.kind == PDF_KIND_PS) {
    PSFile* p = PS_fileslot(PDFW.pages_file);
    if (PS_flushbufferchunks(p) != 0) ok = false;
    EOL(p);
    Line(p, "EndPage");
    Line(p, "end");
    PDFW.pages_written++;
    if (!ok || PDFWrite_StreamFailed(p)) return Failed("the pages file " + g_pagesName + " was not written whole");
    return 1;
  }

  // PDF: the content stream, compressed while the next pages are drawn.
  if (!StartContent(PDFW.contents_obj, page)) ok = false;
  if (!WriteFinishedContent(false)) ok = false;

  PDFImages_EndPage();
  for (PDFExtraStream& x : PDFW.extra_streams) {
    if (x.written) continue;
    if (!PDFWrite_StreamObject(x.object, "", x.bytes.data(), x.bytes.size())) ok = false;
    x.written = true;
  }
  for (PDFExtGState& g : PDFW.ext_gstates) {
    if (g.written) continue;
    PDFWrite_BeginObject(g.object);
    PDFWrite_String(s, "<</ca ");
    PDFWrite_Real(s, g.fill_alpha);
    PDFWrite_String(s, "/CA ");
    PDFWrite_Real(s, g.stroke_alpha);
    Line(s, ">>");
    Line(s, "endobj");
    g.written = true;
  }

  PDFW.pages_written++;
  EnsurePageSlot(page);
  if (PDFW.page_objects[static_cast<size_t>(page)] == 0)
    PDFW.page_objects[static_cast<size_t>(page)] = PDFWrite_NewObject();

  // The resources: pages that use the same fonts (and nothing else by name) share one font
  // dictionary and one resources dictionary, written once in the document.
  std::string resources = "<<\n";
  const std::string fontsText = PDFFonts_PageFonts() + PDFImages_PageFonts();
  int fonts = 0;
  bool newFonts = false;
  if (auto f = g_sharedFonts.find(fontsText); f != g_sharedFonts.end()) {
    fonts = f->second;
  } else {
    fonts = PDFWrite_NewObject();
    g_sharedFonts.emplace(fontsText, fonts);
    newFonts = true;
  }
  resources += "/Font " + std::to_string(fonts) + " 0 R\n";
  resources += PDFShadings_PageResources();
  resources += PDFWrite_PageColorSpaces();
  if (!PDFW.page_xobjects.empty()) {
    resources += "/XObject <<\n";
    for (auto x = PDFW.page_xobjects.rbegin(); x != PDFW.page_xobjects.rend(); ++x)
      resources += "/Im" + std::to_string(x->image_number) + " " + std::to_string(x->object) + " 0 R\n";
    resources += ">>\n";
  }
  bool states = false;
  for (const PDFExtGState& g : PDFW.ext_gstates) states = states || g.used;
  if (states) {
    resources += "/ExtGState <<\n";
    for (PDFExtGState& g : PDFW.ext_gstates) {
      if (!g.used) continue;
      g.used = false;
      resources += "/Gs" + std::to_string(g.object) + " " + std::to_string(g.object) + " 0 R\n";
    }
    resources += ">>\n";
  }
  resources += ">>\n";
  // A page whose marks named its resources object (a form of pdfmark) keeps its own.
  if (PDFW.resources_obj == 0) {
    if (auto r = g_sharedResources.find(resources); r != g_sharedResources.end()) {
      PDFW.resources_obj = r->second;
    } else {
      PDFW.resources_obj = PDFWrite_NewObject();
      g_sharedResources.emplace(resources, PDFW.resources_obj);
      PDFWrite_BeginObject(PDFW.resources_obj);
      PDFWrite_String(s, resources.c_str());
      Line(s, "endobj");
    }
  } else {
    PDFWrite_BeginObject(PDFW.resources_obj);
    PDFWrite_String(s, resources.c_str());
    Line(s, "endobj");
  }

  // The annotations: the links' objects, then those the marks registered (newest first).
  std::vector<int> refs;
  PDFLinks_WritePageAnnots(refs);
  const std::vector<int>& registered = Cos_PageAnnotations();
  int annots = 0;
  if (!refs.empty() || !registered.empty()) {
    annots = PDFWrite_NewObject();
    PDFWrite_BeginObject(annots);
    PDFWrite_String(s, "[");
    for (int r : refs) {
      PDFWrite_Int(s, r);
      PDFWrite_String(s, " 0 R ");
    }
    for (auto a = registered.rbegin(); a != registered.rend(); ++a) {
      PDFWrite_Int(s, *a);
      PDFWrite_String(s, " 0 R ");
    }
    Line(s, "]");
    Line(s, "endobj");
  }
  Cos_PutPageEntries(page, PDFW.resources_obj, PDFW.contents_obj, annots);
  const int dict = PDFW.page_objects[static_cast<size_t>(page)];
  if (std::find(g_kids.begin(), g_kids.end(), dict) == g_kids.end()) g_kids.push_back(dict);

  if (newFonts) {
    PDFWrite_BeginObject(fonts);
    Line(s, "<<");
    PDFWrite_String(s, fontsText.c_str());
    Line(s, ">>");
    Line(s, "endobj");
  }
  if (!ok || PDFWrite_StreamFailed(s)) {
    return Failed("page " + std::to_string(page + 1) + " of " + PDFW.file_name + " was not written whole");
  }
  return 1;
}

// ---- Object streams ---------------------------------------------------------------------------------

namespace {

// Appends v as `width` big-endian bytes.
void PutBigEndian(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; i--) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool Deflated(const std::string& in, int level, std::string& out) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  out.resize(n);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uLong>(in.size()), level < 1 || level > 9 ? 9 : level) != Z_OK)
    return false;
  out.resize(n);
  return true;
}

// The file that replaces a regular file of one name (through a symbolic link: the file it
// names), written as it goes in the same folder with the same mode and put in its place by
// Commit; dropped unless committed.
class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() {
    if (file_) fclose(file_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
  }

  // False for anything but a regular file of one name (a device, a pipe, a file of several
  // names) or when no file can be made beside it.
  bool Open(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    target_ = real;
    free(real);
    std::string name = target_ + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    temporary_ = name;
    if (fchmod(fd, st.st_mode & 07777) != 0 || !(file_ = fdopen(fd, "wb"))) {
      if (!file_) close(fd);
      return false;
    }
    return true;
  }
  void Write(std::string_view bytes) {
    if (ok_ && fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) ok_ = false;
    size_ += bytes.size();
  }
  uint64_t Size() const { return size_; }
  bool Commit() {
    const bool closed = fclose(file_) == 0;
    file_ = nullptr;
    if (!ok_ || !closed || rename(temporary_.c_str(), target_.c_str()) != 0) return false;
    temporary_.clear();
    return true;
  }

 private:
  std::string target_, temporary_;
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
  bool ok_ = true;
};

// A file mapped for reading, unmapped at the end.
struct Mapping {
  const char* bytes = nullptr;
  size_t size = 0;
  ~Mapping() {
    if (bytes) munmap(const_cast<char*>(bytes), size);
  }
  bool Map(const std::string& path, int64_t expected) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    void* p = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == expected)
      p = mmap(nullptr, static_cast<size_t>(expected), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    bytes = static_cast<const char*>(p);
    size = static_cast<size_t>(expected);
    return true;
  }
};

// Rewrites the finished, unencrypted PDF file `path` of `size` bytes (its objects where the index
// puts them, `count` numbers) with its plain objects in deflated object streams and a
// cross-reference stream, as PDF 1.5 keeps them: the many small dictionaries of fonts and pages
// then take a fraction of their room.  Streams are copied as they are, and the root of the page
// tree, `pages`, stays a plain object at the end.  False, leaving the file as it was, when the
// file is not the one written or cannot be replaced.
bool PackObjects(const std::string& path, int64_t size, int count, int root, int info, int pages, int level) {
  constexpr int64_t kMaxFile = int64_t{1} << 28;  // larger files keep their plain objects
  constexpr size_t kPerStream = 200;
  if (size <= 0 || size > kMaxFile || count < 2) return false;
  Mapping mapped;
  if (!mapped.Map(path, size)) return false;
  const std::string_view data(mapped.bytes, mapped.size);
  if (data.compare(0, 5, "%PDF-") != 0) return false;
  struct Placed {
    int64_t offset;
    int number;
  };
  std::vector<Placed> placed;
  for (int i = 1; i < count; i++) {
    const int64_t off = PDFW.object_index.Offset(static_cast<uint32_t>(i));
    if (off <= 0) continue;
    const std::string head = std::to_string(i) + " 0 obj";
    if (off >= size || data.compare(static_cast<size_t>(off), head.size(), head) != 0) return false;
    placed.push_back({off, i});
  }
  if (placed.empty()) return false;
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
  const size_t table = data.rfind("\nxref");
  if (table == std::string::npos || static_cast<int64_t>(table) < placed.back().offset) return false;

  Replacement out;
  if (!out.Open(path)) return false;
  {
    std::string head(data.substr(0, static_cast<size_t>(placed.front().offset)));
    if (head.size() > 7 && head.compare(0, 7, "%PDF-1.") == 0 && head[7] >= '0' && head[7] < '5') head[7] = '5';
    out.Write(head);
  }
  // Each number's entry: kind 1 at an offset, or kind 2 in an object stream at an index.
  std::vector<std::pair<int, uint64_t>> entry(static_cast<size_t>(count), {0, 0});
  std::vector<uint16_t> index(static_cast<size_t>(count), 0);
  std::vector<std::pair<int, std::string>> plain;  // number, body
  std::string pageTree;  // the page tree's root, written last as a plain object
  for (size_t k = 0; k < placed.size(); k++) {
    const size_t start = static_cast<size_t>(placed[k].offset);
    const size_t end = k + 1 < placed.size() ? static_cast<size_t>(placed[k + 1].offset) : table + 1;
    const std::string_view range(data.data() + start, end - start);
    const size_t line = range.find('\n');
    const size_t close = range.rfind("endobj");
    // Only white space after the object's endobj (the last object: up to the table); else the
    // range is copied as it stands.
    const bool alone = close != std::string_view::npos &&
                       (k + 1 == placed.size() ||
                        range.find_first_not_of(" \r\n\t", close + 6) == std::string_view::npos);
    if (alone && range.find("endstream") == std::string_view::npos && line != std::string_view::npos &&
        close > line) {
      std::string_view body = range.substr(line + 1, close - line - 1);
      while (!body.empty() && strchr(" \r\n\t", body.back())) body.remove_suffix(1);
      while (!body.empty() && strchr(" \r\n\t", body.front())) body.remove_prefix(1);
      if (!body.empty() && placed[k].number == pages) {
        pageTree = std::string(body);
        continue;
      }
      if (!body.empty()) {
        plain.emplace_back(placed[k].number, std::string(body));
        continue;
      }
    }
    entry[static_cast<size_t>(placed[k].number)] = {1, out.Size()};
    const bool tail = k + 1 == placed.size() && close != std::string_view::npos;
    out.Write(range.substr(0, tail ? close + 6 : range.size()));
    if (k + 1 == placed.size()) out.Write("\n");
  }
  int next = count;
  std::vector<std::pair<int, uint64_t>> streams;  // the object streams' numbers and offsets
  for (size_t first = 0; first < plain.size(); first += kPerStream) {
    const size_t last = std::min(plain.size(), first + kPerStream);
    std::string offsets, bodies;
    for (size_t j = first; j < last; j++) {
      offsets += std::to_string(plain[j].first) + " " + std::to_string(bodies.size()) + " ";
      bodies += plain[j].second;
      bodies += "\n";
      entry[static_cast<size_t>(plain[j].first)] = {2, static_cast<uint64_t>(next)};
      index[static_cast<size_t>(plain[j].first)] = static_cast<uint16_t>(j - first);
    }
    std::string packed;
    if (!Deflated(offsets + bodies, level, packed)) return false;
    streams.emplace_back(next, out.Size());
    out.Write(std::to_string(next) + " 0 obj\n<</Type/ObjStm/N " + std::to_string(last - first) + "/First " +
              std::to_string(offsets.size()) + "/Length " + std::to_string(packed.size()) +
              "/Filter/FlateDecode>>\nstream\n" + packed + "\nendstream\nendobj\n");
    next++;
  }
  // The page count stays where a look at the file's end finds it, as it was before the packing.
  if (!pageTree.empty()) {
    entry[static_cast<size_t>(pages)] = {1, out.Size()};
    out.Write(std::to_string(pages) + " 0 obj\n" + pageTree + "\nendobj\n");
  }
  const int xref = next++;
  const uint64_t xrefOffset = out.Size();
  int width = 1;
  const uint64_t widest = std::max<uint64_t>(xrefOffset, static_cast<uint64_t>(next));
  while (width < 8 && (widest >> (8 * width)) != 0) width++;
  std::string rows;
  for (int i = 0; i < next; i++) {
    std::pair<int, uint64_t> e = i < count ? entry[static_cast<size_t>(i)] : std::pair<int, uint64_t>{1, 0};
    uint16_t generation = i < count && e.first == 2 ? index[static_cast<size_t>(i)] : 0;
    if (i >= count) {
      for (const auto& st : streams)
        if (st.first == i) e.second = st.second;
      if (i == xref) e.second = xrefOffset;
    }
    if (e.first == 0) generation = i == 0 ? 65535 : 0;
    rows += static_cast<char>(e.first);
    PutBigEndian(rows, e.second, width);
    PutBigEndian(rows, generation, 2);
  }
  std::string packedRows;
  if (!Deflated(rows, level, packedRows)) return false;
  out.Write(std::to_string(xref) + " 0 obj\n<</Type/XRef/Size " + std::to_string(next) + "/W [1 " +
            std::to_string(width) + " 2]/Root " + std::to_string(root) + " 0 R/Info " + std::to_string(info) +
            " 0 R/Length " + std::to_string(packedRows.size()) + "/Filter/FlateDecode>>\nstream\n" + packedRows +
            "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n");
  // Kept only when smaller.
  return out.Size() < data.size() && out.Commit();
}

}  // namespace

// ---- EndDoc -----------------------------------------------------------------------------------------

int PDFWrite_EndDoc(void) {
  if (!PDFWrite_Open()) return 0;
  if (g_pageOpen) PDFWrite_EndPage();
  FinishContent();
  bool ok = !g_failed;
  std::string problem;
  PDFPaths_EndDoc();
  if (!PDFImages_Status()) ok = false;  // an image of the document could not be written
  if (PDFWrite_Params.Generate_Cmaps) PDFWrite_WriteToUnicodeCMaps();
  PS_message("XXXWrite: ", "EndDoc");
  const PDFKind kind = PDFW.kind;
  if (kind == PDF_KIND_PDF || kind == PDF_KIND_PS) PDFWrite_WriteFonts(0);
  PDFFonts_WriteEncodings();
  if (kind == PDF_KIND_PDF) PDFImages_WriteBitmapFonts();
  PSFile* s = PDFW.main_stream;

  if (kind == PDF_KIND_PDF) {
    PDFWrite_BeginObject(PDFW.procset_obj);
    Line(s, "[ /PDF /Text /ImageB /ImageC ]");
    Line(s, "endobj");

    int at = PS_known(PS_InternalDict, PS_name("PDFWrite_EndDoc", 0));
    if (at < 0) {
      PS_message("ERROR: PDFWrite - ", "missed PDFWrite_EndDoc");
    } else {
      PSObject proc = PS_InternalDict->entries[at].value;
      int delta = 0;
      int e = Run(&proc, nullptr, 0, nullptr, &delta);
      if (e) {
        PS_message("ERROR: PDFWrite_EndDoc - ", PS_namestring(static_cast<uint32_t>(e)));
        PS_handleerror(e);
      }
      // The caller's operands are back in any case; say what the procedure did to them.
      if (delta > 0) PS_message("WARNING: PDFWrite_EndDoc - ", "Garbage on stack was removed");
      if (delta < 0) PS_message("ERROR: PDFWrite_EndDoc - ", "Operand Stack underfull");
    }

    const int outlines = PDFOutline_Exists() ? PDFWrite_NewObject() : 0;
    const int dests = PDFLinks_HasDests() ? PDFWrite_NewObject() : 0;
    Cos_FinishCatalog(outlines, dests, g_kids);
    if (CosObject* catalog = Cos_Find(Cos_Atom.Catalog)) catalog->raw = PDFCrypt_CatalogEntries();
    Cos_WriteAll();
    if (PDFCrypt_Active()) {
      PDFW.encrypt_obj = PDFWrite_NewObject();
      PDFCrypt_WriteDict(PDFW.encrypt_obj);
    }
    PS_message("DPFWrite: ", "Write Destinations ...");
    if (dests) PDFLinks_WriteDests(dests);
    if (outlines) PDFOutline_Write(outlines);

    // The cross-reference table.
    const int64_t xref = PDFWrite_Position(s);
    const int n = PDFW.next_object;
    Line(s, "xref");
    PDFWrite_String(s, "0 ");
    PDFWrite_Int(s, n);
    EOL(s);
    for (int i = 0; i < n && ok; i++) {
      int64_t offset = i == 0 ? 0 : PDFW.object_index.Offset(static_cast<uint32_t>(i));
      char entry[40];
      if (offset > 9999999999LL) {
        problem = "object " + std::to_string(i) + " lies beyond the 10 digits of a cross-reference entry";
        ok = false;
        break;
      }
      if (offset > 0) snprintf(entry, sizeof entry, "%010" PRId64 " 00000 n", offset);
      else snprintf(entry, sizeof entry, "0000000000 65535 f");
      PDFWrite_String(s, entry);
      EOL(s);
    }
    Line(s, "trailer");
    Line(s, "<<");
    PDFWrite_String(s, "/Size ");
    PDFWrite_Int(s, n);
    EOL(s);
    if (PDFCrypt_Active()) {
      PDFCrypt_WriteID(s);
      PDFWrite_String(s, "/Encrypt ");
      PDFWrite_Int(s, PDFW.encrypt_obj);
      Line(s, " 0 R");
    }
    PDFWrite_String(s, "/Root ");
    PDFWrite_Int(s, PDFW.catalog_obj);
    Line(s, " 0 R");
    PDFWrite_String(s, "/Info ");
    PDFWrite_Int(s, PDFW.info_obj);
    Line(s, " 0 R");
    Line(s, ">>");
    Line(s, "startxref");
    PDFWrite_Int(s, xref);
    EOL(s);
    Line(s, "%%EOF");
  } else if (kind == PDF_KIND_PS) {
    bool pagesOk = Close(&PDFW.pages_file);
    PS_message("PSWrite Copy: ", g_pagesName.c_str());
    int reader = -1;
    Trusted trusted;
    if (PS_file(g_pagesName.c_str(), "rb", &reader) != 0) {
      PS_message("PSWrite-ERROR: Can't reopen file: ", g_pagesName.c_str());
      pagesOk = false;
    } else {
      Own(reader);
      PSFile* r = PS_fileslot(reader);
      uint8_t piece[8192];
      for (int k; (k = PS_read(r, piece, sizeof piece)) > 0;)
        if (PS_write(s, piece, k) != 0) pagesOk = false;
      PS_closefile(reader);
    }
    if (g_pagesAtEnd) {
      Line(s, "%%Trailer");
      PDFWrite_String(s, "%%Pages: ");
      PDFWrite_Int(s, PDFW.pages_written);
      EOL(s);
    }
    Line(s, "%%EOF");
    if (!pagesOk) {
      ok = false;
      problem = "the pages of " + g_pagesName + " were not copied whole";
    }
  }

  if (!PDFCrypt_Status() || !PDFShadings_Status() || !PDFImages_Status()) {
    ok = false;
    if (problem.empty()) problem = PDFW.file_name + ": an object of the document could not be written";
  }
  // The output file.
  const int64_t written = PDFW.main_stream ? PDFWrite_Position(PDFW.main_stream) : -1;
  if (PDFW.main_file >= 0) {
    if (!Close(&PDFW.main_file)) {
      if (problem.empty()) problem = PDFW.file_name + " was not written whole";
      ok = false;
    }
    // A compressed document keeps its plain objects in object streams.
    if (ok && kind == PDF_KIND_PDF && !PDFCrypt_Active() && PDFWrite_Params.PDF_Compression != 0)
      PackObjects(PDFW.file_name, written, PDFW.next_object, PDFW.catalog_obj, PDFW.info_obj, PDFW.pages_obj,
                  PDFWrite_Params.PDF_Compression);
  }
  PDFW.main_stream = PDFW.cur_stream = nullptr;
  PDFW.cur_file = -1;
  {
    PSObject name{};
    std::string file = PDFW.file_name;
    if (PS_pushstring(file.c_str(), 1) == 0) {
      name = PS_VStack[PS_VStackCount - 1];
      PS_drop(1);
      PDFWrite_RunNamed("PDF.FinishDoc", &name, 1, nullptr);
    }
  }
  if (kind == PDF_KIND_SVG) {
    std::string ext = Extension(PDFW.file_name);
    if (Is(ext, ".html") || Is(ext, ".htm")) {
      Trusted trusted;  // the contents file is one of the writer's own
      SVGWrite_WriteTOC();
    }
  }
  EndDocument();
  if (!ok) {
    if (problem.empty()) problem = PDFW.file_name + " was not written whole";
    return PDFWrite_Error(problem);
  }
  return 1;
}

// ---- The driver ---------------------------------------------------------------------------------------

void PDFWrite_Install(void) {
  OutputDriver& d = PDFWrite_Driver;
  d.Attach = PDFWrite_Attach;
  d.StartDoc = PDFWrite_StartDoc;
  d.EndDoc = PDFWrite_EndDoc;
  d.InitGraphics = PDFWrite_InitGraphics;
  d.BeginPage = PDFWrite_BeginPage;
  d.EndPage = PDFWrite_EndPage;
  d.SelectFont = SelectFontSlot;
  d.SetColor = Dev_NoOp;
  d.ShowText = ShowTextSlot;
  d.Stroke = StrokeSlot;
  d.Fill = FillSlot;
  d.Shading = ShadingSlot;
  d.Clip = Dev_NoOp;
  d.Image_Begin = ImageBeginSlot;
  d.Image_Data = ImageDataSlot;
  d.Image_End = ImageEndSlot;
  d.Emphasize = Dev_NoOp;
  d.SetIcon = Dev_NoOp;
  d.CacheSave = nullptr;
  d.CacheRestore = nullptr;
  d.CacheFree = nullptr;
  d.LinkBegin = SVGWrite_LinkBegin;
  d.AddDest = PDFWrite_AddLink;
  d.LinkEnd = SVGWrite_LinkEnd;
  d.FindDest = PDFWrite_DefineDest;
  d.Special = SVGWrite_Special;
  d.DeviceMark = PDFWrite_DeviceMark;
  if (!d.pageRange) d.pageRange = &g_defaultRange;
  d.data = &PDFW;
  SVGMarks_Install();
  PSGraph_Services.PDFWrite_PageObject = PDFWrite_PageObject;
  PSGraph_Services.PDFWrite_SaveObject = PDFWrite_SaveObject;
  PSGraph_Services.PDFWrite_RegisterAnnotation = RegisterAnnotationSlot;
  SVGMarks_Install();
}
