// The cancel clock: a plain thread ticks every 50 ms while the GUI thread is inside the engine;
// after a second of counted time without progress the popup shows at the bottom right of the
// frame's client area, blinking, and a click on it asks the engine to stop.
//
// The thread shares TeX_Busy, TeX_Busy_Time and TeX_StateText with the GUI thread (atomics, no
// lock); a lost update costs one tick.  It draws nothing itself: the popup's implementation passes
// what it asks to its GUI (see CancelPopupOps).
#include <atomic>
#include <chrono>
#include <thread>

#include "Parvex.h"
#include "texview/texrun.h"

namespace {

// The thread is detached (it lives to the process's end); g_running says it still ticks.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};
bool g_started = false;

void Log(const char* text) { TeX_Log("", text, text[0] == 'E' ? 5 : 1); }

}  // namespace

void Cancel_Tick(CancelState& state, const CancelPopupOps& ops) {
  if (!TeX_Busy.load()) {
    if (state.shown && ops.Hide) ops.Hide();
    state.shown = false;
    return;
  }
  // A long library operation (a download, a font generator) stops the clock.
  if (!TeX_StateText.load()) TeX_Busy_Time += CANCEL_TICK_MS;
  int time = TeX_Busy_Time.load();
  if (time < CANCEL_AFTER_MS) return;
  int fx, fy, fw, fh;
  if (!ops.FrameClientRect || !ops.FrameClientRect(&fx, &fy, &fw, &fh)) {
    Log("ERROR: WM_TIMER ....Main_window == NULL");
    return;
  }
  int x = fx + fw - CANCEL_WIDTH, y = fy + fh - CANCEL_HEIGHT;
  if (!state.shown || state.x != x || state.y != y || state.w != CANCEL_WIDTH || state.h != CANCEL_HEIGHT) {
    Log("INFO: WM_TIMER ....Adjust Window Pos");
    if (ops.Show) ops.Show(x, y, CANCEL_WIDTH, CANCEL_HEIGHT);
    state = {true, state.blink, x, y, CANCEL_WIDTH, CANCEL_HEIGHT};
  }
  int blink = (time / CANCEL_BLINK_MS) % 2;
  if (blink != state.blink) {
    state.blink = blink;
    if (ops.Blink) ops.Blink(blink);
  }
}

void Cancel_Click() {
  TeX_Log("CancelWindow: ", "LBUTTON Down", 1);
  texengine::SetTeXInterrupt(1);
}

bool Start_Cancel_Thread(const CancelPopupOps& ops) {
  if (g_started) return true;
  g_stop = false;
  g_running = true;
  try {
    std::thread([ops] {
      CancelState state{};
      auto next = std::chrono::steady_clock::now();
      while (!g_stop.load()) {
        next += std::chrono::milliseconds(CANCEL_TICK_MS);
        std::this_thread::sleep_until(next);
        Cancel_Tick(state, ops);
      }
      g_running = false;
    }).detach();
  } catch (...) {
    g_running = false;
    TeX_Log("", "ERROR: Can't create Cancel handling thread.", 5);
    return false;
  }
  g_started = true;
  return true;
}

void Stop_Cancel_Thread() {
  if (!g_started) return;
  g_stop = true;
  while (g_running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  g_started = false;
}
