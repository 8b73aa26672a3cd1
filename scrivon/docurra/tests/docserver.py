#!/usr/bin/env python3
"""A document server on 127.0.0.1 for the download tests; prints its port, then serves:
/ok/NAME        200 with a small PDF (NAME ending .txt: a text)
/redir/NAME     302 to /ok/NAME
/loop/NAME      302 to itself
/far/NAME       a chain of 6 redirects to /ok/NAME
/ftp/NAME       302 to an ftp:// address
/missing/NAME   404 with an HTML page
/cut/NAME       200 announcing 5000 bytes, sending 100, then closing
/bad/NAME       200 with bytes that are no PDF
/slow/NAME      200 with a PDF of 2000 bytes: the first 1000, a pause of 1.5 s, the rest
"""
import http.server
import sys
import time

PDF = b"%PDF-1.4\n1 0 obj << >> endobj\nstartxref\n0\n%%EOF\n"


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("/", 2)
        kind, name = (parts[1], parts[2]) if len(parts) == 3 else ("", "")
        if kind == "ok":
            self.send(200, b"plain text\n" if name.endswith(".txt") else PDF)
        elif kind == "redir":
            self.send(302, b"", [("Location", "/ok/" + name)])
        elif kind == "loop":
            self.send(302, b"", [("Location", self.path)])
        elif kind == "far":
            n = int(self.headers.get("X-Hop", "0"))
            hop = name.split("/", 1)
            if hop[0].isdigit() and int(hop[0]) < 6:
                self.send(302, b"", [("Location", "/far/%d/%s" % (int(hop[0]) + 1, hop[1]))])
            elif hop[0].isdigit():
                self.send(302, b"", [("Location", "/ok/" + hop[1])])
            else:
                self.send(302, b"", [("Location", "/far/1/" + name)])
        elif kind == "ftp":
            self.send(302, b"", [("Location", "ftp://127.0.0.1/" + name)])
        elif kind == "missing":
            self.send(404, b"<html><body>Not Found</body></html>")
        elif kind == "cut":
            self.send_response(200)
            self.send_header("Content-Length", "5000")
            self.end_headers()
            self.wfile.write(PDF + b"x" * 60)
            self.wfile.flush()
            self.close_connection = True
        elif kind == "slow":
            body = PDF[:9] + b"%" + b"x" * (2000 - len(PDF) - 2) + b"\n" + PDF[9:]
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body[:1000])
                self.wfile.flush()
                time.sleep(1.5)
                self.wfile.write(body[1000:])
            except OSError:
                pass  # the client stopped
        elif kind == "bad":
            self.send(200, b"this is no PDF")
        else:
            self.send(404, b"")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
