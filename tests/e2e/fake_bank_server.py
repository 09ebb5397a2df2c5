#!/usr/bin/env python3
"""The bank's download server, faked on loopback for end-to-end tests.

Serves a folder over HTTPS on two free ports of 127.0.0.1: one with a
certificate of the test CA that the Wine prefix trusts, one with a
certificate nobody trusts. A leading path segment picks a behaviour:

  /nolength/P  200, body of P, no Content-Length (connection closes)
  /chunked/P   200, body of P in chunks
  /short/P     200, Content-Length 100 bytes larger than the body sent
  /missing/P   404 with a body and its Content-Length
  /slow/P      P after a delay of 0.5 s
  /trickle/P   200, P with its Content-Length, in 8 pieces 0.15 s apart
  /empty/P     200, empty body, no Content-Length
  /hang/P      no answer at all: the connection is held open
  /stall/P     200, Content-Length 1 MiB larger than P, 1 KiB of P, then
               nothing more on a connection held open
  /crawl/P     200, P with its Content-Length, a piece every second for
               40 s: slower than a document may take and longer than a
               download may go without a byte, yet always moving
  /P           the file P (404 with a body when it does not exist)

A third port, plain TCP, accepts every connection and never answers: a TLS
handshake to it hangs. Held connections are let go when the client hangs
up or the server ends.

Signatures: with --document-key and --document-cert, a request for P.p7s
where no file P.p7s exists but P does is answered with a fresh detached
signature of P by that key (as scripts/sign-document.sh makes it), unless a
file P.unsigned exists, which serves P without a signature (404). A file
P.p7s is served as it is: a test puts a wrong signature there. The leading
segments above apply to signatures as to any other path.

Every request is logged as "METHOD PATH" to the log file. The counts file
holds one line per path (query included), "REQUESTS ANSWERED SENT PATH":
requests received, answers finished (written out, or cut off by the client
hanging up) and body bytes written to the connection, rewritten after every
change: a test tells from it that a fetch asked once, a benchmark how much
went over the wire.
The server ends by itself after --lifetime seconds, or on SIGTERM/SIGINT.
"""
import argparse
import http.server
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

BEHAVIOURS = ("nolength", "chunked", "short", "missing", "slow", "empty", "trickle", "hang", "stall", "crawl")
HELD = 600  # seconds a hang holds its connection, longer than any client waits
PIECE = 64 * 1024  # bodies go out in pieces, so a client that hangs up is counted where it did
GONE = (BrokenPipeError, ConnectionResetError, ssl.SSLError)


class Counts:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.paths = {}  # path -> [requests, answered, sent]
        self.write()

    def add(self, path, requests=0, answered=0, sent=0):
        with self.lock:
            entry = self.paths.setdefault(path, [0, 0, 0])
            entry[0] += requests
            entry[1] += answered
            entry[2] += sent
            self.write()

    def write(self):
        with open(self.path + ".tmp", "w", encoding="utf-8") as f:
            for path, (requests, answered, sent) in self.paths.items():
                f.write(f"{requests} {answered} {sent} {path}\n")
        os.replace(self.path + ".tmp", self.path)


# The options of scripts/sign-document.sh: a detached CMS signature (DER) of
# the bytes as they are, over the document's digest itself, with the
# signer's certificate.
SIGN = ("cms", "-sign", "-binary", "-noattr", "-md", "sha256", "-outform", "DER")
SIGNING_FAILED = object()


def make_handler(root, log_path, log_lock, counts, document_signer):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def log_request_line(self):
            with log_lock, open(log_path, "a", encoding="utf-8") as log:
                log.write(f"{self.command} {self.path}\n")
            counts.add(self.path, requests=1)

        def write_body(self, body):
            """Writes `body`; returns how much of it went out before any hang-up."""
            sent = 0
            try:
                for start in range(0, len(body), PIECE):
                    piece = body[start:start + PIECE]
                    self.wfile.write(piece)
                    sent += len(piece)
                self.wfile.flush()
            except GONE:
                self.close_connection = True
            return sent

        def read_file(self, relative):
            path = os.path.realpath(os.path.join(root, relative.lstrip("/")))
            if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        def read_body(self, relative):
            """The file `relative`, or for P.p7s a signature of P made now."""
            body = self.read_file(relative)
            if body is not None or not relative.endswith(".p7s") or document_signer is None:
                return body
            document_path = relative[:-len(".p7s")]
            document = self.read_file(document_path)
            if document is None or self.read_file(document_path + ".unsigned") is not None:
                return None
            key, cert = document_signer
            made = subprocess.run(["openssl", *SIGN, "-signer", cert, "-inkey", key],
                                  input=document, capture_output=True, check=False)
            if made.returncode != 0 or not made.stdout:
                sys.stderr.write(f"signing {document_path} failed: {made.stderr.decode(errors='replace')}\n")
                return SIGNING_FAILED
            return made.stdout

        def send_plain(self, status, body, length=None, close=False):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            if length is not None:
                self.send_header("Content-Length", str(length))
            if close:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            return self.write_body(body)

        def do_GET(self):
            self.log_request_line()
            sent = 0
            try:
                sent = self.answer()
            finally:
                counts.add(self.path, answered=1, sent=sent)

        def send_paced(self, body, pieces, gap):
            """200 with the Content-Length, then `body` in `pieces` pieces, each
            after `gap` seconds; returns the bytes sent before any hang-up."""
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            sent = 0
            piece = max(1, -(-len(body) // pieces))
            try:
                for start in range(0, len(body), piece):
                    time.sleep(gap)
                    self.wfile.write(body[start:start + piece])
                    self.wfile.flush()
                    sent += len(body[start:start + piece])
            except GONE:
                self.close_connection = True
            return sent

        def hold(self):
            """Sends nothing more until the client hangs up (or HELD passes)."""
            self.close_connection = True
            self.connection.settimeout(HELD)
            try:
                while self.connection.recv(1):
                    pass
            except (OSError, ssl.SSLError):
                pass

        def answer(self):
            """Answers the request; returns the body bytes sent."""
            path = self.path.split("?", 1)[0]
            behaviour = None
            parts = path.lstrip("/").split("/", 1)
            if len(parts) == 2 and parts[0] in BEHAVIOURS:
                behaviour, path = parts[0], "/" + parts[1]
            if behaviour == "empty":
                return self.send_plain(200, b"", close=True)
            if behaviour == "missing":
                body = b"<html>not here</html>"
                return self.send_plain(404, body, len(body))
            if behaviour == "slow":
                time.sleep(0.5)
            if behaviour == "hang":
                self.hold()
                return 0
            body = self.read_body(path)
            if body is SIGNING_FAILED:
                failed = b"<html>the server could not sign</html>"
                return self.send_plain(500, failed, len(failed))
            if body is None:
                missing = b"<html>no such file</html>"
                return self.send_plain(404, missing, len(missing))
            if behaviour == "nolength":
                return self.send_plain(200, body, close=True)
            if behaviour == "short":
                return self.send_plain(200, body, len(body) + 100, close=True)
            if behaviour == "stall":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body) + (1 << 20)))
                self.end_headers()
                sent = self.write_body(body[:1024])
                self.hold()
                return sent
            if behaviour == "crawl":
                return self.send_paced(body, 40, 1)
            if behaviour == "trickle":
                return self.send_paced(body, 8, 0.15)
            if behaviour == "chunked":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                sent = 0
                try:
                    for start in range(0, len(body), 3000):
                        chunk = body[start:start + 3000]
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                        sent += len(chunk)
                    self.wfile.write(b"0\r\n\r\n")
                    self.wfile.flush()
                except GONE:
                    self.close_connection = True
                return sent
            return self.send_plain(200, body, len(body))

    return Handler


def serve(cert, key, handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def serve_silence():
    """A plain TCP port that takes every connection and never says a word."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept():
        while True:
            connection, _ = listener.accept()
            held.append(connection)

    threading.Thread(target=accept, daemon=True).start()
    return listener


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--untrusted-cert", required=True)
    parser.add_argument("--untrusted-key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--counts", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    parser.add_argument("--document-key", help="the document signing key (PEM) that signs P.p7s for P")
    parser.add_argument("--document-cert", help="its certificate (PEM)")
    args = parser.parse_args()
    if (args.document_key is None) != (args.document_cert is None):
        parser.error("--document-key and --document-cert go together")
    document_signer = (args.document_key, args.document_cert) if args.document_key else None

    lock = threading.Lock()
    handler = make_handler(args.root, args.log, lock, Counts(args.counts), document_signer)
    trusted = serve(args.cert, args.key, handler)
    untrusted = serve(args.untrusted_cert, args.untrusted_key, handler)
    silent = serve_silence()
    open(args.log, "a").close()
    with open(args.port_file + ".tmp", "w") as f:
        f.write(f"{trusted.server_address[1]} {untrusted.server_address[1]} {silent.getsockname()[1]}\n")
    os.replace(args.port_file + ".tmp", args.port_file)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait(args.lifetime)
    trusted.shutdown()
    untrusted.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
