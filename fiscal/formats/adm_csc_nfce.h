#pragma once

// The security-code (CSC) administration request admCscNFCe and its answer retAdmCscNFCe.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/event_types.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/owned_list.h"

#include <QString>

namespace fiscal {

// The security-code (CSC) administration request admCscNFCe. codigoCsc is a secret: it goes into
// the request only, never into an alert.
class TAdmCSCNFCe {
public:
    TAdmCSCNFCe() = default;
    TAdmCSCNFCe(const TAdmCSCNFCe&) = delete;
    TAdmCSCNFCe& operator=(const TAdmCSCNFCe&) = delete;

    TGerador Gerador;
    QString Versao;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    TpcnIndOperacao indOP = TpcnIndOperacao::ioConsultaCSC;
    QString raizCNPJ;  // the first eight digits of the CNPJ
    int idCsc = 0;
    QString codigoCsc;

    // Writes the request into Gerador.ArquivoFormatoXML; dadosCsc only for a revocation. True when
    // no alert was recorded; the alert list is cleared first.
    bool GerarXML();
    // The local date and time of the call as yyyymmddhhnnss, then "-ped-csc.xml".
    QString ObterNomeArquivo() const;
};

// One code of a CSC answer.
class TRetdadosCscCollectionItem {
public:
    int idCsc = 0;
    QString codigoCsc;

    void Assign(const TRetdadosCscCollectionItem& Source) { *this = Source; }
};

class TRetdadosCscCollection : public TOwnedCollection<TRetdadosCscCollectionItem> {};

// The CSC answer retAdmCscNFCe.
class TRetAdmCSCNFCe {
public:
    TRetAdmCSCNFCe() = default;
    TRetAdmCSCNFCe(const TRetAdmCSCNFCe&) = delete;
    TRetAdmCSCNFCe& operator=(const TRetAdmCSCNFCe&) = delete;

    TLeitor Leitor;
    QString versao;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    TpcnIndOperacao indOP = TpcnIndOperacao::ioConsultaCSC;
    int cStat = 0;
    QString xMotivo;
    TRetdadosCscCollection dadosCsc;

    // Reads Leitor.Arquivo; one item with idCsc 0 when the answer carries no dadosCsc. False when
    // retAdmCscNFCe is missing or a field does not read; what was read before stays. Never raises.
    bool LerXml();
};

}  // namespace fiscal
