/*
 * Writes the service-status request and reads the authority's answer. The root tags are
 * consStatServ and retConsStatServ plus the suffix given at construction. The request carries cUF
 * only when the GerarcUF flag, fixed at construction, asks for it. LerXml cuts the answer group
 * from Leitor.Arquivo and reads each header field in turn, including the mean time tMed and the
 * return time dhRetorno.
 */
#include "fiscal/formats/cons_stat_serv.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/xml_utils.h"

namespace fiscal {

using enum TpcnTipoCampo;

TConsStatServ::TConsStatServ(const QString& AVersao, const QString& ANamespace, const QString& AtagGrupoMsg,
                             bool AGerarcUF)
    : Versao(AVersao), NameSpace(ANamespace), tagGrupoMsg(AtagGrupoMsg), GerarcUF(AGerarcUF)
{
}

bool TConsStatServ::GerarXML()
{
    TGerador& g = Gerador;
    g.ArquivoFormatoXML.clear();
    g.ListaDeAlertas.clear();
    g.wGrupo(QStringLiteral("consStatServ") + tagGrupoMsg + QLatin1Char(' ') + NameSpace +
             QStringLiteral(" versao=\"") + EscaparAtributoXML(Versao) + QLatin1Char('"'));
    g.wCampo(tcStr, QStringLiteral("FP03"), QStringLiteral("tpAmb"), 1, 1, 1, TpAmbToStr(tpAmb),
             QStringLiteral("Identificação do Ambiente"));
    // Without the flag, the request holds only tpAmb and xServ.
    if (GerarcUF)
        g.wCampo(tcInt, QStringLiteral("FP04"), QStringLiteral("cUF"), 2, 2, 1, cUF,
                 QStringLiteral("Código do UF (Unidade da Federação)"));
    // STATUS is exactly 6 characters, which matches the fixed 6..6 size.
    g.wCampo(tcStr, QStringLiteral("FP05"), QStringLiteral("xServ"), 6, 6, 1, QStringLiteral("STATUS"),
             QStringLiteral("Descrição do serviço"));
    g.wGrupo(QStringLiteral("/consStatServ") + tagGrupoMsg);
    return g.ListaDeAlertas.isEmpty();
}

QString TConsStatServ::ObterNomeArquivo() const
{
    // The name comes from the local clock to the second, so requests within the same second share
    // a file name.
    return FormatDateTime(QStringLiteral("yyyymmddhhnnss"), Now()) + QStringLiteral("-ped-sta.xml");
}

TRetConsStatServ::TRetConsStatServ(const QString& AtagGrupoMsg)
    : tagGrupoMsg(AtagGrupoMsg)
{
}

bool TRetConsStatServ::LerXml()
{
    TLeitor& l = Leitor;
    bool ok = false;
    try {
        l.Grupo = l.Arquivo;
        // A missing answer group returns false before any field is assigned.
        if (l.rExtrai(1, QStringLiteral("retConsStatServ") + tagGrupoMsg).isEmpty())
            return false;
        versao = l.rAtributo(QStringLiteral("versao"));
        // The ok flag from StrToTpAmb is not checked, so an unrecognised tpAmb does not stop the
        // read.
        tpAmb = StrToTpAmb(ok, l.rCampo(tcStr, QStringLiteral("tpAmb")).AsString());
        verAplic = l.rCampo(tcStr, QStringLiteral("verAplic")).AsString();
        cStat = l.rCampo(tcInt, QStringLiteral("cStat")).AsInteger();
        xMotivo = l.rCampo(tcStr, QStringLiteral("xMotivo")).AsString();
        cUF = l.rCampo(tcInt, QStringLiteral("cUF")).AsInteger();
        // Both dhRecbto and dhRetorno are read as date-time values and stored as floating
        // TDateTime numbers.
        dhRecbto = l.rCampo(tcDatHor, QStringLiteral("dhRecbto")).AsFloat();
        tMed = l.rCampo(tcInt, QStringLiteral("tMed")).AsInteger();
        dhRetorno = l.rCampo(tcDatHor, QStringLiteral("dhRetorno")).AsFloat();
        xObs = l.rCampo(tcStr, QStringLiteral("xObs")).AsString();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fiscal
