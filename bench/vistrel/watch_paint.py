# watch_paint.py DISPLAY -- COMMAND...: starts COMMAND on the virtual X server DISPLAY and prints
# the milliseconds until its window is painted: the time of the screen's last change before it has
# stayed the same for a second (10000 when nothing changed within 10 s).  The program is ended
# afterwards.  The same rule serves every program, so that one's menus, status bar and panes count
# as the other's.
import subprocess, sys, time

from PIL import ImageGrab

display = sys.argv[1]
command = sys.argv[sys.argv.index('--') + 1:]
grab = lambda: ImageGrab.grab(xdisplay=display).tobytes()
before = grab()
start = time.monotonic()
child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
last, last_change = before, None
while time.monotonic() - start < 10:
    now = grab()
    t = time.monotonic()
    if now != last:
        last, last_change = now, t
    elif last_change is not None and t - last_change > 1.0:
        break
    time.sleep(0.002)
child.terminate()
try:
    child.wait(5)
except subprocess.TimeoutExpired:
    child.kill()
print(int(((last_change or start + 10) - start) * 1000))
