#!/usr/bin/python3
"""Loopback HTTP(S) server for tests.

Prints its port on the first line of standard output, then answers every request from a JSON
answers file (read again for each request, so a test may change it between requests) and writes
each request into the log folder as one JSON file (000001.json, 000002.json, ...).

Answers file:
  {"default": ANSWER,
   "actions": {"<SOAP action>": ANSWER, ...},   # chosen by the SOAPAction header, or the
                                                # action parameter of Content-Type
   "paths":   {"/path": ANSWER, ...},
   "rules":   [{"match": "<regex>", "answer": ANSWER}, ...]}  # tried first, in order, on
                                                # the request body (UTF-8 text); the first
                                                # rule whose regex is found answers
ANSWER:
  {"status": 200, "reason": "OK", "body": "text" | "body_base64": "..." | "body_file": "path",
   "headers": {"Name": "value"}, "delay_ms": 0,
   "close": false,      # close the connection without answering
   "truncate": false,   # announce the whole body, send half of it, close
   "length": N,         # announce N bytes of body whatever is sent, then close
   "oversize": 0,       # stream this many bytes, chunked, with no length announced
   "drip_ms": 0,        # announce the whole body, then send it one byte every drip_ms ms
   "halves_ms": 0,      # announce the whole body, then send it in two halves, each after a
                        # pause of halves_ms ms
   "template": false}   # in a rule's answer body (text or base64): {{name}} takes the regex group of that
                        # name, {{seq}} the request's sequence number ({{seq:10}} zero-filled
                        # to 10 digits), {{now}} the local
                        # time as yyyy-mm-ddThh:mm:ss-03:00
"""

import argparse
import base64
import json
import os
import re
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SHORT_NAMES = {
    "countryName": "C",
    "organizationName": "O",
    "organizationalUnitName": "OU",
    "commonName": "CN",
    "stateOrProvinceName": "ST",
    "localityName": "L",
    "emailAddress": "emailAddress",
}


def subject_text(cert):
    if not cert:
        return ""
    parts = []
    for rdn in cert.get("subject", ()):
        for name, value in rdn:
            parts.append("%s=%s" % (SHORT_NAMES.get(name, name), value))
    return ", ".join(parts)


def soap_action(headers):
    action = headers.get("SOAPAction")
    if action is not None:
        return action.strip().strip('"')
    ctype = headers.get("Content-Type", "")
    for param in ctype.split(";")[1:]:
        key, _, value = param.strip().partition("=")
        if key.strip().lower() == "action":
            return value.strip().strip('"')
    return ""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body, action):
        server = self.server
        with server.lock:
            server.seq += 1
            seq = server.seq
        self.seq = seq
        cert = None
        tls_version = ""
        if isinstance(self.connection, ssl.SSLSocket):
            cert = self.connection.getpeercert()
            tls_version = self.connection.version() or ""
        entry = {
            "seq": seq,
            "method": self.command,
            "path": self.path,
            "request_version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_base64": base64.b64encode(body).decode("ascii"),
            "client_subject": subject_text(cert),
            "tls_version": tls_version,
            "soap_action": action,
        }
        name = os.path.join(server.log_dir, "%06d.json" % seq)
        with open(name + ".tmp", "w", encoding="utf-8") as f:
            json.dump(entry, f)
        os.replace(name + ".tmp", name)

    def fill(self, template, found):
        now = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(time.time() - 3 * 3600)) + "-03:00"

        def value(m):
            name = m.group(1)
            if name == "seq":
                return str(self.seq).zfill(int(m.group(2) or 0))
            if name == "now":
                return now
            return found.groupdict().get(name) or ""

        return re.sub(r"\{\{(\w+)(?::(\d+))?\}\}", value, template)

    def answers(self):
        """The answers file as it stands now, with its rules' patterns compiled. Parsed again only
        when its bytes changed: a month's file holds thousands of rules."""
        server = self.server
        try:
            with open(server.answers_file, "rb") as f:
                data = f.read()
        except OSError:
            return {}, []
        with server.lock:
            cached = server.answers_cache
        if cached is not None and cached[0] == data:
            return cached[1], cached[2]
        try:
            answers = json.loads(data.decode("utf-8"))
        except ValueError:
            return {}, []
        rules = [(re.compile(rule.get("match", ""), re.S), rule) for rule in answers.get("rules", [])]
        with server.lock:
            server.answers_cache = (data, answers, rules)
        return answers, rules

    def choose(self, action, body=b""):
        answers, rules = self.answers()
        text = body.decode("utf-8", "replace")
        for pattern, rule in rules:
            found = pattern.search(text)
            if found:
                answer = dict(rule.get("answer", {}))
                if answer.get("template"):
                    body_text = answer.get("body", "")
                    if "body_base64" in answer:
                        body_text = base64.b64decode(answer.pop("body_base64")).decode("utf-8")
                    answer["body"] = self.fill(body_text, found)
                return answer
        if action and action in answers.get("actions", {}):
            return answers["actions"][action]
        path = self.path.split("?")[0]
        if path in answers.get("paths", {}):
            return answers["paths"][path]
        return answers.get("default", {"status": 200, "body": ""})

    def answer_body(self, answer):
        if "body_base64" in answer:
            return base64.b64decode(answer["body_base64"])
        if "body_file" in answer:
            with open(answer["body_file"], "rb") as f:
                return f.read()
        return answer.get("body", "").encode("utf-8")

    def handle_any(self):
        body = self.read_body()
        action = soap_action(self.headers)
        self.record(body, action)
        answer = self.choose(action, body)
        delay = answer.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        if answer.get("close"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        status = int(answer.get("status", 200))
        payload = self.answer_body(answer)
        self.send_response(status, answer.get("reason"))
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, value)
        if "Content-Type" not in answer.get("headers", {}) and payload:
            self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        oversize = int(answer.get("oversize", 0))
        if oversize:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"x" * 65536
            sent = 0
            try:
                while sent < oversize:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    sent += len(chunk)
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
            self.close_connection = True
            return
        drip = int(answer.get("drip_ms", 0))
        if drip:
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.flush()
            try:
                for i in range(len(payload)):
                    time.sleep(drip / 1000.0)
                    self.wfile.write(payload[i : i + 1])
                    self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
            return
        halves = int(answer.get("halves_ms", 0))
        if halves:
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.flush()
            middle = len(payload) // 2
            try:
                for part in (payload[:middle], payload[middle:]):
                    time.sleep(halves / 1000.0)
                    self.wfile.write(part)
                    self.wfile.flush()
            except OSError:
                pass
            return
        if answer.get("truncate"):
            self.send_header("Content-Length", str(len(payload) * 2 + 10))
            self.end_headers()
            self.wfile.write(payload[: len(payload) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if "length" in answer:
            self.send_header("Content-Length", str(int(answer["length"])))
            self.end_headers()
            self.wfile.write(payload)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_header("Content-Length", str(len(payload)))
        if self.headers.get("Connection", "").lower() == "close":
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(payload)

    do_POST = handle_any
    do_GET = handle_any
    do_PUT = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def __init__(self, address, context, answers_file, log_dir):
        family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.address_family = family
        super().__init__(address, Handler)
        self.context = context
        self.answers_file = answers_file
        self.log_dir = log_dir
        self.lock = threading.Lock()
        self.seq = 0
        self.answers_cache = None  # (bytes, answers, compiled rules)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread.
        request.settimeout(60)
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                sys.stderr.write("handshake failed: %s\n" % e)
                sys.stderr.flush()
                return
        try:
            super().finish_request(request, client_address)
        finally:
            try:
                request.close()
            except OSError:
                pass


TLS_VERSIONS = {
    "1.0": ssl.TLSVersion.TLSv1,
    "1.1": ssl.TLSVersion.TLSv1_1,
    "1.2": ssl.TLSVersion.TLSv1_2,
    "1.3": ssl.TLSVersion.TLSv1_3,
}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--answers", required=True)
    p.add_argument("--log-dir", required=True)
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--plain", action="store_true")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--client-ca")
    p.add_argument("--client-cert", choices=["none", "optional", "required"], default="optional")
    p.add_argument("--min-tls", choices=sorted(TLS_VERSIONS))
    p.add_argument("--max-tls", choices=sorted(TLS_VERSIONS))
    a = p.parse_args()
    if a.bind not in ("127.0.0.1", "::1"):
        sys.exit("loopback only")

    context = None
    if not a.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.cert, a.key)
        if a.min_tls:
            context.minimum_version = TLS_VERSIONS[a.min_tls]
        if a.max_tls:
            context.maximum_version = TLS_VERSIONS[a.max_tls]
        if a.client_cert != "none":
            context.load_verify_locations(a.client_ca)
            context.verify_mode = ssl.CERT_REQUIRED if a.client_cert == "required" else ssl.CERT_OPTIONAL

    server = Server((a.bind, 0), context, a.answers, a.log_dir)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
