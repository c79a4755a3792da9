#!/usr/bin/python3
"""Writes an endpoint table ("RORuNFeServicos.ini") that sends one state's services to a local server.

The whole embedded table is copied; in the model's section for the state and each environment
given (homologation alone by default), and in every section it is redirected to ("Usar"), each
service address keeps its path and gets https://<host>:<port> in front. Query-code and
consultation addresses stay as they are.

  demo_servicos.py --table fiscal/component/endpoints/resources/RORuNFeServicos.ini --uf SP --port 4433 \
      --out <program folder>/RORuNFeServicos.ini [--model NFCe] [--env H [--env P]] [--host 127.0.0.1]
"""
import argparse
import re
import sys
from urllib.parse import urlsplit


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--table", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--uf", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--model", default="NFCe")
    p.add_argument("--env", action="append", choices=["H", "P"])
    p.add_argument("--host", default="127.0.0.1")
    a = p.parse_args()
    if a.host not in ("127.0.0.1", "localhost", "::1"):
        sys.exit("demo_servicos: loopback only")

    with open(a.table, encoding="ascii", newline="") as f:
        lines = f.read().splitlines()

    sections = {}
    current = None
    for line in lines:
        t = line.strip()
        m = re.fullmatch(r"\[(.+)\]", t)
        if m:
            current = m.group(1).upper()
            sections.setdefault(current, {})
        elif current and "=" in t and not t.startswith(";"):
            k, _, v = t.partition("=")
            sections[current][k.strip().upper()] = v.strip()

    chain = []
    for env in a.env or ["H"]:
        name = ("%s_%s_%s" % (a.model, a.uf, env)).upper()
        if name not in sections:
            sys.exit("demo_servicos: section %s_%s_%s not in the table" % (a.model, a.uf, env))
        while name and name in sections and name not in chain:
            chain.append(name)
            name = sections[name].get("USAR", "").upper()

    base = "https://%s:%d" % ("[::1]" if a.host == "::1" else a.host, a.port)
    out = []
    current = None
    for line in lines:
        t = line.strip()
        m = re.fullmatch(r"\[(.+)\]", t)
        if m:
            current = m.group(1).upper()
        elif current in chain and "=" in t and not t.startswith(";"):
            k, _, v = t.partition("=")
            if v.strip().lower().startswith("http") and not k.strip().upper().startswith("URL-"):
                parts = urlsplit(v.strip())
                line = "%s=%s%s" % (k.strip(), base, parts.path or "/")
        out.append(line)

    with open(a.out, "w", encoding="ascii", newline="") as f:
        f.write("\r\n".join(out) + "\r\n")


if __name__ == "__main__":
    main()
