# watch_region.py DISPLAY -- COMMAND...: starts COMMAND and prints the milliseconds until the
# upper part of the screen (where a running editor's tab bar is) changes; 10000 when it does not
# within 10 s.
import subprocess, sys, time
from PIL import ImageGrab

display = sys.argv[1]
command = sys.argv[sys.argv.index('--') + 1:]
region = (0, 0, 1920, 200)
before = ImageGrab.grab(bbox=region, xdisplay=display).tobytes()
start = time.monotonic()
subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while time.monotonic() - start < 10:
    if ImageGrab.grab(bbox=region, xdisplay=display).tobytes() != before:
        break
    time.sleep(0.002)
print(int((time.monotonic() - start) * 1000))
