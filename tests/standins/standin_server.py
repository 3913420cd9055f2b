#!/usr/bin/env python3
"""Stand-in HTTPS (or plain HTTP) server for tests and the demo: answers by rules, records requests.

One server plays the update server (version replies, packages from a folder) and the backend
(PUT requests recorded, answered by rule). Only the Python standard library is used.

Command line:
  --rules FILE        JSON rules, read again for every request (a test may change them while
                      the server runs; write a temporary file and rename it over the old one)
  --record FILE       every request is appended as one JSON line (see RECORD below)
  --port-file FILE    the chosen port is written here (decimal, one line) once the server
                      listens; "error: <text>" when it cannot start
  --port N            port to bind (default 0: the system chooses a free one)
  --cert FILE --key FILE
                      serve HTTPS with this certificate; without them the server speaks plain HTTP
  --tls-max-version 1.2|1.3
                      highest TLS version offered (default: the library's highest)
  --parent-pid PID    end when that process has ended (so a crashed test leaves nothing behind)
  --base-host NAME    host name of the server's own URL in "{base}" (default 127.0.0.1); the
                      server listens on 127.0.0.1 all the same
  --dosdevices DIR    paths in the rules ("dir", "body_file") written as Windows paths (drive
                      letter, colon, path) are read through the drive links of a Wine prefix
                      (<prefix>/dosdevices), for tests that run as Windows programs under Wine
  --print             print one human-readable line per request on standard output
  --describe FILE     with --print: a Python file defining describe(record, reply) -> str or None;
                      its text is printed instead of the standard line (None prints nothing)

RULES file:
  {
    "rules": [ {match and reply}, ... ],      first matching rule answers
    "static": [ {"prefix": "/packages/", "dir": "/some/folder"} ],
                                              GET/HEAD below prefix serve files of dir
    "versions": {"path": "/app/hollwick/checkversion.php", "download_prefix": "/packages/",
                 "modules": {"QuorlanCorvel": "1.0.0.2"}},
                                              GET path?module=M answers the update server's
                                              JSON reply for a listed module, 404 otherwise
    "default": {reply},                       when nothing matches (else 404 Not Found)
    "no_handshake": true                      accept connections, never answer the TLS handshake
  }
  match:  "method" (exact), "path" (exact) or "path_prefix", "query" (exact text after "?",
          "" for none), "body_contains" (text the UTF-8 body holds); absent keys match anything
  reply:  "status" (default 200, or 302 with "redirect"), "reason" (default: the usual phrase),
          "headers": [["Name", "value"], ...] or {"Name": "value", ...} (Content-Length and
          Connection: close are added when missing), "body" (text) or "body_base64" or "body_file",
          "redirect": Location value,
          ("{base}" in "body" and "redirect" stands for the server's own https://127.0.0.1:port,
          or the --base-host name in place of 127.0.0.1)
          "stall": "reply"   read the request and never answer
                   "headers" send the status line and headers, then nothing
                   "body"    send the headers and half of the body, then nothing
          "close": true      close the connection without any reply
          "trickle": {"bytes": N, "every": S}
                             send the headers, then the body N bytes at a time with a pause of
                             S seconds (fractions allowed) before each piece
          "raw": text        send this text as the whole reply and close

RECORD line (JSON object): "method", "target", "path", "query", "version", "request_line",
  "header_lines" (as received, in order), "head" (the exact bytes up to and including the empty
  line, as latin-1 text), "head_base64" (the same bytes), "body_base64", "body_text" (when
  UTF-8), "tls", "tls_version", "session_reused", "status" (of the reply chosen, 0 when none
  is sent), "time".
"""

import argparse
import base64
import http
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

MAX_HEAD_BYTES = 64 * 1024
REQUEST_READ_TIMEOUT = 30.0  # a client that sends half a request is dropped after this
STALL_LIMIT = 600.0  # a stalled reply holds its connection at most this long


class BadRequest(Exception):
    pass


def unix_path(text, dosdevices):
    """A Windows path ("C:\\x\\y" or "C:/x/y") as the Linux path of a Wine prefix's drive; other
    text as it stands."""
    if not dosdevices or len(text) < 3 or not text[0].isalpha() or text[1] != ":" \
            or text[2] not in "\\/":
        return text
    return os.path.join(dosdevices, text[0].lower() + ":", text[3:].replace("\\", "/"))


def with_unix_paths(rules, dosdevices):
    """The rules with the Windows paths of "dir" and "body_file" made Linux paths."""
    if not dosdevices:
        return rules
    rules = dict(rules)
    rules["static"] = [dict(entry, dir=unix_path(entry["dir"], dosdevices))
                       for entry in rules.get("static", [])]
    rules["rules"] = [dict(rule, body_file=unix_path(rule["body_file"], dosdevices))
                      if "body_file" in rule else rule for rule in rules.get("rules", [])]
    if "body_file" in rules.get("default", {}):
        rules["default"] = dict(rules["default"],
                                body_file=unix_path(rules["default"]["body_file"], dosdevices))
    return rules


def reason_for(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return ""


def read_rules(path):
    if not path:
        return {}
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def rule_matches(rule, method, path, query, body=b""):
    if "body_contains" in rule and rule["body_contains"].encode("utf-8") not in body:
        return False
    if "method" in rule and rule["method"] != method:
        return False
    if "path" in rule and rule["path"] != path:
        return False
    if "path_prefix" in rule and not path.startswith(rule["path_prefix"]):
        return False
    if "query" in rule and rule["query"] != query:
        return False
    return True


def static_reply(rules, method, path):
    """A file below one of the static folders, or None when no static prefix matches."""
    if method not in ("GET", "HEAD"):
        return None
    for entry in rules.get("static", []):
        prefix = entry["prefix"]
        if not path.startswith(prefix):
            continue
        relative = urllib.parse.unquote(path[len(prefix):])
        root = os.path.realpath(entry["dir"])
        full = os.path.realpath(os.path.join(root, relative))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return {"status": 404}
        return {"status": 200, "body_file": full,
                "headers": [["Content-Type", "application/zip" if full.endswith(".zip")
                             else "application/octet-stream"]]}
    return None


def version_reply(rules, method, path, query):
    """The update server's version reply for ?module=M, or None when the path is another."""
    versions = rules.get("versions")
    if not versions or method != "GET" or path != versions["path"]:
        return None
    module = urllib.parse.parse_qs(query).get("module", [""])[0]
    if module not in versions["modules"]:
        return {"status": 404}
    reply = {"DOWNLOAD_URL": "{base}" + versions["download_prefix"] + module + ".zip",
             "VERSION": versions["modules"][module]}
    return {"status": 200, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps(reply)}


def choose_reply(rules, method, path, query, body=b""):
    for rule in rules.get("rules", []):
        if rule_matches(rule, method, path, query, body):
            return rule
    for reply in (version_reply(rules, method, path, query), static_reply(rules, method, path)):
        if reply is not None:
            return reply
    return rules.get("default", {"status": 404})


def with_base(reply, base):
    """The reply with "{base}" in its body text and redirect replaced by the server's own URL."""
    reply = dict(reply)
    for key in ("body", "redirect"):
        if key in reply:
            reply[key] = reply[key].replace("{base}", base)
    return reply


def reply_body(reply):
    if "body_file" in reply:
        with open(reply["body_file"], "rb") as f:
            return f.read()
    if "body_base64" in reply:
        return base64.b64decode(reply["body_base64"])
    return reply.get("body", "").encode("utf-8")


def reply_status(reply):
    if reply.get("close") or reply.get("stall") == "reply":
        return 0
    return int(reply.get("status", 302 if "redirect" in reply else 200))


def build_reply_head(reply, body, method):
    status = reply_status(reply)
    reason = reply.get("reason", reason_for(status))
    given = reply.get("headers", [])
    headers = [list(h) for h in (given.items() if isinstance(given, dict) else given)]
    if "redirect" in reply:
        headers.append(["Location", reply["redirect"]])
    names = {h[0].lower() for h in headers}
    if "content-length" not in names and "transfer-encoding" not in names:
        headers.append(["Content-Length", str(len(body))])
    if "connection" not in names:
        headers.append(["Connection", "close"])
    head = "HTTP/1.1 %d %s\r\n" % (status, reason) if reason else "HTTP/1.1 %d\r\n" % status
    head += "".join("%s: %s\r\n" % (n, v) for n, v in headers) + "\r\n"
    if method == "HEAD":
        body = b""
    return head.encode("latin-1"), body


class Handler(socketserver.BaseRequestHandler):
    """One connection: TLS handshake, one request, one reply, close."""

    def handle(self):
        server = self.server
        sock = self.request
        sock.settimeout(REQUEST_READ_TIMEOUT)
        # Small replies must not wait for delayed acknowledgements (about 40 ms each).
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        tls_version = ""
        reused = False
        if server.ssl_context is not None:
            try:
                rules = read_rules(server.args.rules)
            except Exception:
                rules = {}
            if rules.get("no_handshake"):
                hold_until_closed(sock)
                return
            try:
                sock = server.ssl_context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError) as e:
                log("TLS handshake failed: %s" % e)
                return
            self.request = sock
            tls_version = sock.version() or ""
            reused = bool(sock.session_reused)
        try:
            head, body = read_request(sock)
        except (BadRequest, OSError, ssl.SSLError) as e:
            log("request not read: %s" % e)
            return
        self.answer(sock, head, body, tls_version, reused)
        close_tls(sock)

    def answer(self, sock, head, body, tls_version, reused):
        server = self.server
        lines = head[:-4].decode("latin-1").split("\r\n")
        request_line = lines[0]
        parts = request_line.split(" ")
        method, target, version = (parts + ["", "", ""])[:3]
        path, _, query = target.partition("?")
        try:
            rules = with_unix_paths(read_rules(server.args.rules), server.args.dosdevices)
            reply = with_base(choose_reply(rules, method, path, query, body), server.base_url)
        except Exception as e:  # a half-written rules file must not kill the server
            log("rules not readable: %s" % e)
            reply = {"status": 500, "reason": "Rules Unreadable"}
        record = {
            "time": time.time(),
            "method": method,
            "target": target,
            "path": path,
            "query": query,
            "version": version,
            "request_line": request_line,
            "header_lines": lines[1:],
            "head": head.decode("latin-1"),
            "head_base64": base64.b64encode(head).decode("ascii"),
            "body_base64": base64.b64encode(body).decode("ascii"),
            "tls": server.ssl_context is not None,
            "tls_version": tls_version,
            "session_reused": reused,
            "status": reply_status(reply),
        }
        try:
            record["body_text"] = body.decode("utf-8")
        except UnicodeDecodeError:
            pass
        # Recorded before the reply goes out, so a client that has its reply finds its record.
        server.record(record)
        server.print_request(record, reply)

        if reply.get("close"):
            return
        if reply.get("stall") == "reply":
            hold_until_closed(sock)
            return
        if "raw" in reply:
            sock.sendall(reply["raw"].encode("latin-1"))
            return
        try:
            body_out = reply_body(reply)
            reply_head, body_out = build_reply_head(reply, body_out, method)
        except Exception as e:  # a mistake in the rules shows as a reply, not a silent close
            log("rule not usable: %s" % e)
            reply_head, body_out = build_reply_head(
                {"status": 500, "reason": "Standin Rule Error"}, b"", method)
        stall = reply.get("stall")
        if stall == "headers":
            sock.sendall(reply_head)
            hold_until_closed(sock)
        elif stall == "body":
            sock.sendall(reply_head + body_out[: len(body_out) // 2])
            hold_until_closed(sock)
        elif "trickle" in reply:
            send_trickling(sock, reply_head, body_out, reply["trickle"])
        else:
            sock.sendall(reply_head + body_out)


def read_request(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise BadRequest("connection closed before the end of the header")
        data += chunk
        if len(data) > MAX_HEAD_BYTES:
            raise BadRequest("header too long")
    end = data.index(b"\r\n\r\n") + 4
    head, rest = data[:end], data[end:]
    length = 0
    chunked = False
    for line in head[:-4].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
        elif name.strip().lower() == b"transfer-encoding" and b"chunked" in value.lower():
            chunked = True
    if chunked:
        return head, read_chunked(sock, rest)
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise BadRequest("connection closed inside the body")
        rest += chunk
    return head, rest[:length]


def read_chunked(sock, data):
    body = b""
    while True:
        while b"\r\n" not in data:
            more = sock.recv(65536)
            if not more:
                raise BadRequest("connection closed inside a chunk")
            data += more
        size_line, _, data = data.partition(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        while len(data) < size + 2:
            more = sock.recv(65536)
            if not more:
                raise BadRequest("connection closed inside a chunk")
            data += more
        body += data[:size]
        data = data[size + 2:]
        if size == 0:
            return body


def send_trickling(sock, head, body, trickle):
    """Sends the head, then the body in small pieces with pauses, until done or the client
    gives up."""
    piece = max(1, int(trickle.get("bytes", 1)))
    every = float(trickle.get("every", 1.0))
    try:
        sock.sendall(head)
        for start in range(0, len(body), piece):
            time.sleep(every)
            sock.sendall(body[start:start + piece])
    except (OSError, ssl.SSLError):
        return


def hold_until_closed(sock):
    """Keeps the connection open without sending anything until the client gives up."""
    sock.settimeout(1.0)
    deadline = time.monotonic() + STALL_LIMIT
    while time.monotonic() < deadline:
        try:
            if not sock.recv(4096):
                return
        except socket.timeout:
            continue
        except (OSError, ssl.SSLError):
            return


def close_tls(sock):
    """Ends TLS with close_notify, which TLS 1.2 clients need to keep the session for resumption."""
    if isinstance(sock, ssl.SSLSocket):
        try:
            sock.settimeout(2.0)
            sock.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass


def log(text):
    sys.stderr.write("standin_server: %s\n" % text)
    sys.stderr.flush()


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, args, ssl_context, describe):
        self.args = args
        self.ssl_context = ssl_context
        self.describe = describe
        self.record_lock = threading.Lock()
        super().__init__(("127.0.0.1", args.port), Handler)
        self.base_url = "%s://%s:%d" % ("https" if ssl_context else "http", args.base_host,
                                        self.server_address[1])

    def record(self, record):
        if not self.args.record:
            return
        line = json.dumps(record, ensure_ascii=True) + "\n"
        with self.record_lock:
            with open(self.args.record, "a", encoding="ascii") as f:
                f.write(line)

    def print_request(self, record, reply):
        if not self.args.print:
            return
        if self.describe is not None:
            text = self.describe(record, reply)
        else:
            text = "%s %s -> %s" % (record["method"], record["target"], record["status"] or "-")
            if record.get("body_text"):
                text += "  " + record["body_text"]
        if text is not None:
            with self.record_lock:
                print(text, flush=True)


def watch_parent(pid):
    while True:
        time.sleep(0.5)
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            os._exit(0)
        except PermissionError:
            pass


def main():
    parser = argparse.ArgumentParser(description="Stand-in HTTPS server answering by rules.")
    parser.add_argument("--rules")
    parser.add_argument("--record")
    parser.add_argument("--port-file")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tls-max-version", choices=["1.2", "1.3"])
    parser.add_argument("--parent-pid", type=int)
    parser.add_argument("--base-host", default="127.0.0.1")
    parser.add_argument("--dosdevices")
    parser.add_argument("--print", action="store_true")
    parser.add_argument("--describe")
    args = parser.parse_args()
    try:
        server = start(args)
    except Exception as e:
        # The starter waits for the port file: tell it at once why there will be no port.
        if args.port_file:
            write_port_file(args.port_file, "error: %s\n" % e)
        log("cannot start: %s" % e)
        sys.exit(1)
    if args.parent_pid:
        threading.Thread(target=watch_parent, args=(args.parent_pid,), daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


def write_port_file(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def start(args):
    ssl_context = None
    if args.cert:
        ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ssl_context.load_cert_chain(args.cert, args.key)
        if args.tls_max_version == "1.2":
            ssl_context.maximum_version = ssl.TLSVersion.TLSv1_2
        elif args.tls_max_version == "1.3":
            ssl_context.maximum_version = ssl.TLSVersion.TLSv1_3

    describe = None
    if args.describe:
        namespace = {}
        with open(args.describe, encoding="utf-8") as f:
            exec(compile(f.read(), args.describe, "exec"), namespace)
        describe = namespace["describe"]

    server = Server(args, ssl_context, describe)
    if args.port_file:
        write_port_file(args.port_file, "%d\n" % server.server_address[1])
    if args.print:
        print("listening on %s" % server.base_url, flush=True)
    return server


if __name__ == "__main__":
    main()
