// Anchors of "html:" specials.
#include "texview/hyperspecial.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "dvi/dvidraw.h"

namespace {
// Bounds the scan for the terminating zero; a longer special is cut here.
constexpr size_t SPECIAL_ROOM = 4096;
}

// The first href or do decides the result and ends the scan: an href value of "#sec1" gives
// HYPER_GOTO_LABEL with "sec1".
HyperAnchor Parse_HyperAnchor(const char* special) {
  HyperAnchor out;
  if (!special || strncasecmp(special, "html:", 5) != 0) return out;
  const size_t n = strnlen(special, SPECIAL_ROOM);
  // The length test comes first so that index 6, the tag's letter, exists.
  if (n < 7 || (special[6] != 'A' && special[6] != 'a')) return out;
  std::vector<char> text(special + 6, special + n);
  if (!text.empty() && text.back() == '>') text.pop_back();
  text.push_back(0);
  // The tag's letter, then its attributes.
  char* p = text.data() + 1;
  std::string nameValue;
  bool haveName = false;
  char *name = nullptr, *value = nullptr;
  std::string last;
  while ((p = Next_Special_Attr(p, &name, &value))) {
    last = name ? name : "";
    if (strcasecmp(last.c_str(), "href") == 0 || strcasecmp(last.c_str(), "do") == 0) {
      out.attribute = last;
      if (!value) {
        out.action = HYPER_NO_ADDRESS;
        return out;
      }
      out.value = value;
      if (strcasecmp(last.c_str(), "do") == 0) {
        // An empty value reads as a zero byte here, so it is neither refused nor taken as a label.
        out.action = out.value[0] == '-' ? HYPER_REFUSED : HYPER_CALL_EDITOR;
      } else if (out.value[0] == '#') {
        out.action = HYPER_GOTO_LABEL;
        out.value.erase(0, 1);
      } else {
        out.action = HYPER_SHELL;
      }
      return out;
    }
    // A name is only remembered, since an href or do after it takes precedence.
    if (strcasecmp(last.c_str(), "name") == 0) {
      if (value) {
        nameValue = value;
        haveName = true;
      }
      continue;
    }
    // Any other attribute stops the scan, but a name already read still makes a bookmark.
    break;
  }
  if (haveName) {
    out.action = HYPER_BOOKMARK;
    out.attribute = "name";
    out.value = nameValue;
    return out;
  }
  out.action = HYPER_NO_ADDRESS;
  out.attribute = last;
  return out;
}
