// Virtual fonts (VF and OVF): the font table, the character packets and their widths.
#include <cstring>
#include <string>
#include <vector>

#include "dvi/dvifont.h"
#include "dvifile/dviformat.h"
#include "metricfile.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"

namespace {

// The largest virtual font read into memory.
constexpr size_t kVFLimit = 64u << 20;

// Frees the packets but not the table, which its caller frees. Unused slots must be null.
void FreePacketTable(uint8_t** table) {
  if (!table) return;
  for (int i = 0; i < 256; i++)
    if (table[i]) xfree(table[i], "VF packet");
}

// Null text means that all is well so far; Load_VF tests it before each stage. It points at string
// literals and is not owned.
struct Failure {
  const char* text = nullptr;
};

// Stores width and packet of one code; false (with the failure text) when storage is missing.
bool StorePacket(AppFont* font, uint32_t code, uint32_t width, const uint8_t* bytes, uint32_t length,
                 const char* path, Failure& failure) {
  // Codes up to 255 go into the font's flat tables. Higher ones go through 256-entry super tables
  // indexed by the high byte, whose planes are made when first needed.
  uint32_t* widths = font->widths;
  uint8_t** packets = font->vf_packets;
  if (code > 255) {
    if (!font->width_super) {
      PS_message("Unicode font ", path);
      font->width_super = static_cast<uint32_t**>(xmalloc(256 * sizeof(uint32_t*), "VF width supervector"));
      if (!font->width_super) return failure.text = "Can't allocate width supervector", false;
      // Plane 0 is the flat table itself, not a copy, so codes below 256 are found either way.
      // AppFont_FreeMetrics must therefore skip plane 0.
      font->width_super[0] = font->widths;
    }
    if (!font->vf_super) {
      font->vf_super = static_cast<uint8_t***>(xmalloc(256 * sizeof(uint8_t**), "VF code superindex"));
      if (!font->vf_super) return failure.text = "Can't allocate vf code superindex", false;
      font->vf_super[0] = font->vf_packets;
    }
    // Code 0x1234 goes to plane 0x12, slot 0x34. The caller has bounded the code, which keeps the
    // plane below 256.
    uint32_t plane = code >> 8;
    if (!font->width_super[plane]) {
      font->width_super[plane] = static_cast<uint32_t*>(xmalloc(256 * sizeof(uint32_t), "VF width slot"));
      // Tables made before a failure stay attached to the font, where Load_VF's cleanup finds
      // them.
      if (!font->width_super[plane]) return failure.text = "Can't allocate width slotvector", false;
    }
    if (!font->vf_super[plane]) {
      font->vf_super[plane] = static_cast<uint8_t**>(xmalloc(256 * sizeof(uint8_t*), "VF code slot"));
      if (!font->vf_super[plane]) return failure.text = "Can't allocate vf code slot index", false;
    }
    widths = font->width_super[plane];
    packets = font->vf_super[plane];
  }
  uint8_t* packet = static_cast<uint8_t*>(xmalloc(length + 2, "VF packet"));
  if (!packet) return failure.text = "Not enought memory for VFcode", false;
  // A packet starts with its length in two bytes, high byte first: 300 is stored as 1, 44. An
  // empty packet still gets these two bytes, so its slot is not null.
  packet[0] = static_cast<uint8_t>(length >> 8);
  packet[1] = static_cast<uint8_t>(length);
  if (length) memcpy(packet + 2, bytes, length);
  uint32_t slot = code & 255;
  if (packets[slot]) xfree(packets[slot], "VF packet");  // a repeated code: the last one holds
  packets[slot] = packet;
  widths[slot] = width;
  return true;
}

}  // namespace

// Frees every table a record owns (used when a load fails and when tests clear the pool).
void AppFont_FreeMetrics(AppFont* font) {
  if (font->ligatures) xfree(font->ligatures, "TFM ligatures");
  font->ligatures = nullptr;
  // Cleared so that the ligatures are looked for again after a new load.
  font->ligatures_read = 0;
  if (font->vf_super) {
    // Plane 0 belongs to vf_packets and is freed with it below; starting at 0 would free it twice.
    for (int i = 1; i < 256; i++) {
      if (font->vf_super[i]) {
        FreePacketTable(font->vf_super[i]);
        xfree(font->vf_super[i], "VF code slot");
      }
    }
    xfree(font->vf_super, "VF code superindex");
    font->vf_super = nullptr;
  }
  if (font->width_super) {
    // As above, plane 0 is font->widths, freed last.
    for (int i = 1; i < 256; i++)
      if (font->width_super[i]) xfree(font->width_super[i], "VF width slot");
    xfree(font->width_super, "VF width supervector");
    font->width_super = nullptr;
  }
  if (font->vf_packets) {
    FreePacketTable(font->vf_packets);
    xfree(font->vf_packets, "VF packets");
    font->vf_packets = nullptr;
  }
  // Only the array goes; the fonts it refers to are records from APP_RegisterFont and are not
  // freed here.
  if (font->vf_fonts) {
    xfree(font->vf_fonts, "VF fonts");
    font->vf_fonts = nullptr;
  }
  // The default vector is shared, so only the font's own widths are freed.
  if (font->widths && font->widths != AppFont_DefaultWidths) xfree(font->widths, "TFM widths");
  font->widths = nullptr;
}

// Returns 1 with the tables filled, or 0. An unreadable file leaves the font untouched; a later
// failure frees all its metrics, including characters already stored.
int Load_VF(AppFont* font, const char* path) {
  std::vector<uint8_t> bytes;
  if (!dvi::ReadFontFile(path, bytes, kVFLimit)) {
    PS_message("ERROR: Can't open VF file: ", path);
    return 0;
  }
  PS_message("Loading VF file: ", path);
  Failure failure;
  dvi::ByteCursor in{bytes.data(), bytes.size()};

  // The widths come first: a virtual font that names itself, directly or through others, then
  // finds a record with widths and is not loaded again.
  font->widths = static_cast<uint32_t*>(xmalloc(256 * sizeof(uint32_t), "TFM widths"));
  if (!font->widths) {
    failure.text = "Not enought memory for with vector";
  } else if (!(font->vf_fonts = static_cast<VFFontEntry*>(xmalloc(VF_FONT_COUNT * sizeof(VFFontEntry), "VF fonts")))) {
    failure.text = "Not enought memory for VF struct";
  } else if (!(font->vf_packets = static_cast<uint8_t**>(xmalloc(256 * sizeof(uint8_t*), "VF packets")))) {
    failure.text = "Not enought memory for VFcode";
  }

  std::string message;  // a failure text made here
  if (!failure.text) {
    if (in.Unsigned(1) != DVI_OP_PRE) {
      failure.text = "expected pre";
    } else if (in.Unsigned(1) != VF_ID) {
      failure.text = "wrong id byte";
    } else {
      in.Skip(in.Unsigned(1));
      font->checksum = in.Unsigned(4);
      // The file holds the size with 20 fraction bits, and the shift leaves 16: 10 points,
      // 10485760 in the file, become 655360.
      font->designsize = (in.Unsigned(4) >> 4) & 0x0FFFFFFF;
      if (in.bad) failure.text = "missing postamble";
    }
  }
  // Font definitions.
  uint32_t op = failure.text ? 0 : in.Unsigned(1);
  // Definitions are read only before the first packet. One that comes later ends the packet loop
  // and is reported as a missing postamble.
  while (!failure.text && op >= DVI_OP_FNT_DEF1 && op <= DVI_OP_FNT_DEF4) {
    uint32_t number = in.Unsigned(DVI_ParameterBytes(static_cast<int>(op)));
    uint32_t c = in.Unsigned(4), s = in.Unsigned(4), d = in.Unsigned(4);
    uint32_t a = in.Unsigned(1), l = in.Unsigned(1);
    if (in.bad) {
      failure.text = "missing postamble";
      break;
    }
    // The number is used directly as an index into vf_fonts, so it is checked before anything is
    // stored.
    if (number > 127) {
      failure.text = "Font number out of range";
      break;
    }
    // The area and the name are read as one string of at most 63 bytes. Each length is a single
    // byte, so the sum cannot overflow.
    if (a + l >= 64) {
      failure.text = "! Too long font name";
      break;
    }
    if (in.Left() < a + l) {
      failure.text = "missing postamble";
      break;
    }
    std::string name(reinterpret_cast<const char*>(in.data + in.at), a + l);
    in.Skip(a + l);
    AppFont* sub = APP_RegisterFont(name.c_str(), c, (d >> 4) & 0x0FFFFFFF, 0);
    // One missing font gives up the whole virtual font, and the 0 returned tells the caller so.
    if (!sub) {
      PS_message("ERROR: I Can't find font refered from Virtual font: ", name.c_str());
      failure.text = "I will assume this virtual font as real font";
      break;
    }
    // The scale loses four fraction bits like the design size: 1.0, 1048576 in the file, becomes
    // 65536.
    font->vf_fonts[number].scale = (s >> 4) & 0x0FFFFFFF;
    font->vf_fonts[number].font = sub;
    op = in.Unsigned(1);
  }
  if (!failure.text && op > DVI_OP_FNT_DEF4 && op != DVI_OP_POST) failure.text = "unexpected command in preamble";
  // Character packets.
  while (!failure.text && op < DVI_OP_FNT_DEF1) {
    uint32_t length, code;
    int32_t width;
    if (op == DVI_OP_XXX4) {  // a long packet
      int32_t pl = in.Signed(4);
      code = in.Unsigned(4);
      width = in.Signed(4);
      if (in.bad) {
        failure.text = "missing postamble";
        break;
      }
      if (pl < 0) {
        failure.text = "negative length packet";
        break;
      }
      length = static_cast<uint32_t>(pl);
    } else {
      length = op;
      code = in.Unsigned(1);
      width = in.Signed(3);
    }
    // These checks come before StorePacket because it relies on them: the code selects a plane,
    // the length must fit its two-byte header, and the bytes are copied straight from the file's
    // buffer.
    if (in.bad) {
      failure.text = "missing postamble";
    } else if (code > VF_MAX_CODE) {
      failure.text = "character code above 65535";
    } else if (length > VF_MAX_PACKET) {
      failure.text = "packet longer than 65535 bytes";
    } else if (length > in.Left()) {
      failure.text = "packet runs past the end of the file";
    } else {
      // A width of 0 is stored as 1, as Load_TFM does. Others drop four fraction bits, so 524288,
      // half the design size, becomes 32768.
      uint32_t stored = width == 0 ? 1 : static_cast<uint32_t>(width >> 4);
      // If storage fails, op stays as it was, but the failure text ends the loop.
      if (StorePacket(font, code, stored, in.data + in.at, length, path, failure)) {
        in.Skip(length);
        op = in.Unsigned(1);
      }
    }
  }
  // The packets must end at the postamble's opcode, 248; what follows it is not read.
  if (!failure.text && (in.bad || op != 248)) failure.text = "missing postamble";
  if (!failure.text) return 1;

  PS_message("ERROR in VF file: ", failure.text);
  // Widths, packets and fonts go; a record that points at the default vector keeps nothing.
  AppFont_FreeMetrics(font);
  return 0;
}
