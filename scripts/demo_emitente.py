#!/usr/bin/python3
"""Prints the CNPJ and the state abbreviation of the issuer of an invoice file (from its access
key), as "<cnpj> <uf>": the demo month is generated from this document (scripts/demo_mes/nfce.xml,
the demo shop's own), so the demo certificate carries its CNPJ and sistema.ini names its state.

  demo_emitente.py <invoice xml>
"""
import re
import sys

UF = {"11": "RO", "12": "AC", "13": "AM", "14": "RR", "15": "PA", "16": "AP", "17": "TO", "21": "MA",
      "22": "PI", "23": "CE", "24": "RN", "25": "PB", "26": "PE", "27": "AL", "28": "SE", "29": "BA",
      "31": "MG", "32": "ES", "33": "RJ", "35": "SP", "41": "PR", "42": "SC", "43": "RS", "50": "MS",
      "51": "MT", "52": "GO", "53": "DF"}


def main():
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        m = re.search(r'<infNFe[^>]*\sId="NFe(\d{44})"', f.read())
    if not m or m.group(1)[:2] not in UF:
        sys.exit("demo_emitente: no access key in %s" % sys.argv[1])
    key = m.group(1)
    print(key[6:20], UF[key[:2]])


if __name__ == "__main__":
    main()
