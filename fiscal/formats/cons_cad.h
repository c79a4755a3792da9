#pragma once

// The taxpayer register query ConsCad and its answer retConsCad with the registered establishments.

#include "fiscal/base/date_time.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/owned_list.h"
#include "platform/core/persistent.h"

#include <QString>

namespace fiscal {

// The taxpayer register query ConsCad: by IE, else by CNPJ, else by CPF.
class TConsCad : public TPersistent {
public:
    TConsCad() = default;
    TConsCad(const TConsCad&) = delete;
    TConsCad& operator=(const TConsCad&) = delete;

    TGerador Gerador;
    QString UF;
    QString IE;
    QString CNPJ;
    QString CPF;
    QString Versao;

    // Nothing assigns to a query: raises EConvertError for any source.
    void Assign(const TPersistent* Source) override;

    // Writes the query into Gerador.ArquivoFormatoXML; true when no alert was recorded.
    // The alert list is cleared first.
    bool GerarXML();
};

// One registered establishment of a register answer.
class TInfCadCollectionItem {
public:
    QString IE;
    QString CNPJ;
    QString CPF;
    QString UF;
    int cSit = 0;
    int indCredNFe = 0;
    int indCredCTe = 0;
    QString xNome;
    QString xFant;
    QString xRegApur;
    int CNAE = 0;
    TDateTime dIniAtiv = 0;
    TDateTime dUltSit = 0;
    TDateTime dBaixa = 0;
    QString IEUnica;
    QString IEAtual;
    QString xLgr;
    QString nro;
    QString xCpl;
    QString xBairro;
    int cMun = 0;
    QString xMun;
    int CEP = 0;

    void Assign(const TInfCadCollectionItem& Source) { *this = Source; }
};

class TInfCadCollection : public TOwnedCollection<TInfCadCollectionItem> {};

// The register answer retConsCad.
class TRetConsCad {
public:
    TRetConsCad() = default;
    TRetConsCad(const TRetConsCad&) = delete;
    TRetConsCad& operator=(const TRetConsCad&) = delete;

    TLeitor Leitor;
    QString versao;
    QString verAplic;
    int cStat = 0;
    QString xMotivo;
    QString UF;
    QString IE;
    QString CNPJ;
    QString CPF;
    TDateTime dhCons = 0;
    int cUF = 0;
    TInfCadCollection InfCad;

    // Makes InfCad a copy of Value; the two lists share no item.
    void SetInfCad(const TInfCadCollection& Value) { InfCad.Assign(Value); }

    // Reads Leitor.Arquivo: the header from infCons before its first infCad, each entry from its
    // own infCad; one empty entry when there is none. CNPJ and CPF are zero-filled to 14 and 11.
    // False when infCons is missing or a field does not read; what was read before stays.
    // Never raises.
    bool LerXML();
};

}  // namespace fiscal
