#pragma once

// The batch receipt query (consReciNFe) and its answer, one protocol per invoice of the batch.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/owned_list.h"

#include <QString>

namespace fiscal {

// The batch receipt query consReci + suffix ("NFe" gives consReciNFe).
class TConsReciDFe {
public:
    TConsReciDFe(const QString& AVersao, const QString& ANameSpace, const QString& AtagGrupoMsg);
    TConsReciDFe(const TConsReciDFe&) = delete;
    TConsReciDFe& operator=(const TConsReciDFe&) = delete;

    TGerador Gerador;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString nRec;
    QString Versao;
    QString NameSpace;  // placed verbatim in the root tag, e.g. xmlns="..."
    QString tagGrupoMsg;

    // Writes the query into Gerador.ArquivoFormatoXML; true when no alert was recorded.
    // The alert list is cleared first.
    bool GerarXML();
    // The digits of nRec, then "-ped-rec.xml".
    QString ObterNomeArquivo() const;
};

// One invoice protocol of a receipt answer.
class TProtDFeCollectionItem {
public:
    QString Id;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString verAplic;
    QString chDFe;
    TDateTime dhRecbto = 0;
    QString nProt;
    QString digVal;
    int cStat = 0;
    QString xMotivo;
    QString XMLprotDFe;  // the whole prot element as cut from the answer

    void Assign(const TProtDFeCollectionItem& Source) { *this = Source; }
};

class TProtDFeCollection : public TOwnedCollection<TProtDFeCollectionItem> {};

// The receipt answer retConsReci + suffix.
class TRetConsReciDFe {
public:
    explicit TRetConsReciDFe(const QString& AtagGrupoMsg);
    TRetConsReciDFe(const TRetConsReciDFe&) = delete;
    TRetConsReciDFe& operator=(const TRetConsReciDFe&) = delete;

    TLeitor Leitor;
    QString versao;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString verAplic;
    QString nRec;
    int cStat = 0;
    QString xMotivo;
    int cUF = 0;
    int cMsg = 0;
    QString xMsg;
    TProtDFeCollection ProtDFe;
    QString tagGrupoMsg;

    // Makes ProtDFe a copy of Value; the two lists share no item.
    void SetProtDFe(const TProtDFeCollection& Value) { ProtDFe.Assign(Value); }

    // Reads Leitor.Arquivo; the protocols only while cStat is 104. False when the answer group is
    // missing or a field does not read; what was read before stays. Never raises.
    bool LerXML();
};

}  // namespace fiscal
