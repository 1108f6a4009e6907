#!/usr/bin/env python3
"""A local stand-in for the model hub over HTTPS, for tests and for developers without internet.

Serves the model folders under ROOT (ROOT/<owner>/<name>/<files>) at one revision through the hub's
routes:
  GET /api/models/<owner>/<name>/revision/<ref>   the revision's file list with sizes and SHA-256
  GET /<owner>/<name>/resolve/<revision>/<path>   a file, with byte ranges ("Range: bytes=N-")

A certificate authority and a server certificate for 127.0.0.1 and localhost are made at start; the
CA is written to STATE-DIR/ca.pem. When ready the hub prints one JSON line to standard output:
{"port": ..., "ca": ..., "base": "https://127.0.0.1:<port>"} and serves until it is ended.

Fault switches (file requests only; --faults K applies them to the first K file requests):
  --drop-after N       close the connection after N body bytes
  --status CODE        answer CODE (429, 500, ...) with an empty body; --retry-after VALUE adds the header
  --ignore-range       answer 200 with the whole file even when a range is asked
  --wrong-byte OFFSET  serve the file with the byte at OFFSET changed
  --throttle BYTES     send at most about BYTES a second (so that a test can stop a transfer midway)
  --no-length          send the body without Content-Length, ended by closing the connection
  --redirect https|http  redirect the download to the hub's content route over that scheme, as the hub
                       redirects to its content servers (http is a redirect no client may follow)
--log FILE writes one JSON line per request: method, path, range header.

  local-hub.py --root DIR [--revision REV] [--state-dir DIR] [--port 0] [switches]
"""

import argparse
import datetime
import hashlib
import http.server
import ipaddress
import json
import os
import pathlib
import socket
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

DEFAULT_REVISION = "3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a"
PIECE = 1024 * 1024


def make_certificates(folder):
    """A fresh CA and a server certificate it signs; answers the paths of ca.pem, server.pem, server.key."""
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "PLOVEN local hub test CA")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name).public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(minutes=5)).not_valid_after(now + datetime.timedelta(days=2))
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                       data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                       crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
          .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()), critical=False)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    server = (x509.CertificateBuilder()
              .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
              .issuer_name(ca_name).public_key(key.public_key()).serial_number(x509.random_serial_number())
              .not_valid_before(now - datetime.timedelta(minutes=5)).not_valid_after(now + datetime.timedelta(days=2))
              .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                          x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                             critical=False)
              .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
              .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
              .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
              .sign(ca_key, hashes.SHA256()))
    paths = {name: folder / name for name in ("ca.pem", "server.pem", "server.key")}
    paths["ca.pem"].write_bytes(ca.public_bytes(serialization.Encoding.PEM))
    paths["server.pem"].write_bytes(server.public_bytes(serialization.Encoding.PEM))
    paths["server.key"].write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                                      serialization.PrivateFormat.PKCS8,
                                                      serialization.NoEncryption()))
    os.chmod(paths["server.key"], 0o600)
    return paths


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        while piece := stream.read(PIECE):
            digest.update(piece)
    return digest.hexdigest()


class Faults:
    def __init__(self, options):
        self.options = options
        self.remaining = options.faults
        self.lock = threading.Lock()

    def take(self):
        """Whether the faults apply to this file request."""
        with self.lock:
            if self.remaining is None:
                return True
            if self.remaining > 0:
                self.remaining -= 1
                return True
            return False


def make_handler(options, faults, log):
    root = pathlib.Path(options.root).resolve()

    class Hub(http.server.BaseHTTPRequestHandler):
        server_version = "PLOVENLocalHub/1"

        def log_message(self, *arguments):
            pass

        def record(self):
            if log is None:
                return
            with log["lock"]:
                log["stream"].write(json.dumps({"method": self.command, "path": self.path,
                                                "range": self.headers.get("Range")}) + "\n")
                log["stream"].flush()

        def model_file(self, owner, name, relative):
            folder = (root / owner / name).resolve()
            target = (folder / relative).resolve()
            if folder.parent.parent != root or not target.is_relative_to(folder) or not target.is_file():
                return None
            return target

        def answer_json(self, value):
            body = json.dumps(value).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.record()
            split = urllib.parse.urlsplit(self.path)
            parts = [urllib.parse.unquote(p) for p in split.path.split("/")[1:]]
            if len(parts) >= 6 and parts[0] == "api" and parts[1] == "models" and parts[4] == "revision":
                return self.api(parts[2], parts[3])
            if len(parts) >= 5 and parts[2] == "resolve" and parts[3] == options.revision:
                return self.resolve(parts[0], parts[1], "/".join(parts[4:]), redirectable=True)
            if len(parts) >= 5 and parts[0] == "cdn" and parts[3] == options.revision:
                return self.resolve(parts[1], parts[2], "/".join(parts[4:]), redirectable=False)
            self.send_error(404)

        def api(self, owner, name):
            folder = root / owner / name
            if not folder.is_dir():
                return self.send_error(404)
            siblings = []
            for path in sorted(p for p in folder.rglob("*") if p.is_file()):
                size = path.stat().st_size
                siblings.append({"rfilename": path.relative_to(folder).as_posix(), "size": size,
                                 "lfs": {"sha256": file_digest(path), "size": size}})
            self.answer_json({"id": f"{owner}/{name}", "sha": options.revision, "siblings": siblings})

        def resolve(self, owner, name, relative, redirectable):
            target = self.model_file(owner, name, relative)
            if target is None:
                return self.send_error(404)
            faulty = faults.take() if redirectable else False
            if faulty and options.status:
                self.send_response(options.status)
                if options.retry_after is not None:
                    self.send_header("Retry-After", options.retry_after)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if redirectable and options.redirect:
                host = f"127.0.0.1:{self.server.server_address[1]}"
                quoted = urllib.parse.quote(f"/cdn/{owner}/{name}/{options.revision}/{relative}")
                self.send_response(302)
                self.send_header("Location", f"{options.redirect}://{host}{quoted}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            # Faults asked for a redirected download apply at the content route.
            self.send_file(target, faulty or (options.redirect is not None and faults.take()))

        def send_file(self, target, faulty):
            size = target.stat().st_size
            start = 0
            asked = self.headers.get("Range")
            partial = asked is not None and not (faulty and options.ignore_range)
            if partial:
                unit, _, spec = asked.partition("=")
                first, _, _ = spec.partition("-")
                if unit.strip() != "bytes" or not first.isdigit():
                    return self.send_error(416)
                start = int(first)
                if start >= size:
                    self.send_response(416)
                    self.send_header("Content-Range", f"bytes */{size}")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
            else:
                self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if not (faulty and options.no_length):
                self.send_header("Content-Length", str(size - start))
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            limit = options.drop_after if faulty and options.drop_after is not None else None
            wrong = options.wrong_byte if faulty else None
            sent = 0
            throttle = options.throttle
            piece_size = min(PIECE, max(throttle // 10, 1)) if throttle else PIECE
            with open(target, "rb") as stream:
                stream.seek(start)
                position = start
                while piece := stream.read(piece_size):
                    if throttle:
                        time.sleep(len(piece) / throttle)
                    if wrong is not None and position <= wrong < position + len(piece):
                        changed = bytearray(piece)
                        changed[wrong - position] ^= 0xFF
                        piece = bytes(changed)
                    if limit is not None and sent + len(piece) > limit:
                        self.wfile.write(piece[:limit - sent])
                        self.wfile.flush()
                        self.close_connection = True
                        self.connection.shutdown(socket.SHUT_RDWR)
                        return
                    self.wfile.write(piece)
                    sent += len(piece)
                    position += len(piece)

    return Hub


def end_with_parent(parent):
    """A hub started by a test ends when the test does, also when the test crashed."""
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that goes away midway (a paused or cancelled download) is no fault of the hub.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--revision", default=DEFAULT_REVISION)
    parser.add_argument("--state-dir")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--faults", type=int)
    parser.add_argument("--drop-after", type=int)
    parser.add_argument("--status", type=int)
    parser.add_argument("--retry-after")
    parser.add_argument("--ignore-range", action="store_true")
    parser.add_argument("--wrong-byte", type=int)
    parser.add_argument("--redirect", choices=["https", "http"])
    parser.add_argument("--throttle", type=int)
    parser.add_argument("--no-length", action="store_true")
    options = parser.parse_args()

    state = pathlib.Path(options.state_dir or tempfile.mkdtemp(prefix="ploven-local-hub-"))
    state.mkdir(parents=True, exist_ok=True)
    paths = make_certificates(state)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(paths["server.pem"], paths["server.key"])

    log = {"stream": open(options.log, "a", encoding="utf-8"), "lock": threading.Lock()} if options.log else None
    server = QuietServer(("127.0.0.1", options.port), make_handler(options, Faults(options), log))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    threading.Thread(target=end_with_parent, args=(os.getppid(),), daemon=True).start()
    print(json.dumps({"port": port, "ca": str(paths["ca.pem"]), "base": f"https://127.0.0.1:{port}"}), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
