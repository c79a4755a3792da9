#!/usr/bin/python3
"""Prints what a demo run did: the invoices consulted and what became of each, the numbers voided
in this run and why, the archives with what each entry is, and the e-mail the capture received.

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


def tag(text, name):
    m = re.search(r"<(?:\w+:)?%s(?:\s[^>]*)?>([^<]*)</(?:\w+:)?%s>" % (name, name), text)
    return m.group(1) if m else ""


def protocols(program_dir):
    """The authorisation protocol of each key, as the invoice files hold it after the run."""
    out = {}
    for root, _, files in os.walk(os.path.join(program_dir, "NFe", "Emitidas")):
        for name in files:
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for prot in re.findall(r"<protNFe\b.*?</protNFe>", text, re.S):
                if tag(prot, "cStat") == "100" and tag(prot, "nProt"):
                    out[tag(prot, "chNFe")] = tag(prot, "nProt")
    return out


def number(key):
    return int(key[25:34])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--program-dir", required=True)
    p.add_argument("--double-log", required=True)
    p.add_argument("--mail-dir", required=True)
    a = p.parse_args()

    bodies = requests(a.double_log)
    consulted = [m.group(1) for b in bodies for m in [re.search(r"<consSitNFe\b.*?<chNFe>(\d+)</chNFe>", b, re.S)] if m]
    voided = [int(m.group(1)) for b in bodies for m in [re.search(r"<inutNFe\b.*?<nNFIni>(\d+)</nNFIni>", b, re.S)] if m]
    prot = protocols(a.program_dir)

    # A number is voided only when the authority answered that it does not know it (217).
    print("Notas consultadas na SEFAZ, as do mês sem protocolo no arquivo (%d):%s" % (len(consulted), "" if consulted else " -"))
    for k in consulted:
        if k in prot:
            fate = "autorizada, protocolo %s" % prot[k]
        elif number(k) in voided:
            fate = "a SEFAZ não conhece a nota (217): número inutilizado"
        else:
            fate = "sem decisão (veja as mensagens do programa)"
        print("    nº %d (%s): %s" % (number(k), k, fate))

    consulted_numbers = {number(k) for k in consulted}
    reasons = ["%d (%s)" % (n, "nota consultada que a SEFAZ não conhece" if n in consulted_numbers
                            else "salto na numeração: nenhuma nota do mês com este número")
               for n in voided]
    print("Inutilização pedida nesta execução (%d): %s" % (len(voided), ", ".join(reasons) or "-"))

    temp = os.path.join(a.program_dir, "temp")
    what = {"Emitidas.zip": "as notas autorizadas do mês",
            "Eventos.zip": "os eventos do mês",
            "Inutilizadas.zip": "os resultados de inutilização dos números do mês, desta execução ou guardados antes"}
    for name in ("Emitidas.zip", "Eventos.zip", "Inutilizadas.zip"):
        path = os.path.join(temp, name)
        if not os.path.exists(path):
            print("%s: não gerado" % name)
            continue
        with zipfile.ZipFile(path) as z:
            entries = [(e, z.read(e).decode("utf-8", "replace")) for e in z.namelist()]
        print("%s: %d arquivo(s), %s" % (name, len(entries), what[name]))
        for e, text in entries:
            if name != "Inutilizadas.zip":
                print("    " + e)
                continue
            first, last = int(tag(text, "nNFIni") or 0), int(tag(text, "nNFFin") or 0)
            numbers = "nº %d" % first if first == last else "nº %d a %d" % (first, last)
            if tag(text, "nProt"):
                result = "inutilizado, protocolo " + tag(text, "nProt")
            elif tag(text, "cStat") in ("563", "256"):
                result = "já inutilizado antes (%s), sem protocolo aqui: obtenha-o na SEFAZ" % tag(text, "cStat")
            else:
                result = "%s - %s" % (tag(text, "cStat"), tag(text, "xMotivo"))
            when = "pedido nesta execução" if first in voided else "guardado antes desta execução"
            print("    %s: %s, %s; %s" % (e, numbers, result, when))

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
