#pragma once

// The service-status request consStatServ and its answer retConsStatServ.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"

#include <QString>


namespace fiscal {

// The service-status request consStatServ.
class TConsStatServ {
public:
    TConsStatServ(const QString& AVersao, const QString& ANamespace, const QString& AtagGrupoMsg, bool AGerarcUF);
    TConsStatServ(const TConsStatServ&) = delete;
    TConsStatServ& operator=(const TConsStatServ&) = delete;

    TGerador Gerador;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    int cUF = 0;
    QString Versao;
    QString NameSpace;
    QString tagGrupoMsg;
    bool GerarcUF = false;

    // Writes the request into Gerador.ArquivoFormatoXML; true when no alert was recorded.
    // The alert list is cleared first.
    bool GerarXML();
    // The local date and time of the call as yyyymmddhhnnss, then "-ped-sta.xml".
    QString ObterNomeArquivo() const;
};

// The answer retConsStatServ.
class TRetConsStatServ {
public:
    explicit TRetConsStatServ(const QString& AtagGrupoMsg = QString());
    TRetConsStatServ(const TRetConsStatServ&) = delete;
    TRetConsStatServ& operator=(const TRetConsStatServ&) = delete;

    TLeitor Leitor;
    QString versao;
    TpcnTipoAmbiente tpAmb = TpcnTipoAmbiente::taProducao;
    QString verAplic;
    int cStat = 0;
    QString xMotivo;
    int cUF = 0;
    TDateTime dhRecbto = 0;
    int tMed = 0;
    TDateTime dhRetorno = 0;
    QString xObs;
    QString tagGrupoMsg;

    // Reads Leitor.Arquivo; false when the answer is missing or does not read.
    bool LerXml();
};

}  // namespace fiscal
