#!/usr/bin/env python3
"""A scripted HTTPS server for the announcement transfers' tests, with the test certificate authority
of the local model hub (tools/local-hub).

Answers every GET from ROUTES (a JSON file read again for each request), keyed by path:
  {"/feed-v1.json": {"status": 200, "headers": [["Content-Type", "application/json"]],
                     "body": "text" | "bodyFile": PATH | "bodyBytes": N,
                     "contentLength": false (no Content-Length, the connection closes after the body),
                     "stallAfter": N (send N body bytes, then nothing), "dripInterval": S (one byte each S s)}}
A path without a route answers 404. --log FILE writes one JSON line per request: path and headers.
When ready it prints {"port": ..., "ca": ...} on one line and serves until it is ended or its parent goes.

  local-feed.py --routes FILE --log FILE --state-dir DIR
"""

import argparse
import importlib.util
import json
import pathlib
import ssl
import threading
import time

HUB = pathlib.Path(__file__).resolve().parents[2] / "tools" / "local-hub" / "local-hub.py"
spec = importlib.util.spec_from_file_location("local_hub", HUB)
local_hub = importlib.util.module_from_spec(spec)
spec.loader.exec_module(local_hub)


def make_handler(options, log_lock):
    class Feed(local_hub.http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *arguments):
            pass

        def do_GET(self):
            with log_lock, open(options.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}) + "\n")
            routes = json.loads(pathlib.Path(options.routes).read_text(encoding="utf-8"))
            route = routes.get(self.path)
            if route is None:
                route = {"status": 404, "headers": [["Content-Type", "text/plain"]], "body": "not found"}
            if "bodyFile" in route:
                body = pathlib.Path(route["bodyFile"]).read_bytes()
            elif "bodyBytes" in route:
                body = b"a" * route["bodyBytes"]
            else:
                body = route.get("body", "").encode("utf-8")
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", []):
                self.send_header(name, value)
            announced = route.get("contentLength", True)
            if announced is True:
                self.send_header("Content-Length", str(len(body)))
            elif announced is not False:
                self.send_header("Content-Length", str(announced))
            if announced is False:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if route.get("status", 200) in (204, 304):
                return
            stall = route.get("stallAfter")
            interval = route.get("dripInterval")
            if stall is not None:
                self.wfile.write(body[:stall])
                self.wfile.flush()
                time.sleep(60)
            elif interval is not None:
                for index in range(len(body)):
                    self.wfile.write(body[index:index + 1])
                    self.wfile.flush()
                    time.sleep(interval)
            else:
                self.wfile.write(body)

    return Feed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--state-dir", required=True)
    options = parser.parse_args()

    state = pathlib.Path(options.state_dir)
    state.mkdir(parents=True, exist_ok=True)
    paths = local_hub.make_certificates(state)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(paths["server.pem"], paths["server.key"])
    server = local_hub.QuietServer(("127.0.0.1", 0), make_handler(options, threading.Lock()))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=local_hub.end_with_parent, args=(local_hub.os.getppid(),), daemon=True).start()
    print(json.dumps({"port": server.server_address[1], "ca": str(paths["ca.pem"])}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
