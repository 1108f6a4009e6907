#!/usr/bin/env python3
"""Test driver: serves a tiny model folder over a local HTTP server that answers like the model
hub's API, then runs curate-catalogue.py against it, writing the curated files into OUTPUT.

  serve-fake-hub-and-curate.py DESCRIPTIONS MODEL-FOLDER REPOSITORY OUTPUT [CURATION-OPTION ...]

The hub holds REPOSITORY alone and answers 404 for every other one.
"""

import hashlib
import http.server
import json
import pathlib
import subprocess
import sys
import threading
import urllib.parse

COMMIT = "3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a"
LFS_SUFFIX = ".safetensors"


def main():
    descriptions, folder, repository, output = sys.argv[1:5]
    options = sys.argv[5:]
    folder = pathlib.Path(folder)
    files = sorted(p for p in folder.iterdir() if p.is_file())

    class Hub(http.server.BaseHTTPRequestHandler):
        def log_message(self, *arguments):
            pass

        def answer(self, body, kind="application/json"):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            if path.startswith(f"/api/models/{repository}/revision/"):
                siblings = []
                for file in files:
                    data = file.read_bytes()
                    entry = {"rfilename": file.name, "size": len(data)}
                    if file.name.endswith(LFS_SUFFIX):
                        entry["lfs"] = {"sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}
                    siblings.append(entry)
                siblings.append({"rfilename": ".gitattributes", "size": 10})
                self.answer(json.dumps({"id": repository, "sha": COMMIT, "siblings": siblings}).encode())
            elif path.startswith(f"/{repository}/resolve/{COMMIT}/"):
                name = path.rsplit("/", 1)[1]
                self.answer((folder / name).read_bytes(), "application/octet-stream")
            else:
                self.send_error(404)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        tool = pathlib.Path(__file__).with_name("curate-catalogue.py")
        result = subprocess.run([sys.executable, str(tool), "--descriptions", descriptions, "--output", output,
                                 "--hub", f"http://127.0.0.1:{server.server_address[1]}", *options])
        sys.exit(result.returncode)
    finally:
        server.shutdown()


if __name__ == "__main__":
    main()
