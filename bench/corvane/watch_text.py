# watch_text.py DISPLAY MODE X0,Y0,X1,Y1 -- COMMAND...: starts COMMAND and prints the milliseconds
# until the screen region (the start of the first lines in the editor's text area, below menus,
# toolbars and tab bars) shows what MODE asks for; 20000 when it does not within 20 s.  The
# started process's id is appended to the file named by WATCH_PIDS when that is set.
#   ink     at least 400 dark pixels there and at least half of it light (the first lines of a
#           file painted; the bare screen of the X server is all dark)
#   change  the area differs from how it was when COMMAND started (another file's page painted)
import os, subprocess, sys, time
from PIL import ImageGrab

display, mode = sys.argv[1], sys.argv[2]
command = sys.argv[sys.argv.index('--') + 1:]
region = tuple(int(v) for v in sys.argv[3].split(','))
grab = lambda: ImageGrab.grab(bbox=region, xdisplay=display).convert('L')
before = grab().tobytes()
if mode == 'ink':
    def done():
        pixels = grab().tobytes()
        dark = sum(1 for v in pixels if v < 96)
        return dark >= 400 and len(pixels) - dark >= len(pixels) // 2
else:
    done = lambda: grab().tobytes() != before
start = time.monotonic()
child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
if os.environ.get('WATCH_PIDS'):
    with open(os.environ['WATCH_PIDS'], 'a') as f:
        f.write('%d\n' % child.pid)
while time.monotonic() - start < 20:
    if done():
        break
    time.sleep(0.002)
print(int((time.monotonic() - start) * 1000))
