#!/usr/bin/python3
"""Prints what a demo run did: the numbers consulted and voided at the double, the archives and
their entries, and the e-mail the capture received.

  demo_summary.py --program-dir <folder> --double-log <folder> --mail-dir <folder>
"""
import argparse
import base64
import email
import email.policy
import glob
import json
import os
import re
import zipfile


def requests(log_dir):
    out = []
    for name in sorted(glob.glob(os.path.join(log_dir, "*.json"))):
        with open(name, encoding="utf-8") as f:
            entry = json.load(f)
        out.append(base64.b64decode(entry["body_base64"]).decode("utf-8", "replace"))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--program-dir", required=True)
    p.add_argument("--double-log", required=True)
    p.add_argument("--mail-dir", required=True)
    a = p.parse_args()

    bodies = requests(a.double_log)
    consulted = [m.group(1) for b in bodies for m in [re.search(r"<consSitNFe\b.*?<chNFe>(\d+)</chNFe>", b, re.S)] if m]
    voided = [m.group(1) for b in bodies for m in [re.search(r"<inutNFe\b.*?<nNFIni>(\d+)</nNFIni>", b, re.S)] if m]
    print("Consultadas (%d): %s" % (len(consulted), ", ".join("nº %d (%s)" % (int(k[25:34]), k) for k in consulted) or "-"))
    print("Inutilizadas (%d): %s" % (len(voided), ", ".join(voided) or "-"))

    temp = os.path.join(a.program_dir, "temp")
    for name in ("Emitidas.zip", "Eventos.zip", "Inutilizadas.zip"):
        path = os.path.join(temp, name)
        if not os.path.exists(path):
            print("%s: não gerado" % name)
            continue
        with zipfile.ZipFile(path) as z:
            entries = z.namelist()
        print("%s: %d arquivo(s)" % (name, len(entries)))
        for e in entries:
            print("    " + e)

    mails = sorted(glob.glob(os.path.join(a.mail_dir, "*.eml")))
    if not mails:
        print("E-mail: nenhum entregue")
    for eml in mails:
        with open(eml[:-4] + ".json", encoding="utf-8") as f:
            meta = json.load(f)
        with open(eml, "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        files = [part.get_filename() for part in msg.iter_attachments()]
        print("E-mail (%s): para %s" % ("STARTTLS" if meta.get("tls") else "sem TLS", ", ".join(meta["rcpt_tos"])))
        print("    assunto: %s" % msg["subject"])
        print("    anexos: %s" % (", ".join(f or "?" for f in files) or "-"))


if __name__ == "__main__":
    main()
