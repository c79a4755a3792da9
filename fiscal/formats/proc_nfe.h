#pragma once

// The authorisation protocol of an invoice and the nfeProc document that joins the signed invoice
// with its protocol.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/formats/gerador.h"

#include <QString>

#include <memory>

namespace fiscal {

// The authorisation protocol of an invoice, and the nfeProc document: the signed invoice
// followed by its protocol.
class TProcNFe {
public:
    TProcNFe();
    TProcNFe(const TProcNFe& other);
    TProcNFe& operator=(const TProcNFe& other);
    ~TProcNFe();

    // Made on first use: most invoices held never build their nfeProc.
    TGerador& Gerador() const;

    QString PathNFe;
    QString PathRetConsReciNFe;
    QString PathRetConsSitNFe;
    TpcnTipoAmbiente tpAmb{};
    QString verAplic;
    QString chNFe;
    TDateTime dhRecbto = 0;
    QString nProt;
    QString digVal;
    int cStat = 0;
    QString xMotivo;
    QString Versao;
    int cMsg = 0;
    QString xMsg;
    QString XML_NFe;
    QString XML_prot;

    // Copies every field (not the writer).
    void Assign(const TProcNFe& source);

    // Builds the nfeProc document into Gerador().ArquivoFormatoXML, gathering the invoice and the
    // protocol from the files or the fields first when XML_NFe and XML_prot are both empty.
    // True only when a document was written and no alert was recorded.
    bool GerarXML();

private:
    void Reunir();
    QString ProtocoloDosCampos() const;
    QString ProtocoloDoRecibo();
    QString ProtocoloDaConsulta();

    mutable std::unique_ptr<TGerador> FGerador;
};

}  // namespace fiscal
