#pragma once

// Voiding of a range of invoice numbers: the request (inutNFe), also read back from a stored
// procInutNFe file, and the authority's answer (retInutNFe).

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/formats/signature.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"

#include <QString>

#include <memory>

namespace fiscal {

class TRetInutNFe {
public:
    TRetInutNFe();
    ~TRetInutNFe();
    TRetInutNFe(const TRetInutNFe&) = delete;
    TRetInutNFe& operator=(const TRetInutNFe&) = delete;

    TLeitor& Leitor() const { return *FLeitor; }

    // Reads Leitor().Arquivo: a bare answer, an answer inside an envelope or a stored
    // procInutNFe file. False when neither retInutNFe nor infInut is there, or reading failed.
    bool LerXml();

    QString versao;
    QString Id;
    TpcnTipoAmbiente tpAmb{};
    QString verAplic;
    int cStat = 0;
    QString xMotivo;
    QString xJust;
    int cUF = 0;
    int ano = 0;
    QString CNPJ;
    int Modelo = 0;
    int Serie = 0;
    int nNFIni = 0;
    int nNFFin = 0;
    TDateTime dhRecbto = 0;
    QString nProt;

private:
    std::unique_ptr<TLeitor> FLeitor;
};

class TinutNFe {
public:
    TinutNFe();
    ~TinutNFe();
    TinutNFe(const TinutNFe&) = delete;
    TinutNFe& operator=(const TinutNFe&) = delete;

    TGerador& Gerador() const { return *FGerador; }
    TLeitor& Leitor() const { return *FLeitor; }
    TRetInutNFe& RetInutNFe() const { return *FRetInutNFe; }

    TpcnTipoAmbiente tpAmb{};
    int cUF = 0;
    int ano = 0;
    QString CNPJ;
    int modelo = 0;
    int serie = 0;
    int nNFIni = 0;
    int nNFFin = 0;
    QString xJust;
    QString IDInutilizacao;
    QString Versao;
    TSignature signature;

    // Writes the request into Gerador().ArquivoFormatoXML; true when no alert was recorded.
    // Builds IDInutilizacao and reduces a four-digit ano to its last two digits.
    bool GerarXML();
    // The Id digits followed by "-ped-inu.xml".
    QString ObterNomeArquivo() const;

    // Reads a stored request or procInutNFe file back into the fields and RetInutNFe().
    // A missing or unreadable file raises.
    bool LerXML(const QString& CaminhoArquivo);
    bool LerXMLFromString(const QString& AXML);

private:
    std::unique_ptr<TGerador> FGerador;
    std::unique_ptr<TLeitor> FLeitor;
    std::unique_ptr<TRetInutNFe> FRetInutNFe;
};

}  // namespace fiscal
