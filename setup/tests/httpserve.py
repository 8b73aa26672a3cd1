#!/usr/bin/env python3
"""A loopback HTTP server for the tests: serves FOLDER on 127.0.0.1 at a free port, writes the
port into PORTFILE once it listens, and answers until it is killed or its standard input ends.
A path below "/hang/" is never answered (for interrupting a download).

  httpserve.py FOLDER PORTFILE
"""
import functools
import http.server
import os
import sys
import threading
import time


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith('/hang/'):
            time.sleep(60)
            return
        super().do_GET()


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    with open(port_file + '.tmp', 'w') as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + '.tmp', port_file)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


main()
