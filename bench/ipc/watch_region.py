# watch_region.py DISPLAY -- COMMAND...: starts COMMAND and prints the milliseconds until the
# upper part of the screen (where a running editor's tab bar is) changes; 10000 when it does not
# within 10 s.
# watch_region.py --file PATH -- COMMAND...: the same until PATH exists.
import os, subprocess, sys, time

command = sys.argv[sys.argv.index('--') + 1:]
if sys.argv[1] == '--file':
    path = sys.argv[2]
    changed = lambda: os.path.exists(path)
else:
    from PIL import ImageGrab
    display = sys.argv[1]
    region = (0, 0, 1920, 200)
    before = ImageGrab.grab(bbox=region, xdisplay=display).tobytes()
    changed = lambda: ImageGrab.grab(bbox=region, xdisplay=display).tobytes() != before
start = time.monotonic()
subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while time.monotonic() - start < 10:
    if changed():
        break
    time.sleep(0.002)
print(int((time.monotonic() - start) * 1000))
