/*
 * Builds the nfeProc document, which wraps a signed invoice and its authorisation protocol.
 * GerarXML clears the lazily made writer, calls Reunir when XML_NFe and XML_prot are both empty,
 * and then wraps the two texts. Reunir loads the invoice file, takes the key from its Id, and
 * builds the protocol in one of three ways, chosen by which answer paths are set: from the fields,
 * from a receipt answer read through TLeitor, or by copying elements out of a situation answer.
 * Problems are recorded as alerts in the writer's list, and any alert makes GerarXML return false.
 */
#include "fiscal/formats/proc_nfe.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/time_zone.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/nfe.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"

#include <QFileInfo>

namespace fiscal {

namespace {

bool ArquivoExiste(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString CarregarTexto(const QString& path)
{
    return DecodeText(ReadFileBytes(path));
}

// Escaped element content.
QString Tag(const QString& nome, const QString& valor)
{
    return QLatin1Char('<') + nome + QLatin1Char('>') + ParseText(valor, false) + QStringLiteral("</") + nome +
           QLatin1Char('>');
}

// The element copied as it stands in the source (its content is already XML).
QString TagCopiada(const QString& nome, const QString& fonte)
{
    // The markers are bare tags, so an element written with attributes in the source is not
    // matched.
    const QString inicio = QLatin1Char('<') + nome + QLatin1Char('>');
    const QString fim = QStringLiteral("</") + nome + QLatin1Char('>');
    return inicio + RetornarConteudoEntre(fonte, inicio, fim) + fim;
}

}  // namespace

TProcNFe::TProcNFe() = default;

TProcNFe::TProcNFe(const TProcNFe& other)
{
    // The copy starts without a writer; Gerador makes its own on first use, so two objects never
    // share alerts or output.
    Assign(other);
}

TProcNFe& TProcNFe::operator=(const TProcNFe& other)
{
    // Assign keeps this object's writer and its output.
    Assign(other);
    return *this;
}

TProcNFe::~TProcNFe() = default;

TGerador& TProcNFe::Gerador() const
{
    if (!FGerador)
        FGerador = std::make_unique<TGerador>();
    return *FGerador;
}

void TProcNFe::Assign(const TProcNFe& source)
{
    if (this == &source)
        return;
    // Every public field is copied, including the gathered XML_NFe and XML_prot, so when these are
    // set a copy's GerarXML wraps the same texts without reading any file.
    PathNFe = source.PathNFe;
    PathRetConsReciNFe = source.PathRetConsReciNFe;
    PathRetConsSitNFe = source.PathRetConsSitNFe;
    tpAmb = source.tpAmb;
    verAplic = source.verAplic;
    chNFe = source.chNFe;
    dhRecbto = source.dhRecbto;
    nProt = source.nProt;
    digVal = source.digVal;
    cStat = source.cStat;
    xMotivo = source.xMotivo;
    Versao = source.Versao;
    cMsg = source.cMsg;
    xMsg = source.xMsg;
    XML_NFe = source.XML_NFe;
    XML_prot = source.XML_prot;
}

QString TProcNFe::ProtocoloDosCampos() const
{
    // The Id gets the prefix only when it is absent: nProt 123 gives Id ID123, while a number
    // already containing ID anywhere is used unchanged.
    const QString id = nProt.contains(QStringLiteral("ID")) ? nProt : QStringLiteral("ID") + nProt;

    QString dh = FormatDateTime(QStringLiteral("yyyy-mm-dd\"T\"hh:nn:ss"), dhRecbto);
    // Versions compare as text; from 3.10 on, the zone offset of the state is appended to the
    // time.
    if (Versao >= QStringLiteral("3.10")) {
        // The state is the SV prefix of verAplic when present, otherwise the one whose code is the
        // key's first two digits, e.g. a chNFe starting 35 gives CodigoParaUF(35).
        const QString uf = verAplic.left(2) == QStringLiteral("SV") ? verAplic.left(2)
                                                                     : CodigoParaUF(chNFe.left(2).toInt());
        dh += GetUTC(uf, dhRecbto);
    }

    // Attribute values go through EscaparAtributoXML and each element's value through Tag.
    QString prot = QStringLiteral("<protNFe versao=\"") + EscaparAtributoXML(Versao) + QStringLiteral("\">") +
                   QStringLiteral("<infProt Id=\"") + EscaparAtributoXML(id) + QStringLiteral("\">") +
                   Tag(QStringLiteral("tpAmb"), TpAmbToStr(tpAmb)) + Tag(QStringLiteral("verAplic"), verAplic) +
                   Tag(QStringLiteral("chNFe"), chNFe) + Tag(QStringLiteral("dhRecbto"), dh) +
                   Tag(QStringLiteral("nProt"), nProt) + Tag(QStringLiteral("digVal"), digVal) +
                   Tag(QStringLiteral("cStat"), QString::number(cStat)) + Tag(QStringLiteral("xMotivo"), xMotivo);
    // the message pair is optional; an empty one is left out
    if (cMsg != 0 || !xMsg.isEmpty())
        prot += Tag(QStringLiteral("cMsg"), QString::number(cMsg)) + Tag(QStringLiteral("xMsg"), xMsg);
    return prot + QStringLiteral("</infProt></protNFe>");
}

QString TProcNFe::ProtocoloDoRecibo()
{
    TGerador& g = Gerador();
    TLeitor leitor;
    leitor.CarregarArquivo(PathRetConsReciNFe);
    for (int item = 1;; ++item) {
        if (leitor.rExtrai(1, QStringLiteral("protNFe"), QString(), item).isEmpty())
            break;
        // only the protocol of this invoice
        if (leitor.rCampo(TpcnTipoCampo::tcStr, QStringLiteral("chNFe")).AsString() == chNFe) {
            nProt = leitor.rCampo(TpcnTipoCampo::tcStr, QStringLiteral("nProt")).AsString();
            if (!nProt.trimmed().isEmpty()) {
                // The whole alert list is cleared, which drops the alerts recorded for earlier
                // protNFe items of the answer.
                g.ListaDeAlertas.clear();
                // The returned text is leitor.Grupo as the last rExtrai left it, the matching
                // protNFe.
                return leitor.Grupo;
            }
        }
        // Reached for each protNFe that belongs to another key or has no number, so each of them
        // adds one alert.
        g.wAlerta(QStringLiteral("XR01"), QStringLiteral("PROTOCOLO/NFe"), QStringLiteral("Numero do protocolo"),
                  ERR_MSG_VAZIO);
    }
    // No match leaves an empty protocol and the alerts in place, so GerarXML reports failure.
    return QString();
}

QString TProcNFe::ProtocoloDaConsulta()
{
    const QString resposta = CarregarTexto(PathRetConsSitNFe);
    const QString stat = RetornarConteudoEntre(resposta, QStringLiteral("<cStat>"), QStringLiteral("</cStat>")).trimmed();
    // For these three cStat values the number and the receipt time come from infCanc instead of
    // infProt.
    const bool cancelada = stat == QStringLiteral("101") || stat == QStringLiteral("151") || stat == QStringLiteral("155");
    // The start markers omit the closing bracket so that an infProt or infCanc carrying an Id
    // attribute still matches.
    const QString parte = cancelada
        ? RetornarConteudoEntre(resposta, QStringLiteral("<infCanc"), QStringLiteral("</infCanc>"))
        : RetornarConteudoEntre(resposta, QStringLiteral("<infProt"), QStringLiteral("</infProt>"));
    const QString protocolo = RetornarConteudoEntre(parte, QStringLiteral("<nProt>"), QStringLiteral("</nProt>"));
    // the message pair is optional; an empty one is left out, as the schema refuses it
    const QString cMsgLido = RetornarConteudoEntre(resposta, QStringLiteral("<cMsg>"), QStringLiteral("</cMsg>"));
    const QString xMsgLido = RetornarConteudoEntre(resposta, QStringLiteral("<xMsg>"), QStringLiteral("</xMsg>"));
    const QString mensagem = Trim(cMsgLido).isEmpty() && Trim(xMsgLido).isEmpty()
        ? QString()
        : TagCopiada(QStringLiteral("cMsg"), resposta) + TagCopiada(QStringLiteral("xMsg"), resposta);

    // the number is element text of the answer: taken back to plain text, then escaped
    return QStringLiteral("<protNFe versao=\"") + EscaparAtributoXML(Versao) + QStringLiteral("\">") +
           QStringLiteral("<infProt Id=\"ID") + EscaparAtributoXML(ParseText(protocolo)) + QStringLiteral("\">") +
           TagCopiada(QStringLiteral("tpAmb"), resposta) + TagCopiada(QStringLiteral("verAplic"), resposta) +
           TagCopiada(QStringLiteral("chNFe"), resposta) + TagCopiada(QStringLiteral("dhRecbto"), parte) +
           TagCopiada(QStringLiteral("nProt"), parte) + TagCopiada(QStringLiteral("digVal"), resposta) +
           TagCopiada(QStringLiteral("cStat"), resposta) + TagCopiada(QStringLiteral("xMotivo"), resposta) +
           mensagem + QStringLiteral("</infProt></protNFe>");
}

void TProcNFe::Reunir()
{
    TGerador& g = Gerador();
    QString nfe;
    if (ArquivoExiste(PathNFe))
        nfe = CarregarTexto(PathNFe);
    else
        g.wAlerta(QStringLiteral("XR04"), QStringLiteral("NFE"), QStringLiteral("NFE"), ERR_MSG_ARQUIVO_NAO_ENCONTRADO);

    // The key is the text between Id="NFe and the next quote: Id="NFe123" gives 123.
    chNFe = RetornarConteudoEntre(nfe, QStringLiteral("Id=\"NFe"), QStringLiteral("\""));
    if (chNFe.trimmed().isEmpty())
        g.wAlerta(QStringLiteral("XR01"), QStringLiteral("ID/NFE"), QStringLiteral("Numero da chave da NFe"),
                  ERR_MSG_VAZIO);

    QString prot;
    // The branch follows which answer paths are set; with both set none is taken, prot stays empty
    // and GerarXML then reports an empty protocol.
    if (PathRetConsReciNFe.isEmpty() && PathRetConsSitNFe.isEmpty()) {
        if (!chNFe.isEmpty() || !nProt.isEmpty())
            prot = ProtocoloDosCampos();
        else
            g.wAlerta(QStringLiteral("XR06"), QStringLiteral("RECIBO/SITUAÇÃO"), QStringLiteral("RECIBO/SITUAÇÃO"),
                      ERR_MSG_ARQUIVO_NAO_ENCONTRADO);
    } else if (!PathRetConsReciNFe.isEmpty() && PathRetConsSitNFe.isEmpty()) {
        if (ArquivoExiste(PathRetConsReciNFe))
            prot = ProtocoloDoRecibo();
        else
            g.wAlerta(QStringLiteral("XR06"), QStringLiteral("PROTOCOLO"), QStringLiteral("PROTOCOLO"),
                      ERR_MSG_ARQUIVO_NAO_ENCONTRADO);
    } else if (PathRetConsReciNFe.isEmpty() && !PathRetConsSitNFe.isEmpty()) {
        if (ArquivoExiste(PathRetConsSitNFe))
            prot = ProtocoloDaConsulta();
        else
            g.wAlerta(QStringLiteral("XR06"), QStringLiteral("SITUAÇÃO"), QStringLiteral("SITUAÇÃO"),
                      ERR_MSG_ARQUIVO_NAO_ENCONTRADO);
    }

    // Both are stored even when empty, so a later GerarXML with both still empty gathers again.
    XML_NFe = nfe;
    XML_prot = prot;
}

bool TProcNFe::GerarXML()
{
    TGerador& g = Gerador();
    g.ListaDeAlertas.clear();
    // a failed call leaves no document behind
    g.ArquivoFormatoXML.clear();

    // When either text is already set, both are used as they stand and no file is read.
    if (XML_NFe.isEmpty() && XML_prot.isEmpty())
        Reunir();

    // Any alert from gathering, including one for a missing key, stops the build here.
    if (!g.ListaDeAlertas.isEmpty())
        return false;

    // nothing to wrap is a failure, not an empty document
    const QString inicio = QStringLiteral("<NFe xmlns");
    const QString fim = QStringLiteral("</NFe>");
    const qsizetype p = XML_NFe.indexOf(inicio);
    if (p < 0 || XML_NFe.indexOf(fim, p) < 0) {
        g.wAlerta(QStringLiteral("XR04"), QStringLiteral("NFE"), QStringLiteral("NFE"),
                  XML_NFe.isEmpty() ? ERR_MSG_VAZIO : ERR_MSG_INVALIDO);
        return false;
    }
    if (XML_prot.trimmed().isEmpty()) {
        g.wAlerta(QStringLiteral("XR06"), QStringLiteral("PROTOCOLO"), QStringLiteral("PROTOCOLO"), ERR_MSG_VAZIO);
        return false;
    }

    g.ArquivoFormatoXML.clear();
    g.wGrupo(QStringLiteral("?xml version=\"1.0\" encoding=\"UTF-8\"?"), QString(), false);
    g.wGrupo(QStringLiteral("nfeProc versao=\"") + EscaparAtributoXML(Versao) + QStringLiteral("\" ") + NAME_SPACE);
    // The start marker stops after xmlns, so putting it back before the content rebuilds the full
    // start tag with its attributes; text outside the NFe element in XML_NFe is not written.
    g.wTexto(inicio + RetornarConteudoEntre(XML_NFe, inicio, fim) + fim);
    g.wTexto(XML_prot);
    g.wGrupo(QStringLiteral("/nfeProc"));
    // True only when no alert was recorded while writing.
    return g.ListaDeAlertas.isEmpty();
}

}  // namespace fiscal
