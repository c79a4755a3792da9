"""Loopback SMTP server that plays a man in the middle at STARTTLS.

Listens on 127.0.0.1 (port 0 unless given) and prints the port on its first stdout line. It offers
STARTTLS and answers it with "220", followed, with --inject, by forged replies for the commands a
client sends next (EHLO, AUTH, MAIL, RCPT, DATA, end of data): in the same write as the 220
("same-write") or in a second write just after it ("later-write"). Then it speaks TLS and, like the
real server behind it, refuses every login (535) and every transaction (530).

Every command it sees is appended to --log (the AUTH line without its argument) before it answers.
Each connection has its own thread; it runs until it is killed.
"""
import argparse
import socket
import ssl
import sys
import threading
import time

FORGED = (
    b"250-injected.localhost\r\n"
    b"250 AUTH PLAIN LOGIN\r\n"
    b"235 2.7.0 Authentication successful\r\n"
    b"250 2.1.0 Sender OK\r\n"
    b"250 2.1.5 Recipient OK\r\n"
    b"354 Go ahead\r\n"
    b"250 2.0.0 Queued\r\n"
)


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--inject", choices=["none", "same-write", "later-write"], default="none")
    return p.parse_args()


ARGS = parse_args()
LOCK = threading.Lock()


def log(line):
    with LOCK, open(ARGS.log, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def read_line(conn, buf):
    while b"\n" not in buf[0]:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        buf[0] += chunk
    line, buf[0] = buf[0].split(b"\n", 1)
    return line.rstrip(b"\r").decode("utf-8", "replace")


def serve(conn, ctx):
    buf = [b""]
    tls = False
    conn.sendall(b"220 injector.localhost ESMTP\r\n")
    while True:
        line = read_line(conn, buf)
        if line is None:
            log("CLOSED")
            return
        verb = line.split(" ", 1)[0].upper()
        log(("AUTH" if verb == "AUTH" else line) + (" tls" if tls else ""))
        if verb in ("EHLO", "HELO"):
            if tls:
                conn.sendall(b"250-injector.localhost\r\n250 AUTH PLAIN LOGIN\r\n")
            else:
                conn.sendall(b"250-injector.localhost\r\n250 STARTTLS\r\n")
        elif verb == "STARTTLS" and not tls:
            if ARGS.inject == "same-write":
                conn.sendall(b"220 2.0.0 Ready to start TLS\r\n" + FORGED)
            else:
                conn.sendall(b"220 2.0.0 Ready to start TLS\r\n")
                if ARGS.inject == "later-write":
                    time.sleep(0.02)
                    conn.sendall(FORGED)
            try:
                conn = ctx.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                log("HANDSHAKE FAILED " + type(e).__name__)
                return
            log("TLS")
            tls = True
            buf = [b""]
        elif verb == "AUTH":
            conn.sendall(b"535 5.7.8 Authentication credentials invalid\r\n")
        elif verb in ("MAIL", "RCPT", "DATA"):
            conn.sendall(b"530 5.7.0 Authentication required\r\n")
        elif verb == "RSET":
            conn.sendall(b"250 OK\r\n")
        elif verb == "QUIT":
            conn.sendall(b"221 Bye\r\n")
            return
        else:
            conn.sendall(b"500 Unknown command\r\n")


def handle(conn, ctx):
    try:
        serve(conn, ctx)
    except OSError as e:
        log("ERROR " + type(e).__name__)
    finally:
        conn.close()


def main():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(ARGS.cert, ARGS.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", ARGS.port))
    listener.listen(8)
    sys.stdout.write("%d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn, ctx), daemon=True).start()


if __name__ == "__main__":
    main()
