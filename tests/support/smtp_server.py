"""A loopback SMTP submission server for the e-mail tests (aiosmtpd, run with /usr/bin/python3).

Modes:
  normal  STARTTLS required, then AUTH (PLAIN/LOGIN) required before MAIL
  noauth  STARTTLS offered, no AUTH offered at all (mail accepted without a login)
  notls   no STARTTLS; AUTH allowed over the plain connection and required
  silent  accepts connections and never answers

Every accepted message is written to OUT/NNN.eml with OUT/NNN.json (envelope and login);
every QUIT adds a line to OUT/quit.log. Every command of a session adds "N VERB" to
OUT/session.log (N counts the connections; AUTH lines name the mechanism only, never the
credentials), and the end of a connection adds "N CLOSED". Recipients starting with
"refuse@" get a 550; a message to a recipient starting with "faildata@" gets a 554 after DATA.
Prints "READY <port>" once listening on 127.0.0.1.
"""
import argparse
import asyncio
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse@"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(rcpt.startswith("faildata@") for rcpt in envelope.rcpt_tos):
            return "554 5.6.0 Message refused"
        self.count += 1
        base = os.path.join(self.out_dir, "%03d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        login = session.login_data
        if isinstance(login, bytes):
            login = login.decode("utf-8", "replace")
        with open(base + ".json", "w", encoding="utf-8") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "login": login, "tls": session.ssl is not None}, f)
        return "250 Message accepted for delivery"

    async def handle_QUIT(self, server, session, envelope):
        with open(os.path.join(self.out_dir, "quit.log"), "a", encoding="utf-8") as f:
            f.write("QUIT\n")
        return "221 Bye"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode("utf-8")
        self.password = password.encode("utf-8")

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
                and auth_data.password == self.password):
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)


class NoAuthSMTP(SMTP):
    """Offers no AUTH in its EHLO answer."""

    async def push(self, status):
        if status.startswith("250-AUTH"):
            return
        await super().push(status)


SESSION_VERBS = ("EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "RSET", "NOOP",
                 "VRFY", "QUIT")


def recording(cls, out_dir):
    """`cls` with every session command written to OUT/session.log."""
    counter = [0]

    class Recording(cls):
        def _record(self, what):
            with open(os.path.join(out_dir, "session.log"), "a", encoding="utf-8") as f:
                f.write("%d %s\n" % (self._connection_number, what))

        def connection_made(self, transport):
            if not hasattr(self, "_connection_number"):  # STARTTLS calls it again
                counter[0] += 1
                self._connection_number = counter[0]
            super().connection_made(transport)

        def connection_lost(self, error):
            self._record("CLOSED")
            super().connection_lost(error)

    def wrap(verb):
        async def method(self, arg):
            mechanism = (arg or "").split(" ")[0].upper() if verb == "AUTH" else ""
            self._record((verb + " " + mechanism).strip())
            return await getattr(super(Recording, self), "smtp_" + verb)(arg)
        return method

    for verb in SESSION_VERBS:
        setattr(Recording, "smtp_" + verb, wrap(verb))
    return Recording


async def silent(reader, writer):
    await asyncio.sleep(3600)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--out", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()

    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))

    if args.mode == "silent":
        server = await asyncio.start_server(silent, "127.0.0.1", 0)
    else:
        tls = None
        if args.mode != "notls":
            tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            tls.load_cert_chain(args.cert, args.key)
        handler = Recorder(args.out)
        cls = recording(NoAuthSMTP if args.mode == "noauth" else SMTP, args.out)
        kwargs = dict(hostname="mail.test", tls_context=tls, require_starttls=tls is not None,
                      authenticator=Authenticator(args.user, args.password))
        if args.mode == "normal":
            kwargs.update(auth_required=True, auth_require_tls=True)
        elif args.mode == "notls":
            kwargs.update(auth_required=True, auth_require_tls=False)
        server = await loop.create_server(lambda: cls(handler, **kwargs), "127.0.0.1", 0)

    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)
    await stop
    server.close()


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore")
    asyncio.run(main())
    sys.exit(0)
