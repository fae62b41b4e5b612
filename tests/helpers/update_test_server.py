#!/usr/bin/env python3
"""Loopback HTTPS server for the update-check tests.

Makes its own certificate authority with openssl on start, serves on 127.0.0.1 only, and
answers every request as the file <dir>/answer.json says (read per request, so one server can
play several answers). Every request is appended to <dir>/requests.log. The chosen port is
written to <dir>/port once the socket listens. The process ends by itself after --lifetime
seconds or when its parent goes away, so a crashed test leaves nothing running.

answer.json: {"status": 200, "body": "...", "headers": {"Location": "..."},
              "hang_seconds": 0, "repeat_body": 1, "no_length": false,
              "paths": {"/other": {...an answer for that exact path...}}}
"""
import argparse
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(d, name):
    key, pem = os.path.join(d, name + ".key"), os.path.join(d, name + ".pem")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", pem, "-days", "2", "-subj", "/CN=" + name,
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    return key, pem


def make_server_cert(d, host, ca_key, ca_pem):
    key, csr, pem = (os.path.join(d, "server" + s) for s in (".key", ".csr", ".pem"))
    ext = os.path.join(d, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n" % host)
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", csr, "-subj", "/CN=" + host])
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
         "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", ext])
    return key, pem


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        d = self.server.work_dir
        with open(os.path.join(d, "requests.log"), "a") as f:
            f.write("%s %s\n" % (self.command, self.path))
        try:
            with open(os.path.join(d, "answer.json")) as f:
                answer = json.load(f)
        except (OSError, ValueError):
            answer = {"status": 500, "body": ""}
        answer = answer.get("paths", {}).get(self.path, answer)

        hang = float(answer.get("hang_seconds", 0))
        if hang > 0:
            end = time.time() + hang
            while time.time() < end and not self.server.stopping:
                time.sleep(0.05)
            return

        body = answer.get("body", "").encode("utf-8") * int(answer.get("repeat_body", 1))
        self.send_response(int(answer.get("status", 200)))
        for k, v in answer.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        if answer.get("no_length"):
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--cert-host", default="rindle.test")
    p.add_argument("--signer", choices=["trusted", "rogue"], default="trusted")
    p.add_argument("--lifetime", type=float, default=120.0)
    a = p.parse_args()

    ca_key, ca_pem = make_ca(a.dir, "trusted-ca")
    if a.signer == "rogue":
        ca_key, ca_pem = make_ca(a.dir, "rogue-ca")
    key, pem = make_server_cert(a.dir, a.cert_host, ca_key, ca_pem)

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(pem, key)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.work_dir = a.dir
    server.stopping = False
    server.socket = ctx.wrap_socket(server.socket, server_side=True)

    parent = os.getppid()

    def watchdog():
        end = time.time() + a.lifetime
        while time.time() < end and os.getppid() == parent:
            time.sleep(0.2)
        server.stopping = True
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()

    tmp = os.path.join(a.dir, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, os.path.join(a.dir, "port"))
    server.serve_forever(poll_interval=0.1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
