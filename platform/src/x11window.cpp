/*
 * Looks up X11 windows by process, reads their titles, frame rectangles and owners, and sets an
 * owner, for windows that other programs may have made. The exported functions talk to the server
 * over a Connection opened for the single call, so only plain window ids pass between calls and an
 * id may be stale by the time it is used. A dead window then shows as a false, zero or empty
 * result, because X errors are swallowed while the connection is open.
 */
#include "platform/x11window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace platform {

namespace {

// Xlib's default handler ends the process on an error such as BadWindow, and a window can vanish
// between being listed and being queried. With this one, the failed call just returns its failure
// value.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// One connection for one call, with X errors swallowed while it is open.
class Connection {
 public:
  Connection() : display_(XOpenDisplay(nullptr)) {
    if (display_) previous_ = XSetErrorHandler(IgnoreErrors);
  }
  ~Connection() {
    if (!display_) return;
    // Requests without a reply sit in Xlib's buffer, so their errors arrive late. The round trip
    // brings them in while IgnoreErrors is still installed.
    XSync(display_, False);
    XSetErrorHandler(previous_);
    XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* Get() const { return display_; }

 private:
  Display* display_;
  // The error handler belongs to the whole process, not to one display, so nested connections must
  // close in reverse order of opening to bring the first handler back.
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

bool WindowPid(Display* d, Window w, Atom pidAtom, long& pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A missing property also gives Success, with type None and no items, so type, format and count
  // decide. pid is written only when all of them fit.
  bool ok = XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            type == XA_CARDINAL && format == 32 && count == 1 && data;
  if (ok) pid = *reinterpret_cast<long*>(data);  // 32-bit items come as longs
  if (data) XFree(data);
  return ok;
}

std::vector<Window> Children(Display* d, Window w) {
  Window root = 0, parent = 0, *list = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, w, &root, &parent, &list, &n) && list) out.assign(list, list + n);
  if (list) XFree(list);
  return out;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

}  // namespace

bool X11_DisplayAvailable() {
  Connection c;
  return c.Get() != nullptr;
}

std::vector<uint64_t> X11_TopLevelsOfProcess(int pid, bool viewableOnly) {
  std::vector<uint64_t> found;
  Connection c;
  Display* d = c.Get();
  if (!d || pid <= 0) return found;
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  for (Window top : Children(d, DefaultRootWindow(d))) {
    // A window manager's frame holds the client one level down.
    std::vector<Window> candidates = {top};
    long p = 0;
    // Children are tried only when the top window carries no pid. A top window with another
    // process's pid therefore ends the search of that branch.
    if (!WindowPid(d, top, pidAtom, p))
      for (Window inner : Children(d, top)) candidates.push_back(inner);
    for (Window w : candidates) {
      if (!WindowPid(d, w, pidAtom, p) || p != pid) continue;
      if (viewableOnly && !Viewable(d, w)) continue;
      found.push_back(static_cast<uint64_t>(w));
    }
  }
  return found;
}

uint64_t X11_WindowOfSuiteId(uint64_t id) {
  // The bound keeps the cast to int positive: 0x80000000 would become a negative pid.
  if (id == 0 || id > 0x7fffffff) return 0;
  std::vector<uint64_t> shown = X11_TopLevelsOfProcess(static_cast<int>(id), true);
  if (!shown.empty()) return shown.front();
  std::vector<uint64_t> all = X11_TopLevelsOfProcess(static_cast<int>(id), false);
  return all.empty() ? 0 : all.front();
}

std::string X11_WindowTitle(uint64_t window) {
  Connection c;
  Display* d = c.Get();
  if (!d || !window) return std::string();
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  Atom name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  // The length counts 32-bit units, so at most 16384 bytes of title are read. A property of
  // another type yields no items and leads to the XFetchName fallback.
  if (XGetWindowProperty(d, window, name, 0, 4096, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data && format == 8)
    title.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  if (!title.empty()) return title;
  char* plain = nullptr;
  if (XFetchName(d, window, &plain) && plain) title = plain;
  if (plain) XFree(plain);
  return title;
}

bool X11_WindowRect(uint64_t window, X11Rect& rect) {
  Connection c;
  Display* d = c.Get();
  XWindowAttributes a;
  if (!d || !window || !XGetWindowAttributes(d, window, &a)) return false;
  // Below a reparenting window manager the frame is what the user sees.
  Window shown = window;
  // For a client inside a frame inside the root, the first pass moves shown to the frame and the
  // second stops there, as its parent is the root.
  for (;;) {
    Window root = 0, parent = 0, *list = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, shown, &root, &parent, &list, &n)) break;
    if (list) XFree(list);
    if (!parent || parent == root) break;
    shown = parent;
  }
  if (!XGetWindowAttributes(d, shown, &a)) return false;
  int x = 0, y = 0;
  Window child = 0;
  // The x and y in the attributes are relative to the parent, so the window's origin is translated
  // to root coordinates instead.
  if (!XTranslateCoordinates(d, shown, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return false;
  rect = X11Rect{x, y, a.width, a.height};
  return true;
}

bool X11_SetTransientFor(uint64_t window, uint64_t owner) {
  Connection c;
  Display* d = c.Get();
  if (!d || !window || !owner) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a) || !XGetWindowAttributes(d, owner, &a)) return false;
  XSetTransientForHint(d, window, owner);
  // The set request has no reply, so the hint is read back to learn whether the server took it.
  XSync(d, False);
  Window back = 0;
  return XGetTransientForHint(d, window, &back) && back == owner;
}

uint64_t X11_TransientFor(uint64_t window) {
  Connection c;
  Display* d = c.Get();
  Window owner = 0;
  if (!d || !window || !XGetTransientForHint(d, window, &owner)) return 0;
  return owner;
}

}  // namespace platform
