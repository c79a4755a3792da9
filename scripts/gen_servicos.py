#!/usr/bin/python3
"""Writes the endpoint table RORuNFeServicos.ini from the public address lists in tests/fixtures/data.

Inputs (under <shared>/fixtures/data; <shared> is the repository's tests folder by default):
  wsnfe_4.00_mod55.xml, wsnfe_4.00_mod65.xml  web-service addresses per state and environment
  wsnfe_4.00_mod55_CE.json                     the NF-e services of CE
  wsnfe_4.00_mod65_CE.json                     the NFC-e services of CE
  uri_consulta_nfce.json                       NFC-e consultation addresses ("1" production, "2" homologation)

Output: ASCII INI text with CR LF line ends.

  gen_servicos.py [--shared DIR] [--output FILE | --stdout]
"""

import argparse
import json
import os
import sys
import xml.etree.ElementTree as ET

STATES = ["AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA", "PB",
          "PE", "PI", "PR", "RJ", "RN", "RO", "RS", "RR", "SC", "SE", "SP", "TO"]
NFE_PLACES = STATES + ["SVAN", "SVRS", "SVC-AN", "SVC-RS", "AN"]
NFCE_PLACES = STATES + ["SVAN", "SVRS"]

NFE_USAR = {uf: "SVRS" for uf in ["AC", "AL", "AP", "DF", "ES", "PB", "PI", "RJ", "RN", "RO", "RR",
                                  "SC", "SE", "TO"]}
NFE_USAR.update({"MA": "SVAN", "PA": "SVAN"})
NFCE_USAR = {uf: "SVRS" for uf in ["AC", "AL", "AP", "BA", "DF", "ES", "MA", "PA", "PB", "PE", "PI",
                                   "RJ", "RN", "RO", "RR", "SC", "SE", "TO"]}

# The lists' places under the table's names.
PLACE_NAMES = {"SVCAN": "SVC-AN", "SVCRS": "SVC-RS"}

# Element of the lists -> key of the table (the lists' "version" is the schema's, not the service's).
SERVICE_KEYS = {
    "NfeStatusServico": "NfeStatusServico_4.00",
    "NfeAutorizacao": "NfeAutorizacao_4.00",
    "NfeRetAutorizacao": "NfeRetAutorizacao_4.00",
    "NfeInutilizacao": "NfeInutilizacao_4.00",
    "NfeConsultaProtocolo": "NfeConsultaProtocolo_4.00",
    "RecepcaoEvento": "RecepcaoEvento_4.00",
    "NfeConsultaCadastro": "NfeConsultaCadastro_4.00",
    "NfeDistribuicaoDFe": "NFeDistribuicaoDFe_1.01",
    "NfeConsultaDest": "NfeConsultaDest_1.01",
    "NfeDownloadNF": "NfeDownloadNF_1.00",
    "RecepcaoEPEC": "EventoEPEC_1.00",
    "CscNFCe": "AdministrarCSCNFCe_1.00",
}
# Keys of the WSDL and SOAP sections, which name the registry after its operation.
WSDL_KEYS = dict(SERVICE_KEYS, NfeConsultaCadastro="CadConsultaCadastro_4.00")
KEY_ORDER = ["NfeStatusServico", "NfeAutorizacao", "NfeRetAutorizacao", "NfeInutilizacao",
             "NfeConsultaProtocolo", "RecepcaoEvento", "NfeConsultaCadastro", "NfeDistribuicaoDFe",
             "NfeConsultaDest", "NfeDownloadNF", "RecepcaoEPEC", "CscNFCe"]
ENVIRONMENTS = [("P", "producao", "1"), ("H", "homologacao", "2")]
NAMESPACE = "http://www.portalfiscal.inf.br/nfe/wsdl/"


def read_list(path):
    """{place: {"P"|"H": [(element, operation, method, url), ...]}} in the list's order."""
    places = {}
    for uf in ET.parse(path).getroot().findall("UF"):
        place = uf.findtext("sigla").strip()
        place = PLACE_NAMES.get(place, place)
        envs = places.setdefault(place, {})
        for amb, tag, _ in ENVIRONMENTS:
            node = uf.find(tag)
            entries = envs.setdefault(amb, [])
            if node is None:
                continue
            for e in node:
                entries.append((e.tag, e.get("operation", ""), e.get("method", ""), (e.text or "").strip()))
    return places


def service_lines(entries, keys=SERVICE_KEYS):
    found = {}
    for tag, _, _, url in entries:
        if tag in keys and url and tag not in found:
            found[tag] = url
    return ["%s=%s" % (keys[t], found[t]) for t in KEY_ORDER if t in found]


def qrcode_url(entries):
    for tag, _, _, url in entries:
        if tag == "NfeConsultaQR" and url:
            return url
    return ""


def wsdl_sections(entries, suffix):
    ops = {}
    for tag, operation, method, _ in entries:
        if tag in WSDL_KEYS and operation and tag not in ops:
            ops[tag] = (operation, method)
    wsdl = ["[WSDL_V4%s]" % suffix]
    soap = ["[SOAP_V4%s]" % suffix]
    for t in KEY_ORDER:
        if t in ops:
            operation, method = ops[t]
            wsdl.append("%s=%s%s" % (WSDL_KEYS[t], NAMESPACE, operation))
            soap.append("%s=%s%s/%s" % (WSDL_KEYS[t], NAMESPACE, operation, method))
    return wsdl + [""] + soap + [""]


def generate(shared):
    data = os.path.join(shared, "fixtures", "data")
    mod55 = read_list(os.path.join(data, "wsnfe_4.00_mod55.xml"))
    mod65 = read_list(os.path.join(data, "wsnfe_4.00_mod65.xml"))
    # CE publishes its services apart from the lists, which keep only its query-code addresses.
    for places, name in ((mod55, "wsnfe_4.00_mod55_CE.json"), (mod65, "wsnfe_4.00_mod65_CE.json")):
        with open(os.path.join(data, name), encoding="utf-8") as f:
            ce = json.load(f)
        for amb, tag, _ in ENVIRONMENTS:
            entries = [e for e in places.get("CE", {}).get(amb, []) if e[0] == "NfeConsultaQR"]
            entries += [(service, "", "", url) for service, url in ce[tag].items()]
            places.setdefault("CE", {})[amb] = entries
    with open(os.path.join(data, "uri_consulta_nfce.json"), encoding="utf-8") as f:
        consulta = json.load(f)

    lines = ["; NF-e web service addresses by state and environment"]
    for place in NFE_PLACES:
        for amb, _, _ in ENVIRONMENTS:
            lines.append("[NFe_%s_%s]" % (place, amb))
            if place in NFE_USAR:
                lines.append("Usar=NFe_%s_%s" % (NFE_USAR[place], amb))
            else:
                lines += service_lines(mod55.get(place, {}).get(amb, []))
            lines.append("")

    lines.append("; NFC-e web service, query-code and consultation addresses by state and environment")
    for place in NFCE_PLACES:
        for amb, _, code in ENVIRONMENTS:
            lines.append("[NFCe_%s_%s]" % (place, amb))
            entries = mod65.get(place, {}).get(amb, [])
            if place in NFCE_USAR:
                lines.append("Usar=NFCe_%s_%s" % (NFCE_USAR[place], amb))
            elif place != "SVAN":
                lines += service_lines(entries)
            if place in STATES:
                qr = qrcode_url(entries)
                if qr:
                    lines.append("URL-QRCode=%s" % qr)
                    lines.append("URL-QRCode_2.00=%s" % qr)
                url = consulta.get(code, {}).get(place, "")
                if url:
                    lines.append("URL-ConsultaNFCe=%s" % url)
                    lines.append("URL-ConsultaNFCe_2.00=%s" % url)
            lines.append("")

    common = mod55.get("SVRS", {}).get("P", []) + mod55.get("AN", {}).get("P", []) + \
        mod65.get("AM", {}).get("P", [])
    sp = mod55.get("SP", {}).get("P", []) + mod65.get("SP", {}).get("P", []) + common
    lines += wsdl_sections(common, "")
    lines += wsdl_sections(sp, "_SP")
    while lines and lines[-1] == "":
        lines.pop()
    text = "\r\n".join(lines) + "\r\n"
    return text.encode("ascii")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shared", default=os.path.join(repo, "tests"))
    parser.add_argument("--output", default=os.path.join(repo, "fiscal", "component", "endpoints",
                                                         "resources", "RORuNFeServicos.ini"))
    parser.add_argument("--stdout", action="store_true", help="write the table to standard output")
    args = parser.parse_args()
    content = generate(args.shared)
    if args.stdout:
        sys.stdout.buffer.write(content)
        return 0
    os.makedirs(os.path.dirname(args.output), exist_ok=True)
    tmp = args.output + ".tmp"
    with open(tmp, "wb") as f:
        f.write(content)
    os.replace(tmp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
