/*
 * Writes the batch receipt query and reads its answer. Root, protocol and key tag names are built
 * from the tagGrupoMsg given at construction, so one pair of classes serves any suffix. GerarXML
 * writes tpAmb and nRec under consReci plus the suffix. LerXML cuts retConsReci plus the suffix
 * from Leitor.Arquivo and reads the header. When cStat is 104, it adds one ProtDFe item per prot
 * element, keeping that element's raw XML.
 */
#include "fiscal/formats/cons_reci_dfe.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/xml_utils.h"

namespace fiscal {

using enum TpcnTipoCampo;

TConsReciDFe::TConsReciDFe(const QString& AVersao, const QString& ANameSpace, const QString& AtagGrupoMsg)
    : Versao(AVersao), NameSpace(ANameSpace), tagGrupoMsg(AtagGrupoMsg)
{
}

bool TConsReciDFe::GerarXML()
{
    TGerador& g = Gerador;
    g.ArquivoFormatoXML.clear();
    g.ListaDeAlertas.clear();
    // For example, the suffix "NFe" opens the root as consReciNFe followed by NameSpace and the
    // escaped versao attribute.
    g.wGrupo(QStringLiteral("consReci") + tagGrupoMsg + QLatin1Char(' ') + NameSpace + QStringLiteral(" versao=\"") +
             EscaparAtributoXML(Versao) + QLatin1Char('"'));
    g.wCampo(tcStr, QStringLiteral("BP03"), QStringLiteral("tpAmb"), 1, 1, 1, TpAmbToStr(tpAmb),
             QStringLiteral("Identificação do Ambiente"));
    // nRec must be exactly 15 characters long; any other length raises an alert and makes the
    // result false.
    g.wCampo(tcEsp, QStringLiteral("BP04"), QStringLiteral("nRec"), 15, 15, 1, nRec,
             QStringLiteral("Numero do recibo"));
    g.wGrupo(QStringLiteral("/consReci") + tagGrupoMsg);
    return g.ListaDeAlertas.isEmpty();
}

// Non-digits are dropped, so "1234-5" gives "12345-ped-rec.xml".
QString TConsReciDFe::ObterNomeArquivo() const { return OnlyNumber(nRec) + QStringLiteral("-ped-rec.xml"); }

TRetConsReciDFe::TRetConsReciDFe(const QString& AtagGrupoMsg)
    : tagGrupoMsg(AtagGrupoMsg)
{
}

bool TRetConsReciDFe::LerXML()
{
    TLeitor& l = Leitor;
    const auto texto = [&l](const QString& tag) { return l.rCampo(tcStr, tag).AsString(); };
    const auto inteiro = [&l](const QString& tag) { return l.rCampo(tcInt, tag).AsInteger(); };
    bool ok = false;
    try {
        l.Grupo = l.Arquivo;
        if (l.rExtrai(1, QStringLiteral("retConsReci") + tagGrupoMsg).isEmpty())
            return false;
        versao = l.rAtributo(QStringLiteral("versao"));
        tpAmb = StrToTpAmb(ok, texto(QStringLiteral("tpAmb")));
        verAplic = texto(QStringLiteral("verAplic"));
        nRec = texto(QStringLiteral("nRec"));
        cStat = inteiro(QStringLiteral("cStat"));
        xMotivo = texto(QStringLiteral("xMotivo"));
        cUF = inteiro(QStringLiteral("cUF"));
        cMsg = inteiro(QStringLiteral("cMsg"));
        xMsg = texto(QStringLiteral("xMsg"));

        // Protocols are read only for status 104; for any other status ProtDFe is left as it was.
        if (cStat == 104) {
            const QString tagProt = QStringLiteral("prot") + tagGrupoMsg;
            for (int i = 1;; ++i) {
                // i is the 1-based index of the prot element, and the loop ends at the first index
                // with none.
                const QString prot = l.rExtrai(2, tagProt, QString(), i);
                if (prot.isEmpty())
                    break;
                TProtDFeCollectionItem& item = ProtDFe.New();
                // The raw element is stored before infProt is sought. An item without infProt
                // therefore keeps its XML but has default fields.
                item.XMLprotDFe = prot;
                if (l.rExtrai(3, QStringLiteral("infProt")).isEmpty())
                    continue;
                item.Id = l.rAtributoDaMarca(QStringLiteral("Id"));
                item.tpAmb = StrToTpAmb(ok, texto(QStringLiteral("tpAmb")));
                item.verAplic = texto(QStringLiteral("verAplic"));
                // The key tag follows the suffix as well: "NFe" reads chNFe.
                item.chDFe = texto(QStringLiteral("ch") + tagGrupoMsg);
                item.dhRecbto = l.rCampo(tcDatHor, QStringLiteral("dhRecbto")).AsFloat();
                item.nProt = texto(QStringLiteral("nProt"));
                item.digVal = texto(QStringLiteral("digVal"));
                item.cStat = inteiro(QStringLiteral("cStat"));
                item.xMotivo = texto(QStringLiteral("xMotivo"));
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fiscal
