// The "html:" specials a click on the page follows: an anchor's attributes read and the action
// chosen.  What a document's link may start is kept narrow here: a "do" value goes to the script's
// "CallEditor" procedure only (a value beginning with '-' would be a command line and is refused),
// an "href" other than "#label" goes to the script's "HyperShell" only, nothing runs directly.
#pragma once

#include <string>

enum HyperAction {
  HYPER_NONE = 0,       // not an "html:" anchor special
  HYPER_CALL_EDITOR,    // "do" value: run "CallEditor" with it
  HYPER_REFUSED,        // "do" value beginning with '-': refused (logged)
  HYPER_GOTO_LABEL,     // "href" "#label": jump to the label (value without '#')
  HYPER_SHELL,          // other "href": run "HyperShell" with it
  HYPER_BOOKMARK,       // "name" alone: run "$DefineBookMark" with it
  HYPER_NO_ADDRESS,     // an attribute without a value ("Loss address/name for hyperkey:")
};

struct HyperAnchor {
  HyperAction action = HYPER_NONE;
  std::string attribute;  // the attribute that decided
  std::string value;
};

// Reads a special's text: it must begin with "html:" (case ignored) and the text after its first
// six characters with 'A' or 'a'; a final '>' is cut.  "href" and "do" end the scan with their
// value, "name" takes its value and the scan goes on, any other attribute ends it.  At most 4096
// bytes of the text are read.
HyperAnchor Parse_HyperAnchor(const char* special);
