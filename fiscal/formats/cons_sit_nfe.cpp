/*
 * Writes the invoice consultation request and reads its answer. The answer holds the status
 * header, then, depending on cStat, the authorisation protocol and the cancellation group, then
 * every processed event. LerXml first resets the protocol, its raw XML, the cancellation and the
 * event list, so nothing from an earlier answer survives. Each procEventoNFe element is handed to
 * its own TRetEventoNFe, which gets that element as its reader text and parses it.
 */
#include "fiscal/formats/cons_sit_nfe.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/nfe.h"

namespace fiscal {

using enum TpcnTipoCampo;

bool TConsSitNFe::GerarXML()
{
    TGerador& g = Gerador;
    g.ArquivoFormatoXML.clear();
    g.ListaDeAlertas.clear();
    g.wGrupo(QStringLiteral("consSitNFe ") + NAME_SPACE + QStringLiteral(" versao=\"") + EscaparAtributoXML(Versao) + QLatin1Char('"'));
    g.wCampo(tcStr, QStringLiteral("EP03"), QStringLiteral("tpAmb"), 1, 1, 1, TpAmbToStr(tpAmb),
             QStringLiteral("Identificação do Ambiente"));
    // CONSULTAR is exactly 9 characters, which matches the fixed 9..9 size.
    g.wCampo(tcStr, QStringLiteral("EP04"), QStringLiteral("xServ"), 9, 9, 1, QStringLiteral("CONSULTAR"),
             QStringLiteral("Descrição do serviço"));
    // An access key shorter or longer than 44 characters raises a size alert, which makes the
    // result false.
    g.wCampo(tcEsp, QStringLiteral("EP05"), QStringLiteral("chNFe"), 44, 44, 1, chNFe, QStringLiteral("Chave da NFe"));
    g.wGrupo(QStringLiteral("/consSitNFe"));
    return g.ListaDeAlertas.isEmpty();
}

QString TConsSitNFe::ObterNomeArquivo() const
{
    return LimitarNomeArquivo(OnlyNumber(chNFe) + QStringLiteral("-ped-sit.xml"));
}

namespace {

// A linear membership test over a short list of status codes.
bool Contem(std::initializer_list<int> codigos, int valor)
{
    for (int c : codigos)
        if (c == valor)
            return true;
    return false;
}

}  // namespace

bool TRetConsSitNFe::LerXml()
{
    TLeitor& l = Leitor;
    const auto texto = [&l](const char* tag) { return l.rCampo(tcStr, QString::fromLatin1(tag)).AsString(); };
    const auto inteiro = [&l](const char* tag) { return l.rCampo(tcInt, QString::fromLatin1(tag)).AsInteger(); };
    const auto dataHora = [&l](const char* tag) { return l.rCampo(tcDatHor, QString::fromLatin1(tag)).AsFloat(); };
    bool ok = false;

    // A protocol or cancellation of a previous answer must not pass for this one's.
    TProcNFe& prot = protNFe;
    // Header fields are not reset here, because each one is overwritten below once retConsSitNFe
    // is found.
    prot.tpAmb = TpcnTipoAmbiente::taProducao;
    prot.verAplic.clear();
    prot.chNFe.clear();
    prot.dhRecbto = 0;
    prot.nProt.clear();
    prot.digVal.clear();
    prot.cStat = 0;
    prot.xMotivo.clear();
    prot.cMsg = 0;
    prot.xMsg.clear();
    XMLprotNFe.clear();
    retCancNFe = TRetCancNFe();
    procEventoNFe.Clear();

    try {
        if (l.rExtrai(1, QStringLiteral("retConsSitNFe")).isEmpty())
            return false;
        versao = l.rAtributo(QStringLiteral("versao"));
        tpAmb = StrToTpAmb(ok, texto("tpAmb"));
        verAplic = texto("verAplic");
        nRec = texto("nRec");
        cStat = inteiro("cStat");
        xMotivo = texto("xMotivo");
        cUF = inteiro("cUF");
        dhRecbto = dataHora("dhRecbto");
        chNFe = texto("chNFe");

        // The protocol is read only for these statuses. For 101, 151 and 155, the cancellation
        // below may be read as well.
        if (Contem({100, 101, 104, 110, 150, 151, 155, 301, 302, 303}, cStat)) {
            const QString grupo = l.rExtrai(1, QStringLiteral("protNFe"));
            if (!grupo.isEmpty()) {
                XMLprotNFe = grupo;
                // XMLprotNFe keeps the raw group even when infProt is missing; in that case the
                // protocol fields stay as reset above.
                if (!l.rExtrai(2, QStringLiteral("infProt")).isEmpty()) {
                    prot.tpAmb = StrToTpAmb(ok, texto("tpAmb"));
                    prot.verAplic = texto("verAplic");
                    prot.chNFe = texto("chNFe");
                    prot.dhRecbto = dataHora("dhRecbto");
                    prot.nProt = texto("nProt");
                    prot.digVal = texto("digVal");
                    prot.cStat = inteiro("cStat");
                    prot.xMotivo = texto("xMotivo");
                    prot.cMsg = inteiro("cMsg");
                    prot.xMsg = texto("xMsg");
                }
            }
        }

        // The cancellation is read only for 101, 151 and 155, and only when an infCanc group is
        // present.
        if (Contem({101, 151, 155}, cStat) && !l.rExtrai(1, QStringLiteral("infCanc")).isEmpty()) {
            TRetCancNFe& canc = retCancNFe;
            canc.tpAmb = StrToTpAmb(ok, texto("tpAmb"));
            canc.verAplic = texto("verAplic");
            canc.cStat = inteiro("cStat");
            canc.xMotivo = texto("xMotivo");
            canc.cUF = inteiro("cUF");
            canc.chNFE = texto("chNFe");
            canc.dhRecbto = dataHora("dhRecbto");
            canc.nProt = texto("nProt");
        }

        for (int item = 1;; ++item) {
            // Each procEventoNFe is taken by its 1-based index, and the loop stops at the first
            // missing index.
            const QString grupo = l.rExtrai(1, QStringLiteral("procEventoNFe"), QString(), item);
            if (grupo.isEmpty())
                break;
            TRetEventoNFe& evento = procEventoNFe.New().RetEventoNFe;
            // Each event gets its own reader text and a UTF-8 copy of its element. Its LerXml
            // result is not checked, so the item is added whatever that read returns.
            evento.Leitor.Arquivo = grupo;
            evento.XML = grupo.toUtf8();
            evento.LerXml();
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fiscal
