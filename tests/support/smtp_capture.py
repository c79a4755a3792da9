"""Loopback SMTP capture for the mail tests.

Listens on 127.0.0.1 (port 0 unless given), prints the port on its first stdout line, and
writes every accepted message to the folder: NNN.eml (raw bytes as received) and NNN.json
(mail_from, mail_options, rcpt_tos, rcpt_options, tls, user). Each command it sees is appended
to events.log (never the password).

Like a default aiosmtpd server, it forgets the envelope after every end of data, whatever it
answered.

Modes (--mode, may repeat): refuse-login, data-451-once (451 to the first end of data),
drop-before-reply, drop-after-accept, no-starttls (no STARTTLS, so no AUTH either),
no-starttls-auth (no STARTTLS, AUTH offered in clear), strict-rcpt (an empty recipient,
RCPT TO:<>, is refused with 501 as RFC 5321 servers do, and logged as "RCPT <> refused"), dsn, smtputf8, implicit-tls, login-only
(AUTH LOGIN without PLAIN), silent (accepts connections and never answers), slow-reader (a small
receive buffer, and a pause of --slow-ms after every chunk it reads), endless-continuation (a greeting
of "220-" lines, one every 0.3 s, that never ends), endless-line (a greeting "220 " followed by bytes
without a line end, as fast as the client takes them), early-250 (DATA answered with "354" and
"250 2.0.0 Queued" in one write, the end of data with "554"; nothing is kept), stray-250 (the
first RCPT of a connection answered with "550" and "250 2.1.5 OK" in one write, the recipient
not taken), two-verdicts (the end of data answered with "250 2.0.0 Queued" and "554 5.7.1 Message
rejected" in one write; nothing is kept), size=N (the size limit announced in SIZE and enforced:
552 to a larger MAIL FROM SIZE= or message; size=0: no limit and no SIZE announced; default
33554432, aiosmtpd's own), data-552 (every end of data refused with "552 5.3.4 Message size
exceeds fixed limit", nothing kept), reply-delay=N (the message is stored and "DATA 250" logged at
once, and the "250" to its end is sent N ms later), drop-in-data (DATA answered with "354", then the
connection dropped), queued-closing (the message stored, its end answered with "250 2.0.0 Queued"
and "421 4.3.2 Closing connection" in one write, logged as "DATA 250+421", the connection closed a
moment later), rcpt-delay=N (each RCPT answered N ms late, logged as "RCPT <address> late"),
quit-delay=N (QUIT logged at once and answered N ms later), raw-rcpt (every RCPT's argument logged
as it came, "RCPT-RAW TO:<...>"), refuse-rcpt=ADDRESS (RCPT of that address, as parsed, answered
with "550 5.1.1 No such user"), rcpt-451=ADDRESS (RCPT of that address answered with "451 4.3.0 Try
again later", logged as "RCPT <address> 451"), refuse-sender-at-rcpt (every RCPT answered with
"554 5.7.1 <SENDER>: Sender address rejected: Access denied", the sender judged only at RCPT,
logged as "RCPT <address> sender refused"), data-421 (the end of data answered with "421 4.4.2
Closing connection: timeout exceeded" and the connection closed, nothing kept, logged as "DATA
421").
"""
import argparse
import asyncio
import json
import os
import socket
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--user", default="user@example.test")
    p.add_argument("--password", default="secret")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--mode", action="append", default=[])
    p.add_argument("--slow-ms", type=int, default=20)
    return p.parse_args()


ARGS = parse_args()
MODES = set(ARGS.mode)
SIZE_LIMIT = 2**25
REPLY_DELAY_MS = 0
RCPT_DELAY_MS = 0
QUIT_DELAY_MS = 0
for _m in MODES:
    if _m.startswith("size="):
        SIZE_LIMIT = int(_m[5:]) or None
    if _m.startswith("reply-delay="):
        REPLY_DELAY_MS = int(_m[12:])
    if _m.startswith("rcpt-delay="):
        RCPT_DELAY_MS = int(_m[11:])
    if _m.startswith("quit-delay="):
        QUIT_DELAY_MS = int(_m[11:])


def log(line):
    with open(os.path.join(ARGS.dir, "events.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


class Capture(SMTP):
    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.rcpt_notify = []
        self.user = None

    def data_received(self, data):
        super().data_received(data)
        if "slow-reader" in MODES:
            # the whole loop stops: nothing more is read from the socket meanwhile
            time.sleep(ARGS.slow_ms / 1000.0)

    async def smtp_DATA(self, arg):
        if "drop-in-data" in MODES:
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            log("DATA DROP")
            self.transport.abort()
            return
        if "early-250" not in MODES:
            return await super().smtp_DATA(arg)
        push = self.push

        async def early(status):
            if isinstance(status, str) and status.startswith("354"):
                log("DATA 354+250")
                status += "\r\n250 2.0.0 Queued"
            await push(status)

        self.push = early
        try:
            return await super().smtp_DATA(arg)
        finally:
            del self.push

    async def smtp_MAIL(self, arg):
        # a refusal for the size comes before the handler: logged here
        push = self.push

        async def logged(status):
            if isinstance(status, str) and status.startswith("552"):
                log("MAIL 552 " + (arg or ""))
            await push(status)

        self.push = logged
        try:
            return await super().smtp_MAIL(arg)
        finally:
            del self.push

    async def smtp_RCPT(self, arg):
        if "raw-rcpt" in MODES:
            log("RCPT-RAW " + (arg or ""))
        if arg is not None and "strict-rcpt" in MODES:
            address = arg.strip()
            if address[:3].upper() == "TO:":
                address = address[3:].strip()
            if address.split(" ")[0] in ("<>", ""):
                log("RCPT <> refused")
                return await self.push("501 5.1.3 Empty recipient address")
        # accept NOTIFY= when DSN is announced; record it
        if "dsn" in MODES and arg:
            words = arg.split()
            notify = [w for w in words if w.upper().startswith("NOTIFY=")]
            arg = " ".join(w for w in words if not w.upper().startswith("NOTIFY="))
            self.rcpt_notify.append(notify[0].split("=", 1)[1] if notify else "")
        return await super().smtp_RCPT(arg)


class Handler:
    def __init__(self):
        self.data_calls = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        log("EHLO " + hostname + (" tls" if server._tls_protocol or "implicit-tls" in MODES else ""))
        if "dsn" in MODES:
            responses.insert(len(responses) - 1, "250-DSN")
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        log("MAIL " + address + " " + " ".join(mail_options))
        server.rcpt_notify = []
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "refuse-sender-at-rcpt" in MODES:
            log("RCPT " + address + " sender refused")
            return "554 5.7.1 <" + (envelope.mail_from or "") + ">: Sender address rejected: Access denied"
        if "refuse-rcpt=" + address in MODES:
            log("RCPT " + address + " 550")
            return "550 5.1.1 No such user"
        if "rcpt-451=" + address in MODES:
            log("RCPT " + address + " 451")
            return "451 4.3.0 Try again later"
        if "stray-250" in MODES and not getattr(server, "refused_once", False):
            server.refused_once = True
            log("RCPT " + address + " 550+250")
            return "550 5.1.1 No such user\r\n250 2.1.5 OK"
        if RCPT_DELAY_MS > 0:
            log("RCPT " + address + " late")
            await asyncio.sleep(RCPT_DELAY_MS / 1000.0)
        log(("RCPT " + address + " " + " ".join(rcpt_options)).rstrip())
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.data_calls += 1
        if "data-451-once" in MODES and self.data_calls == 1:
            log("DATA 451")
            return "451 4.3.0 Try again later"
        if "data-552" in MODES:
            log("DATA 552")
            return "552 5.3.4 Message size exceeds fixed limit"
        if "early-250" in MODES:
            log("DATA 554")
            return "554 5.7.1 Message rejected"
        if "data-421" in MODES:
            log("DATA 421")
            asyncio.get_running_loop().call_soon(server.transport.close)
            return "421 4.4.2 Closing connection: timeout exceeded"
        if "two-verdicts" in MODES:
            log("DATA 250+554")
            return "250 2.0.0 Queued\r\n554 5.7.1 Message rejected"
        n = len([f for f in os.listdir(ARGS.dir) if f.endswith(".eml")]) + 1
        base = os.path.join(ARGS.dir, "%03d" % n)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        meta = {
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "rcpt_notify": server.rcpt_notify,
            "tls": bool(server._tls_protocol) or "implicit-tls" in MODES,
            "user": server.user,
        }
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(meta, f)
        os.replace(base + ".json.tmp", base + ".json")
        if "queued-closing" in MODES:
            log("DATA 250+421")
            asyncio.get_running_loop().call_later(0.2, server.transport.close)
            return "250 2.0.0 Queued\r\n421 4.3.2 Closing connection"
        log("DATA 250")
        if "drop-before-reply" in MODES:
            log("DROP")
            server.transport.abort()
            await asyncio.sleep(3600)
        if REPLY_DELAY_MS > 0:
            await asyncio.sleep(REPLY_DELAY_MS / 1000.0)
            log("DATA 250 sent")
        return "250 OK"

    async def handle_RSET(self, server, session, envelope):
        log("RSET")
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        log("QUIT")
        if "drop-after-accept" in MODES:
            server.transport.abort()
            await asyncio.sleep(3600)
        if QUIT_DELAY_MS > 0:
            await asyncio.sleep(QUIT_DELAY_MS / 1000.0)
        return "221 Bye"


def authenticator(server, session, envelope, mechanism, auth_data):
    login = auth_data.login.decode("utf-8", "replace")
    ok = (
        "refuse-login" not in MODES
        and login == ARGS.user
        and auth_data.password.decode("utf-8", "replace") == ARGS.password
    )
    log("AUTH %s %s %s" % (mechanism, login, "ok" if ok else "refused"))
    if ok:
        server.user = login
    return AuthResult(success=ok, handled=False)


def main():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(ARGS.cert, ARGS.key)
    implicit = "implicit-tls" in MODES
    plain = "no-starttls" in MODES or "no-starttls-auth" in MODES
    handler = Handler()

    def factory():
        return Capture(
            handler,
            hostname="capture.localhost",
            tls_context=None if implicit or plain else ctx,
            require_starttls=False,
            auth_require_tls=not implicit and "no-starttls-auth" not in MODES,
            enable_SMTPUTF8="smtputf8" in MODES,
            authenticator=authenticator,
            auth_exclude_mechanism=["PLAIN"] if "login-only" in MODES else None,
            decode_data=False,
            data_size_limit=SIZE_LIMIT,
        )

    class Silent(asyncio.Protocol):
        def connection_made(self, transport):
            log("CONNECT")
            self.transport = transport

    class Endless(asyncio.Protocol):
        # A greeting that never ends: continuation lines, or one line that never ends.
        def connection_made(self, transport):
            log("CONNECT")
            self.transport = transport
            self.paused = False
            self.lines = "endless-continuation" in MODES
            if self.lines:
                transport.write(b"220-capture.localhost\r\n")
            else:
                transport.write(b"220 ")
            self.more()

        def more(self):
            if self.transport.is_closing():
                return
            if self.lines:
                self.transport.write(b"220-still greeting\r\n")
                loop.call_later(0.3, self.more)
            elif not self.paused:
                self.transport.write(b"x" * 65536)
                loop.call_soon(self.more)

        def pause_writing(self):
            self.paused = True

        def resume_writing(self):
            self.paused = False
            if not self.lines:
                loop.call_soon(self.more)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if "slow-reader" in MODES:
        # set before listening, so accepted connections keep the small window
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    listener.bind(("127.0.0.1", ARGS.port))
    server = loop.run_until_complete(
        loop.create_server(Silent if "silent" in MODES
                           else Endless if "endless-continuation" in MODES or "endless-line" in MODES
                           else factory, sock=listener,
                           ssl=ctx if implicit else None)
    )
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
