#!/usr/bin/env python3
"""A loopback HTTP server for the tests: serves FOLDER on 127.0.0.1 at a free port, writes the
port into PORTFILE once it listens, and answers until it is killed or its standard input ends.
A path below "/hang/" is never answered (for interrupting a download); "/redirect/N/PATH"
answers 302 to "/redirect/N-1/PATH", and "/redirect/0/PATH" to "/PATH".  With CERT and KEY the
server speaks https.

  httpserve.py FOLDER PORTFILE [CERT KEY]
"""
import functools
import http.server
import os
import ssl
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
        if self.path.startswith('/redirect/'):
            count, _, rest = self.path[len('/redirect/'):].partition('/')
            n = int(count)
            target = '/redirect/%d/%s' % (n - 1, rest) if n > 0 else '/' + rest
            self.send_response(302)
            self.send_header('Location', target)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        super().do_GET()


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + '.tmp', 'w') as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + '.tmp', port_file)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


main()
