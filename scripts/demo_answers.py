#!/usr/bin/python3
"""Writes the answers file of the tax-authority double for a demo month.

Consultation: the unconfirmed invoices of the month folder (invoice files without protNFe), in
key order; the first (the first N with --authorised N) is answered as authorised (100, with a
protocol), the others as unknown (217), each in its own environment; any other consultation, an invoice asked in the other
environment included, is answered as unknown (217). Voiding: every number is voided (102, the request's fields echoed, a fresh protocol),
except the numbers given with --refuse (241). Status: in operation (107). Anything else: HTTP 500.
Prints one line per consulted key: "<cStat> <key>".

  demo_answers.py --month-dir <folder of the month's invoices> --out answers.json \
      [--refuse N ...] [--delay-ms MS] [--authorised N]
"""
import argparse
import json
import os
import re
import sys

SOAP = ('<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body>'
        '<nfeResultMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/%s">%s</nfeResultMsg>'
        '</soap:Body></soap:Envelope>')
NFE = 'xmlns="http://www.portalfiscal.inf.br/nfe"'
APLIC = "DEMO-1.00"


def tag(text, name):
    m = re.search(r"<%s(?:\s[^>]*)?>([^<]*)</%s>" % (name, name), text)
    return m.group(1) if m else ""


def invoices(folder):
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            if not name.lower().endswith(".xml"):
                continue
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            if "<infNFe" not in text:
                continue
            m = re.search(r'<infNFe[^>]*\sId="NFe(\d{44})"', text)
            if m:
                found.append((m.group(1), "<protNFe" in text, text))
    found.sort()
    return found


def consulta(key, text, authorised, seq):
    cuf = key[:2]
    tp_amb = tag(text, "tpAmb") or "2"
    if authorised:
        dh_emi = tag(text, "dhEmi") or "{{now}}"
        prot = "1%s%s%010d" % (cuf, key[2:4], seq)
        body = ('<retConsSitNFe versao="4.00" %s><tpAmb>%s</tpAmb><verAplic>%s</verAplic><cStat>100</cStat>'
                '<xMotivo>Autorizado o uso da NF-e</xMotivo><cUF>%s</cUF><dhRecbto>{{now}}</dhRecbto>'
                '<chNFe>%s</chNFe><protNFe versao="4.00"><infProt><tpAmb>%s</tpAmb><verAplic>%s</verAplic>'
                '<chNFe>%s</chNFe><dhRecbto>%s</dhRecbto><nProt>%s</nProt><digVal>%s</digVal><cStat>100</cStat>'
                '<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></retConsSitNFe>'
                % (NFE, tp_amb, APLIC, cuf, key, tp_amb, APLIC, key, dh_emi, prot, tag(text, "DigestValue"), ))
    else:
        body = desconhecida(tp_amb, cuf, key)
    return SOAP % ("NFeConsultaProtocolo4", body)


def desconhecida(tp_amb, cuf, key):
    return ('<retConsSitNFe versao="4.00" %s><tpAmb>%s</tpAmb><verAplic>%s</verAplic><cStat>217</cStat>'
            '<xMotivo>Rejeição: NF-e não consta na base de dados da SEFAZ</xMotivo><cUF>%s</cUF>'
            '<dhRecbto>{{now}}</dhRecbto><chNFe>%s</chNFe></retConsSitNFe>' % (NFE, tp_amb, APLIC, cuf, key))


CONSULTA_REQUEST = r"<consSitNFe\b.*?<tpAmb>%s</tpAmb>.*?<chNFe>%s</chNFe>"


INUT_REQUEST = (r"<inutNFe\b.*?<tpAmb>(?P<tpAmb>\d)</tpAmb>.*?<cUF>(?P<cUF>\d+)</cUF>.*?<ano>(?P<ano>\d+)</ano>"
                r".*?<CNPJ>(?P<CNPJ>\d+)</CNPJ>.*?<mod>(?P<mod>\d+)</mod>.*?<serie>(?P<serie>\d+)</serie>"
                r".*?<nNFIni>(?P<nNFIni>%s)</nNFIni>.*?<nNFFin>(?P<nNFFin>\d+)</nNFFin>")


def inutilizacao(cstat, motivo, protocol):
    prot = "<nProt>1{{cUF}}{{ano}}{{seq:10}}</nProt>" if protocol else ""
    body = ('<retInutNFe versao="4.00" %s><infInut><tpAmb>{{tpAmb}}</tpAmb><verAplic>%s</verAplic>'
            '<cStat>%d</cStat><xMotivo>%s</xMotivo><cUF>{{cUF}}</cUF><ano>{{ano}}</ano><CNPJ>{{CNPJ}}</CNPJ>'
            '<mod>{{mod}}</mod><serie>{{serie}}</serie><nNFIni>{{nNFIni}}</nNFIni><nNFFin>{{nNFFin}}</nNFFin>'
            '<dhRecbto>{{now}}</dhRecbto>%s</infInut></retInutNFe>' % (NFE, APLIC, cstat, motivo, prot))
    return SOAP % ("NFeInutilizacao4", body)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--month-dir", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--refuse", type=int, action="append", default=[])
    p.add_argument("--delay-ms", type=int, default=0)
    p.add_argument("--authorised", type=int, default=1)
    a = p.parse_args()

    def answer(body, **extra):
        r = {"status": 200, "body": body}
        if a.delay_ms:
            r["delay_ms"] = a.delay_ms
        r.update(extra)
        return r

    rules = []
    pending = [(k, t) for k, confirmed, t in invoices(a.month_dir) if not confirmed]
    for i, (key, text) in enumerate(pending):
        authorised = i < a.authorised
        print("%d %s" % (100 if authorised else 217, key))
        rules.append({"match": CONSULTA_REQUEST % (tag(text, "tpAmb") or "2", key),
                      "answer": answer(consulta(key, text, authorised, i + 1), template=True)})
    rules.append({"match": CONSULTA_REQUEST % (r"(?P<tpAmb>\d)", r"(?P<cUF>\d{2})(?P<resto>\d{42})"),
                  "answer": answer(SOAP % ("NFeConsultaProtocolo4",
                                           desconhecida("{{tpAmb}}", "{{cUF}}", "{{cUF}}{{resto}}")),
                                   template=True)})
    for n in a.refuse:
        rules.append({"match": INUT_REQUEST % n,
                      "answer": answer(inutilizacao(241, "Rejeição: Um número da faixa já foi utilizado", False),
                                       template=True)})
    rules.append({"match": INUT_REQUEST % r"\d+",
                  "answer": answer(inutilizacao(102, "Inutilização de número homologado", True), template=True)})
    rules.append({"match": r"<consStatServ\b",
                  "answer": answer(SOAP % ("NFeStatusServico4",
                                           '<retConsStatServ versao="4.00" %s><tpAmb>2</tpAmb><verAplic>%s</verAplic>'
                                           '<cStat>107</cStat><xMotivo>Serviço em Operação</xMotivo><cUF>35</cUF>'
                                           '<dhRecbto>{{now}}</dhRecbto><tMed>1</tMed></retConsStatServ>'
                                           % (NFE, APLIC)), template=True)})
    answers = {"rules": rules,
               "default": {"status": 500, "body": "pedido sem resposta preparada"}}
    tmp = a.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(answers, f, ensure_ascii=False, indent=1)
    os.replace(tmp, a.out)


if __name__ == "__main__":
    sys.exit(main())
