// The font and text operators of the set: operand checks, then the routines of the font code.
#include <cstring>
#include <string>

#include "font_internal.h"
#include "ops_internal.h"

namespace {

// Implements the operators that make and select fonts, set their code mappings, show or measure
// text and report character widths. Most read their operands in place and drop them only on
// success, so a failure leaves the stack as it was. The text operators must take theirs off first,
// because glyph procedures can run during the call, and Taken or SavedOperands puts them back on
// failure. A positive result is an error still to be raised; a negative one comes from code that
// has already dealt with it.
int Err(uint32_t e) { return ErrorId(e); }
int CacheLimit = 0;


// Puts back operands that a procedure run may have overwritten, for the dispatcher's failure path.
struct SavedOperands {
  PSObject saved[2];
  int base;
  // Must be built before the operands are dropped, since base is counted from the current depth.
  // At most two operands are kept, so Fail may be asked for no more than that.
  explicit SavedOperands(int n) : base(PS_VStackCount - n) {
    for (int i = 0; i < n && i < 2; i++) saved[i] = PS_VStack[base + i];
  }
  int Fail(int error, int n) {
    PS_restoredepth(base);
    for (int i = 0; i < n; i++) PS_push(&saved[i]);
    return error;
  }
};

}  // namespace

// x kind dict makefontID fontID;  mark i1 .. ik face 2 dict makefontID fontID
int Op_makefontID(PSExecFrame*, const PSObject*) {
  if (Operands() < 2) return Err(PS_Errors.stackunderflow);
  if (PS_type(Top(0)) != PS_DICT || !Top(0)->value.dict) return Err(PS_Errors.typecheck);
  if (PS_type(Top(1)) != PS_INTEGER) return Err(PS_Errors.typecheck);
  int kind = Top(1)->value.i;
  if (kind < 0 || kind > 3) return Err(PS_Errors.rangecheck);
  if (Operands() < 3) return Err(PS_Errors.stackunderflow);
  PSDict* dict = Top(0)->value.dict;
  int remove = 3;
  std::string face;
  int32_t ints[8] = {0};
  int count = 0;
  if (kind == FONT_DRIVER) {
    const PSObject* f = Top(2);
    if (PS_type(f) != PS_STRING) return Err(PS_Errors.typecheck);
    face.assign(reinterpret_cast<const char*>(f->value.bytes), f->length);
    int mark = FindMark(3);
    if (mark < 0) return Err(PS_Errors.stackunderflow);
    // Starts just below the face string and goes down to the mark, so the integers arrive in
    // reverse: for mark 5 6 7 face 2 dict, ints[0] is 7. Integers past the eighth are type checked
    // but not kept.
    for (int i = PS_VStackCount - 4; i > mark && i >= 0; i--) {
      const PSObject* o = &PS_VStack[i];
      if (PS_type(o) != PS_INTEGER) return Err(PS_Errors.typecheck);
      if (count < 8) ints[count++] = o->value.i;
    }
    // Counts the mark too: in the example above, with the mark at index 0 and 7 objects on the
    // stack, all 7 go.
    remove = PS_VStackCount - mark;
  }
  FontIdRecord* rec = nullptr;
  if (int e = Font_MakeRecord(dict, kind, face.c_str(), ints, count, &rec)) return e;
  PS_drop(remove);
  PSObject id = Font_Object(rec);
  PS_push(&id);
  return 0;
}

int Op_setfont(PSExecFrame*, const PSObject*) {
  if (int e = PS_setfont(Top()->value.dict)) return e;
  PS_drop(1);
  return 0;
}

int Op_app_setfont(PSExecFrame*, const PSObject*) {
  float m[6];
  if (int e = PS_GetMatrix(Top(0), m)) return e;
  GC_SetFont(static_cast<FontIdRecord*>(Top(1)->value.ptr), m);
  PS_drop(2);
  return 0;
}

int Op_currentfont(PSExecFrame*, const PSObject*) {
  PSObject o = PS_makedict(PS_currentfont());
  return PS_push(&o) ? Err(PS_Errors.stackoverflow) : 0;
}

int Op_rootfont(PSExecFrame* frame, const PSObject* op) {
  // Without a composite font in use, the root font is simply the current one.
  if (!GC.RootFont) return Op_currentfont(frame, op);
  PSObject o = PS_makedict(GC.RootFont);
  return PS_push(&o) ? Err(PS_Errors.stackoverflow) : 0;
}

int Op_currentfontdict(PSExecFrame*, const PSObject*) {
  FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
  PSObject o = PS_makedict(GC.Font ? GC.Font : rec ? rec->Dict : nullptr);
  return PS_push(&o) ? Err(PS_Errors.stackoverflow) : 0;
}

int Op_setfontmapping_plus(PSExecFrame*, const PSObject*) {
  FontIdRecord* rec = Font_FromObject(Top(2));
  if (!rec) return Err(PS_Errors.typecheck);
  const PSObject value = *Top(0);
  if (!PS_gcheck(&value)) return Err(PS_Errors.invalidaccess);
  uint32_t name = Top(1)->value.u;
  if (name == Font_Keys().CIDMap)
    rec->CIDMap = value;
  else if (name == Font_Keys().GIDMap)
    rec->GIDMap = value;
  else
    return Err(PS_Errors.undefinedresource);
  PS_drop(3);
  return 0;
}

int Op_setfontmapping(PSExecFrame*, const PSObject*) {
  FontIdRecord* rec = Font_FromObject(Top(1));
  if (!rec) return Err(PS_Errors.typecheck);
  const PSObject* map = Top(0);
  // The record keeps the string's storage: a global record may not keep a local string, which a
  // restore would take away under it.
  if ((rec->header.flags & PS_GLOBAL) && !(map->tag & PS_GLOBAL)) return Err(PS_Errors.invalidaccess);
  // A local record from an earlier save level would outlive the string, whose bytes a restore
  // takes away while the record still points at them.
  if (rec->header.savelevel < BodyLevel(map) && !(rec->header.flags & PS_GLOBAL)) return Err(PS_Errors.invalidaccess);
  if (PS_type(map) == PS_STRING && map->length == 256) {
    // One of the two pointers is set and the other cleared, because Op_getfontmapping looks at
    // CodeMap8 first and would report a stale map.
    rec->CodeMap8 = map->value.bytes, rec->CodeMap16 = nullptr;
  } else if (PS_type(map) == PS_STRING && map->length == 512) {
    // Pairs in the machine's order, as a unicode string's units are kept; a string that does not
    // start on a unit's boundary is copied into the record's memory.
    uint16_t* units = reinterpret_cast<uint16_t*>(map->value.bytes);
    if (reinterpret_cast<uintptr_t>(units) % alignof(uint16_t)) {
      // The copy goes into the same kind of memory, global or local, as the record that will point
      // at it.
      PSAllocationMode mode((rec->header.flags & PS_GLOBAL) ? 1 : 0);
      units = static_cast<uint16_t*>(PS_alloc(256, sizeof(uint16_t)));
      if (!units) return Err(PS_Errors.VMerror);
      memcpy(units, map->value.bytes, 512);
    }
    rec->CodeMap16 = units, rec->CodeMap8 = nullptr;
  } else if (PS_type(map) == PS_UNICODESTRING && map->length == 256) {
    rec->CodeMap16 = map->value.units, rec->CodeMap8 = nullptr;
  } else {
    return Err(PS_Errors.rangecheck);
  }
  PS_drop(2);
  return 0;
}

int Op_getfontmapping(PSExecFrame*, const PSObject*) {
  FontIdRecord* rec = Font_FromObject(Top(0));
  if (!rec) return Err(PS_Errors.typecheck);
  PSObject o{};
  if (rec->CodeMap8) {
    o = PS_makestaticstring(rec->CodeMap8, 256);
  } else if (rec->CodeMap16) {
    // A map set from a 512-byte string also comes back this way, as 256 units. With no map at all,
    // the zeroed object replaces the font ID.
    o = PS_makestaticunicode(rec->CodeMap16, 256);
  }
  *Top(0) = o;
  return 0;
}

// ---- Text ------------------------------------------------------------------------------------

namespace {

// The operands of a text operator, taken off the stack while the text is shown (glyph procedures
// and OtherSubrs find the stack as the document left it below them) and put back on failure.
struct Taken {
  PSObject o[6];
  int n, base;
  explicit Taken(int count) : n(count), base(PS_VStackCount - count) {
    for (int i = 0; i < n; i++) o[i] = PS_VStack[base + i];
    PS_restoredepth(base);
  }
  // Counted from the old top: 0 is the last operand pushed. For awidthshow, 0 is the string and 5
  // the first operand.
  const PSObject& operator[](int fromTop) const { return o[n - 1 - fromTop]; }
  float Num(int fromTop) const { return NumberOf(&o[n - 1 - fromTop]); }
  int Result(int e) {
    if (!e) return 0;
    e = ShowResult(e);
    // Cuts off whatever the glyph procedures left above base, so the operands return to their old
    // positions. On success the stack is not touched.
    PS_restoredepth(base);
    for (int i = 0; i < n; i++) PS_push(&o[i]);
    return e;
  }
};

}  // namespace

int Op_show(PSExecFrame*, const PSObject*) {
  Taken t(1);
  Show_NestedError = 0;
  return t.Result(PS_show(t[0].value.bytes, t[0].length, 1, nullptr, nullptr, 0));
}

int Op_glyphshow(PSExecFrame*, const PSObject*) {
  Taken t(1);
  Show_NestedError = 0;
  // With no text pointer, the second argument carries the glyph name instead of a length.
  return t.Result(PS_show(nullptr, t[0].value.u, 1, nullptr, nullptr, 0));
}

int Op_ashow(PSExecFrame*, const PSObject*) {
  Taken t(3);
  Show_NestedError = 0;
  return t.Result(PS_awidthshow(t[0].value.bytes, t[0].length, 0, 0, 0, t.Num(2), t.Num(1)));
}

int Op_widthshow(PSExecFrame*, const PSObject*) {
  Taken t(4);
  Show_NestedError = 0;
  // Operands 3 and 2 are the extra x and y for the one character code in operand 1; the zeros mean
  // no extra for the others.
  return t.Result(PS_awidthshow(t[0].value.bytes, t[0].length, t[1].value.i, t.Num(3), t.Num(2), 0, 0));
}

int Op_awidthshow(PSExecFrame*, const PSObject*) {
  Taken t(6);
  Show_NestedError = 0;
  return t.Result(PS_awidthshow(t[0].value.bytes, t[0].length, t[3].value.i, t.Num(5), t.Num(4), t.Num(2), t.Num(1)));
}

int Op_stringwidth(PSExecFrame*, const PSObject*) {
  Taken t(1);
  const int32_t count = GC.PathCount;
  // Measuring may move the current point and rewrite the last path element, so the element, the
  // count and the point are saved, then put back before an error is looked at. Restoring the count
  // alone would keep a changed last element.
  const PathElem last = count > 0 ? GC.Path[count - 1] : PathElem{};
  const float cp[2] = {GC.CurrentPoint[0], GC.CurrentPoint[1]};
  float wx = 0, wy = 0;
  Show_NestedError = 0;
  int e = PS_show(t[0].value.bytes, t[0].length, 0, &wx, &wy, 0);
  GC.PathCount = count;
  if (count > 0) GC.Path[count - 1] = last;
  GC.CurrentPoint[0] = cp[0], GC.CurrentPoint[1] = cp[1];
  if (e) return t.Result(e);
  PS_pushreal(wx);
  PS_pushreal(wy);
  return 0;
}

// proc string kshow
int Op_kshow(PSExecFrame* frame, const PSObject*) {
  SavedOperands ops(2);
  PSObject proc = *Top(1), s = *Top(0);
  PS_drop(2);
  for (int i = 0; i < s.length; i++) {
    // The procedure runs between characters, not before the first: for "abc" it is called with a b
    // and then with b c. That is why the characters are shown one at a time.
    if (i > 0) {
      PS_pushint(s.value.bytes[i - 1]);
      PS_pushint(s.value.bytes[i]);
      int r = PS_exec(proc.value.elements, proc.length, frame);
      // Negative because the error was raised inside the procedure; the operands are not put back
      // in this case.
      if (r) return -r;
    }
    Show_NestedError = 0;
  if (int e = PS_show(s.value.bytes + i, 1, 1, nullptr, nullptr, 0)) return ops.Fail(ShowResult(e), 2);
  }
  return 0;
}

// proc string cshow
int Op_cshow(PSExecFrame* frame, const PSObject*) {
  SavedOperands ops(2);
  PSObject proc = *Top(1), s = *Top(0);
  PS_drop(2);
  FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
  if (!rec) return ops.Fail(Err(PS_Errors.invalidfont), 2);
  auto measure = [&](const uint8_t* code, bool keepPoint, int* error) -> bool {
    float wx = 0, wy = 0;
    const int32_t count = GC.PathCount;
    const PathElem last = count > 0 ? GC.Path[count - 1] : PathElem{};
    const float cp[2] = {GC.CurrentPoint[0], GC.CurrentPoint[1]};
    Show_NestedError = 0;
    *error = ShowResult(PS_show(code, 1, 0, &wx, &wy, 0));
    if (!keepPoint) {
      // The path and point are restored after a failed measurement as well, so the procedure or
      // the error handler finds them as before.
      GC.PathCount = count;
      if (count > 0) GC.Path[count - 1] = last;
      GC.CurrentPoint[0] = cp[0], GC.CurrentPoint[1] = cp[1];
    } else if (!*error) {
      PS_moveto(wx, wy, 1);
    }
    if (*error) return false;
    PS_pushreal(wx);
    PS_pushreal(wy);
    return true;
  };
  if (rec->Kind == FONT_COMPOSITE) {
    PSDict* root = GC.Font;
    uint32_t font = 0;
    int32_t pos = 0;
    while (pos >= 0 && pos < s.length) {
      uint32_t code = 0;
      // Returns the position after the character it read, or a negative value that ends the loop.
      // As pos has moved on already, the continue lines below skip a character without a usable
      // descendant font.
      pos = Font_CompositeMap(rec, s.value.bytes, s.length, pos, &font, &code);
      if (pos < 0) break;
      const PSObject& enc = rec->Encoding;
      const PSObject& dep = rec->FDepVector;
      if (font >= enc.length || PS_type(&enc.value.elements[font]) != PS_INTEGER) continue;
      int e = enc.value.elements[font].value.i;
      if (e < 0 || e >= dep.length || PS_type(&dep.value.elements[e]) != PS_DICT) continue;
      if (PS_setfont(dep.value.elements[e].value.dict)) continue;
      // Lets the procedure see the composite font through rootfont while the descendant is the
      // current font.
      GC.RootFont = root;
      PS_pushint(static_cast<int>(code));
      uint8_t c8 = static_cast<uint8_t>(code);
      int error = 0;
      if (!measure(&c8, false, &error)) {
        if (root) PS_setfont(root);
        return ops.Fail(error, 2);
      }
      int r = PS_exec(proc.value.elements, proc.length, frame);
      // Comes before the test of r, so the composite font is current again even when the procedure
      // fails.
      if (root) PS_setfont(root);
      if (r) return -r;
    }
    return 0;
  }
  for (int i = 0; i < s.length; i++) {
    PS_pushint(s.value.bytes[i]);
    int error = 0;
    if (!measure(s.value.bytes + i, false, &error)) return ops.Fail(error, 2);
    int r = PS_exec(proc.value.elements, proc.length, frame);
    if (r) return -r;
  }
  return 0;
}

// string bool charpath
int Op_charpath(PSExecFrame*, const PSObject*) {
  // This and the font check come before Taken, so they can return with the operands still in
  // place.
  if (GC.PathCount < 1) return Err(PS_Errors.nocurrentpoint);
  PSDict* font = PS_currentfont();
  const PSObject* type = font ? Dict_Get(font, PS_FontKeys.FontType) : nullptr;
  if (!type || PS_type(type) != PS_INTEGER) return Err(PS_Errors.invalidfont);
  Taken t(2);
  Show_NestedError = 0;
  if (type->value.i == 3) {
    // Type 3 glyphs are procedures and have to be run to give a path; other types get theirs from
    // Font_GlyphPath. PathKeepDepth is a counter so that calls can nest, and it is lowered before
    // the error is handled.
    PathKeepDepth++;
    int e = PS_show(t[1].value.bytes, t[1].length, 1, nullptr, nullptr, 0);
    PathKeepDepth--;
    return t.Result(e);
  }
  return t.Result(Font_GlyphPath(font, nullptr, t[1].value.bytes, t[1].length));
}

int Op_cachestatus(PSExecFrame*, const PSObject*) {
  // Six fixed figures, not measurements; only the limit pushed after them can change, through
  // setcachelimit.
  for (int i = 0; i < 6; i++) PS_pushint(10);
  PS_pushint(CacheLimit);
  return 0;
}

int Op_setcachelimit(PSExecFrame*, const PSObject*) {
  CacheLimit = Top()->value.i;
  PS_drop(1);
  return 0;
}

namespace {

int SetWidth(int operands) {
  // The widths are the deepest two operands: Num(1) and Num(0) for setcharwidth, Num(5) and Num(4)
  // for setcachedevice, whose box lies above them.
  float wx = Num(operands - 1), wy = Num(operands - 2);
  if (operands == 6) Show_CacheDevice(Num(3), Num(2), Num(1), Num(0));
  // A width is a distance, so the translation in CTM[4] and CTM[5] is left out: under scale 2, a
  // wx of 5 gives 10 wherever the origin is.
  CharWidth[0] = wx * GC.CTM[0] + wy * GC.CTM[2];
  CharWidth[1] = wx * GC.CTM[1] + wy * GC.CTM[3];
  PS_drop(operands);
  // When only the width is wanted, the glyph procedure is stopped here, before it paints.
  // CharWidth must be set and the operands dropped by then, since nothing after this operator
  // runs.
  if (MeasureDepth > 0) return -ErrorId(PS_Errors.invalidexit);
  return 0;
}

}  // namespace

int Op_setcharwidth(PSExecFrame*, const PSObject*) { return SetWidth(2); }
int Op_setcachedevice(PSExecFrame*, const PSObject*) { return SetWidth(6); }
