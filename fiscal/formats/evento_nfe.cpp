/*
 * Builds the envEvento batch for NF-e events and loads events back from stored XML or INI text.
 * TInfEvento derives the organ code, the type code and the descriptions. GerarXML walks the Evento
 * collection: it computes each event's id, writes the common fields and a type-specific detEvento,
 * and appends the signature when its URI is set, with the alerts in Gerador deciding the result.
 * LerXMLFromString parses through TRetEventoNFe and copies its fields into a new item added after
 * the existing ones. LerFromIni clears the collection and fills it from the numbered EVENTOnnn
 * sections.
 */
#include "fiscal/formats/evento_nfe.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/time_zone.h"
#include "fiscal/base/xml_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/formats/nfe.h"
#include "fiscal/formats/ret_evento_nfe.h"
#include "platform/ini/mem_ini_file.h"

namespace fiscal {

using enum TpcnTipoCampo;

// The use condition that setxCondUso stores whenever it is given an empty value.
const QString kCondicaoUsoCCe = QStringLiteral(
    "A Carta de Correcao e disciplinada pelo paragrafo 1o-A do art. 7o do Convenio S/N, de 15 de "
    "dezembro de 1970 e pode ser utilizada para regularizacao de erro ocorrido na emissao de "
    "documento fiscal, desde que o erro nao esteja relacionado com: I - as variaveis que determinam "
    "o valor do imposto tais como: base de calculo, aliquota, diferenca de preco, quantidade, valor "
    "da operacao ou da prestacao; II - a correcao de dados cadastrais que implique mudanca do "
    "remetente ou do destinatario; III - a data de emissao ou de saida.");

namespace {

// yyyy-mm-ddThh:nn:ss with ":" whatever the settings' time separator, then the UTC offset.
QString FormatarDataHoraUTC(TDateTime dt, int codigoUF)
{
    // Fields are formatted by number, so the result does not depend on locale separators.
    // Milliseconds are dropped, and the offset comes from GetUTC for the state that codigoUF maps
    // to, at that moment.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s) +
           GetUTC(CodigoParaUF(codigoUF), dt);
}

// Non-digits are stripped first, so a formatted key also works. The digits at positions 20 and 21
// (from zero) are compared, and a key with fewer than 22 digits gives false.
bool EhChaveModelo55(const QString& chave) { return OnlyNumber(chave).mid(20, 2) == QLatin1String("55"); }

}  // namespace

// ---- TDetEvento ----

void TDetEvento::setxCondUso(const QString& value) { xCondUso_ = value.isEmpty() ? kCondicaoUsoCCe : value; }

// ---- TInfEvento ----

int TInfEvento::getcOrgao() const
{
    // An explicitly set organ code wins; otherwise the first two characters of the key are used as
    // a number, so a key starting "35" gives 35, and a non-numeric start gives 0.
    if (cOrgao_ != 0)
        return cOrgao_;
    const QString uf = chNFe.left(2);
    bool ok = false;
    const int codigo = uf.toInt(&ok);
    return ok ? codigo : 0;
}

QString TInfEvento::getTipoEvento() const
{
    // A type without a code makes TpEventoToStr raise; that becomes an empty string, which later
    // shortens the event id.
    try {
        return TpEventoToStr(tpEvento);
    } catch (const std::exception&) {
        return QString();
    }
}

namespace {

// Short accent-free text used in descEvento; a type not listed gives an empty string.
QString DescricaoCurta(TpcnTpEvento tpEvento)
{
    using E = TpcnTpEvento;
    switch (tpEvento) {
    case E::teCCe: return QStringLiteral("Carta de Correcao");
    case E::teCancelamento: return QStringLiteral("Cancelamento");
    case E::teManifDestConfirmacao: return QStringLiteral("Confirmacao da Operacao");
    case E::teManifDestCiencia: return QStringLiteral("Ciencia da Operacao");
    case E::teManifDestDesconhecimento: return QStringLiteral("Desconhecimento da Operacao");
    case E::teManifDestOperNaoRealizada: return QStringLiteral("Operacao nao Realizada");
    case E::teEncerramento: return QStringLiteral("Encerramento");
    case E::teEPEC:
    case E::teEPECNFe: return QStringLiteral("EPEC");
    case E::teInclusaoCondutor: return QStringLiteral("Inclusao Condutor");
    case E::teMultiModal: return QStringLiteral("Registro Multimodal");
    case E::teRegistroPassagem: return QStringLiteral("Registro de Passagem");
    case E::teRegistroPassagemBRId: return QStringLiteral("Registro de Passagem BRId");
    case E::teRegistroCTe: return QStringLiteral("CT-e Autorizado para NF-e");
    case E::teRegistroPassagemNFeCancelado: return QStringLiteral("Registro de Passagem para NF-e Cancelado");
    case E::teRegistroPassagemNFeRFID: return QStringLiteral("Registro de Passagem para NF-e RFID");
    case E::teCTeCancelado: return QStringLiteral("CT-e Cancelado");
    case E::teMDFeCancelado:
    case E::teMDFeCancelado2: return QStringLiteral("MDF-e Cancelado");
    case E::teVistoriaSuframa: return QStringLiteral("Vistoria SUFRAMA");
    case E::tePedProrrog1:
    case E::tePedProrrog2: return QStringLiteral("Pedido de Prorrogacao");
    case E::teCanPedProrrog1:
    case E::teCanPedProrrog2: return QStringLiteral("Cancelamento de Pedido de Prorrogacao");
    case E::teEventoFiscoPP1:
    case E::teEventoFiscoPP2:
    case E::teEventoFiscoCPP1:
    case E::teEventoFiscoCPP2: return QStringLiteral("Evento Fisco");
    case E::teRegistroPassagemNFe: return QStringLiteral("Registro de Passagem NF-e");
    case E::teConfInternalizacao:
        return QStringLiteral("Confirmacao de Internalizacao da Mercadoria na SUFRAMA");
    case E::teCTeAutorizado: return QStringLiteral("CT-e Autorizado");
    case E::teMDFeAutorizado:
    case E::teMDFeAutorizado2: return QStringLiteral("MDF-e Autorizado");
    case E::teCancSubst: return QStringLiteral("Cancelamento por substituicao");
    default: return QString();
    }
}

}  // namespace

QString TInfEvento::getDescEvento() const { return DescricaoCurta(tpEvento); }

// Upper-case accented labels for the types listed here; every other type falls back to the short
// text, and a type with no text at all gives "Não Definido".
QString TInfEvento::DescricaoTipoEvento(TpcnTpEvento tpEvento)
{
    using E = TpcnTpEvento;
    switch (tpEvento) {
    case E::teCCe: return QStringLiteral("CARTA DE CORREÇÃO ELETRÔNICA");
    case E::teCancelamento: return QStringLiteral("CANCELAMENTO DE NF-e");
    case E::teManifDestConfirmacao: return QStringLiteral("CONFIRMAÇÃO DA OPERAÇÃO");
    case E::teManifDestCiencia: return QStringLiteral("CIÊNCIA DA OPERAÇÃO");
    case E::teManifDestDesconhecimento: return QStringLiteral("DESCONHECIMENTO DA OPERAÇÃO");
    case E::teManifDestOperNaoRealizada: return QStringLiteral("OPERAÇÃO NÃO REALIZADA");
    case E::teEncerramento: return QStringLiteral("ENCERRAMENTO");
    case E::teEPEC:
    case E::teEPECNFe: return QStringLiteral("EPEC");
    case E::teInclusaoCondutor: return QStringLiteral("INCLUSAO CONDUTOR");
    case E::teMultiModal: return QStringLiteral("REGISTRO MULTIMODAL");
    case E::teRegistroPassagem: return QStringLiteral("REGISTRO DE PASSAGEM");
    case E::teRegistroPassagemBRId: return QStringLiteral("REGISTRO DE PASSAGEM BRId");
    case E::teRegistroPassagemNFe: return QStringLiteral("REGISTRO DE PASSAGEM NF-e");
    default: break;
    }
    // The remaining described types share the short text; the others are not defined.
    const QString curta = DescricaoCurta(tpEvento);
    return curta.isEmpty() ? QStringLiteral("Não Definido") : curta;
}

// ---- TEventoNFe ----

void TEventoNFe::GerarCPFouCNPJ(const QString& idCNPJ, const QString& idCPF, const QString& digitos)
{
    // The digit count picks the tag: 11 writes CPF and 14 writes CNPJ. Invalid check digits still
    // write the value but add an alert. Any other length writes nothing and adds no alert.
    TGerador& g = Gerador;
    if (digitos.size() == 11) {
        g.wCampo(tcStr, idCPF, QStringLiteral("CPF"), 11, 11, 1, digitos, QStringLiteral("CPF"));
        if (!checks::ValidarCPF(digitos))
            g.wAlerta(idCPF, QStringLiteral("CPF"), QStringLiteral("CPF"), ERR_MSG_INVALIDO);
    } else if (digitos.size() == 14) {
        g.wCampo(tcStr, idCNPJ, QStringLiteral("CNPJ"), 14, 14, 1, digitos, QStringLiteral("CNPJ(MF)"));
        if (!checks::ValidarCNPJ(digitos))
            g.wAlerta(idCNPJ, QStringLiteral("CNPJ"), QStringLiteral("CNPJ(MF)"), ERR_MSG_INVALIDO);
    }
}

void TEventoNFe::GerarIdentificacaoDestinatario(const TDestinatario& dest)
{
    TGerador& g = Gerador;
    g.wCampo(tcStr, QStringLiteral("P27"), QStringLiteral("UF"), 2, 2, 1, dest.UF);
    // idEstrangeiro is written whenever it is set or the UF is "EX", even if CNPJCPF is also
    // filled; otherwise the digits of CNPJCPF decide between CPF and CNPJ.
    if (!dest.idEstrangeiro.isEmpty() || dest.UF == QLatin1String("EX"))
        g.wCampo(tcStr, QStringLiteral("P30"), QStringLiteral("idEstrangeiro"), 5, 20, 1, dest.idEstrangeiro);
    else
        GerarCPFouCNPJ(QStringLiteral("P28"), QStringLiteral("P29"), OnlyNumber(dest.CNPJCPF));
}

// The full destination group with the three totals, used for model 55 keys.
void TEventoNFe::GerarDestNFe(TInfEventoCollectionItem& item)
{
    TGerador& g = Gerador;
    const TDetEvento& det = item.InfEvento.detEvento;
    g.wGrupo(QStringLiteral("dest"));
    GerarIdentificacaoDestinatario(det.dest);
    if (!det.dest.IE.isEmpty())
        g.wCampo(tcStr, QStringLiteral("P31"), QStringLiteral("IE"), 2, 14, 1, det.dest.IE);
    g.wCampo(tcDe2, QStringLiteral("P32"), QStringLiteral("vNF"), 1, 15, 1, det.vNF.ToDouble(),
             QStringLiteral("Valor Total do DF-e"));
    g.wCampo(tcDe2, QStringLiteral("P33"), QStringLiteral("vICMS"), 1, 15, 1, det.vICMS.ToDouble(),
             QStringLiteral("Valor do ICMS"));
    g.wCampo(tcDe2, QStringLiteral("P34"), QStringLiteral("vST"), 1, 15, 1, det.vST.ToDouble(),
             QStringLiteral("Valor TOTAL Icms substituição Tributária"));
    g.wGrupo(QStringLiteral("/dest"));
}

void TEventoNFe::GerarDestNFCe(TInfEventoCollectionItem& item)
{
    const TDestinatario& dest = item.InfEvento.detEvento.dest;
    // The NFC-e destination is optional: it is left out unless a UF and some identification are
    // present.
    if (dest.UF.isEmpty() || (dest.CNPJCPF.isEmpty() && dest.idEstrangeiro.isEmpty()))
        return;
    Gerador.wGrupo(QStringLiteral("dest"));
    GerarIdentificacaoDestinatario(dest);
    Gerador.wGrupo(QStringLiteral("/dest"));
}

// Writes one evento per collection item in collection order; an alert does not stop generation, it
// only makes the result false.
bool TEventoNFe::GerarXML()
{
    TGerador& g = Gerador;
    // Resets the output and the alerts, so each call produces a fresh batch.
    g.ArquivoFormatoXML.clear();
    g.ListaDeAlertas.clear();

    // The same namespace and version attributes go on envEvento and on every evento.
    const QString atributos = QStringLiteral(" ") + NAME_SPACE + QStringLiteral(" versao=\"") + EscaparAtributoXML(Versao) + QLatin1Char('"');
    g.wGrupo(QStringLiteral("envEvento") + atributos);
    g.wCampo(tcInt, QStringLiteral("HP03"), QStringLiteral("idLote"), 1, 15, 1, idLote, QStringLiteral("Numero do Lote"));

    for (int i = 0; i < Evento.Count(); ++i) {
        TInfEventoCollectionItem& item = Evento.Items(i);
        TInfEvento& inf = item.InfEvento;
        const TDetEvento& det = inf.detEvento;

        // The id is "ID" + the type code + the 44 key digits + the sequence with at least two
        // digits: a 6-digit type gives 2+6+44+2 = 54 characters, and nSeqEvento 1 becomes "01".
        // The id is stored back into the item.
        inf.id = QStringLiteral("ID") + inf.TipoEvento() + OnlyNumber(inf.chNFe) +
                 QString::asprintf("%.2d", inf.nSeqEvento);

        g.wGrupo(QStringLiteral("evento") + atributos);
        g.wGrupo(QStringLiteral("infEvento Id=\"") + EscaparAtributoXML(inf.id) + QLatin1Char('"'));
        // An empty type code, for example, gives 48 characters and triggers this alert.
        if (inf.id.size() < 54)
            g.wAlerta(QStringLiteral("HP07"), QStringLiteral("ID"), QString(), QStringLiteral("ID de Evento inválido"));

        // Falls back to the state code in the key when no organ code was set.
        g.wCampo(tcInt, QStringLiteral("HP08"), QStringLiteral("cOrgao"), 1, 2, 1, inf.getcOrgao());
        g.wCampo(tcStr, QStringLiteral("HP09"), QStringLiteral("tpAmb"), 1, 1, 1, TpAmbToStr(inf.tpAmb),
                 QStringLiteral("Identificação do Ambiente"));
        // Only digits are kept. A 14-digit author on a key whose series is 910 to 969 loses its
        // first three digits, leaving 11, so GerarCPFouCNPJ writes it as a CPF.
        QString autor = OnlyNumber(inf.CNPJ);
        if (autor.size() == 14) {
            const int serie = ExtrairSerieChaveAcesso(inf.chNFe);
            if (serie >= 910 && serie <= 969)
                autor = autor.mid(3);  // a CPF kept right-aligned in a CNPJ field
        }
        GerarCPFouCNPJ(QStringLiteral("HP10"), QStringLiteral("HP11"), autor);
        g.wCampo(tcStr, QStringLiteral("HP12"), QStringLiteral("chNFe"), 44, 44, 1, inf.chNFe, QStringLiteral("Chave do DFe"));
        if (!ValidarChave(inf.chNFe))
            g.wAlerta(QStringLiteral("HP12"), QStringLiteral("chNFe"), QString(), QStringLiteral("Chave de NFe inválida"));
        // The UTC offset is taken for the organ's state, the same code written above.
        g.wCampo(tcStr, QStringLiteral("HP13"), QStringLiteral("dhEvento"), 1, 50, 1,
                 FormatarDataHoraUTC(inf.dhEvento, inf.getcOrgao()));
        g.wCampo(tcInt, QStringLiteral("HP14"), QStringLiteral("tpEvento"), 6, 6, 1, inf.TipoEvento());
        g.wCampo(tcInt, QStringLiteral("HP15"), QStringLiteral("nSeqEvento"), 1, 2, 1, inf.nSeqEvento);
        g.wCampo(tcStr, QStringLiteral("HP16"), QStringLiteral("verEvento"), 1, 4, 1, Versao);

        g.wGrupo(QStringLiteral("detEvento versao=\"") + EscaparAtributoXML(Versao) + QLatin1Char('"'));
        g.wCampo(tcStr, QStringLiteral("HP19"), QStringLiteral("descEvento"), 4, 60, 1, inf.DescEvento());

        using E = TpcnTpEvento;
        // Types not listed here get a detEvento holding only descEvento.
        switch (inf.tpEvento) {
        case E::teCCe:
            g.wCampo(tcStr, QStringLiteral("HP20"), QStringLiteral("xCorrecao"), 15, 1000, 1, det.xCorrecao);
            g.wCampo(tcStr, QStringLiteral("HP20a"), QStringLiteral("xCondUso"), 1, 5000, 1, det.xCondUso());
            break;
        case E::teCancelamento:
            g.wCampo(tcStr, QStringLiteral("HP20"), QStringLiteral("nProt"), 15, 15, 1, det.nProt);
            g.wCampo(tcStr, QStringLiteral("HP21"), QStringLiteral("xJust"), 15, 255, 1, det.xJust);
            break;
        case E::teManifDestOperNaoRealizada:
            g.wCampo(tcStr, QStringLiteral("HP21"), QStringLiteral("xJust"), 15, 255, 1, det.xJust);
            break;
        case E::teEPECNFe:
            g.wCampo(tcInt, QStringLiteral("P20"), QStringLiteral("cOrgaoAutor"), 1, 2, 1, det.cOrgaoAutor);
            g.wCampo(tcStr, QStringLiteral("P21"), QStringLiteral("tpAutor"), 1, 1, 1, TipoAutorToStr(det.tpAutor));
            g.wCampo(tcStr, QStringLiteral("P22"), QStringLiteral("verAplic"), 1, 20, 1, det.verAplic);
            g.wCampo(tcStr, QStringLiteral("P23"), QStringLiteral("dhEmi"), 1, 50, 1,
                     FormatarDataHoraUTC(det.dhEmi, det.cOrgaoAutor));
            g.wCampo(tcStr, QStringLiteral("P24"), QStringLiteral("tpNF"), 1, 1, 1, tpNFToStr(det.tpNF));
            g.wCampo(tcStr, QStringLiteral("P25"), QStringLiteral("IE"), 2, 14, 1, det.IE);
            // A model 55 key gets the full dest group; any other key gets the optional NFC-e dest
            // followed by vNF and vICMS directly under detEvento, with no vST.
            if (EhChaveModelo55(inf.chNFe)) {
                GerarDestNFe(item);
            } else {
                GerarDestNFCe(item);
                g.wCampo(tcDe2, QStringLiteral("P32"), QStringLiteral("vNF"), 1, 15, 1, det.vNF.ToDouble(),
                         QStringLiteral("Valor Total do DF-e"));
                g.wCampo(tcDe2, QStringLiteral("P33"), QStringLiteral("vICMS"), 1, 15, 1, det.vICMS.ToDouble(),
                         QStringLiteral("Valor do ICMS"));
            }
            break;
        case E::tePedProrrog1:
        case E::tePedProrrog2:
            g.wCampo(tcStr, QStringLiteral("P19"), QStringLiteral("nProt"), 15, 15, 1, det.nProt);
            // Writes one itemPedido per entry, with numItem as an attribute.
            for (int k = 0; k < det.itemPedido.Count(); ++k) {
                const TitemPedidoCollectionItem& pedido = det.itemPedido.Items(k);
                g.wGrupo(QStringLiteral("itemPedido numItem=\"") + QString::number(pedido.numItem) + QLatin1Char('"'));
                g.wCampo(tcDe2, QStringLiteral("P22"), QStringLiteral("qtdeItem"), 1, 15, 1, pedido.qtdeItem.ToDouble(),
                         QStringLiteral("***"));
                g.wGrupo(QStringLiteral("/itemPedido"));
            }
            break;
        case E::teCanPedProrrog1:
        case E::teCanPedProrrog2:
            g.wCampo(tcStr, QStringLiteral("P19"), QStringLiteral("idPedidoCancelado"), 54, 54, 1, det.idPedidoCancelado);
            g.wCampo(tcStr, QStringLiteral("P20"), QStringLiteral("nProt"), 15, 15, 1, det.nProt);
            break;
        case E::teCancSubst:
            g.wCampo(tcInt, QStringLiteral("HP20"), QStringLiteral("cOrgaoAutor"), 1, 2, 1, det.cOrgaoAutor);
            // tpAutor is always 1 here, whatever det.tpAutor holds.
            g.wCampo(tcInt, QStringLiteral("HP21"), QStringLiteral("tpAutor"), 1, 1, 1, 1);
            g.wCampo(tcStr, QStringLiteral("HP22"), QStringLiteral("verAplic"), 1, 20, 1, det.verAplic);
            g.wCampo(tcStr, QStringLiteral("HP23"), QStringLiteral("nProt"), 15, 15, 1, det.nProt);
            g.wCampo(tcStr, QStringLiteral("HP30"), QStringLiteral("xJust"), 15, 255, 1, det.xJust);
            g.wCampo(tcStr, QStringLiteral("HP31"), QStringLiteral("chNFeRef"), 44, 44, 1, det.chNFeRef,
                     QStringLiteral("Chave do DFe"));
            // The referenced key is written first and then checked, so an invalid one still
            // appears but makes the result false.
            if (!ValidarChave(det.chNFeRef))
                g.wAlerta(QStringLiteral("HP31"), QStringLiteral("chNFeRef"), QString(),
                          QStringLiteral("Chave de NFe Refenciada inválida"));
            break;
        default:
            break;
        }
        g.wGrupo(QStringLiteral("/detEvento"));
        g.wGrupo(QStringLiteral("/infEvento"));

        // The signature is placed after infEvento closes and inside evento; the indentation option
        // is copied so its text matches the surrounding layout.
        TSignature& sig = item.signature;
        if (!sig.URI.isEmpty()) {
            sig.Gerador().Opcoes.IdentarXML = g.Opcoes.IdentarXML;
            sig.GerarXML();
            g.wTexto(sig.Gerador().ArquivoFormatoXML);
        }
        g.wGrupo(QStringLiteral("/evento"));
    }

    g.wGrupo(QStringLiteral("/envEvento"));
    return g.ListaDeAlertas.isEmpty();
}

// Cancellation, correction and recipient-manifestation types are named by idLote. EPEC and the
// extension-request types are named by the digits of the first event's key, passed through
// LimitarNomeArquivo. Any other type raises EventoException.
QString TEventoNFe::ObterNomeArquivo(TpcnTpEvento tpEvento) const
{
    using E = TpcnTpEvento;
    // raises EListError for an empty batch; only the key's digits go into the name
    const auto primeiraChave = [this]() { return OnlyNumber(Evento.Items(0).InfEvento.chNFe); };
    switch (tpEvento) {
    case E::teCCe: return QString::number(idLote) + QStringLiteral("-cce.xml");
    case E::teCancelamento:
    case E::teCancSubst: return QString::number(idLote) + QStringLiteral("-can-eve.xml");
    case E::teManifDestConfirmacao:
    case E::teManifDestCiencia:
    case E::teManifDestDesconhecimento:
    case E::teManifDestOperNaoRealizada: return QString::number(idLote) + QStringLiteral("-man-des.xml");
    case E::teEPECNFe: return LimitarNomeArquivo(primeiraChave() + QStringLiteral("-ped-epec.xml"));
    case E::tePedProrrog1:
    case E::tePedProrrog2: return LimitarNomeArquivo(primeiraChave() + QStringLiteral("-ped-prorr.xml"));
    case E::teCanPedProrrog1:
    case E::teCanPedProrrog2: return LimitarNomeArquivo(primeiraChave() + QStringLiteral("-can-prorr.xml"));
    default:
        throw EventoException(RORuStr(QStringLiteral("Obter nome do arquivo de Evento não Implementado!")));
    }
}

// ---- Import of stored events and INI text ----

bool TEventoNFe::LerXML(const QString& caminhoArquivo)
{
    // A byte-order mark decides the encoding, else UTF-8 when valid, else Windows-1252.
    TLeitor arquivo;
    // TLeitor is used for its file loading and encoding detection; the text is then parsed from
    // the string.
    arquivo.CarregarArquivo(caminhoArquivo);
    return LerXMLFromString(arquivo.Arquivo);
}

bool TEventoNFe::LerXMLFromString(const QString& xml)
{
    // TRetEventoNFe serves only as the parser; its fields are copied out below.
    TRetEventoNFe leitor;
    leitor.Leitor.Arquivo = xml;
    // The item is appended whatever this returns, so a failed read still adds an item holding
    // whatever the parser filled.
    const bool ok = leitor.LerXml();

    TInfEventoCollectionItem& item = Evento.New();
    TInfEvento& inf = item.InfEvento;
    const TInfEvento& lido = leitor.InfEvento;
    inf.id = lido.id;
    // A read organ code of zero is stored as the code derived from the key's first two digits.
    inf.SetcOrgao(lido.getcOrgao());
    inf.tpAmb = lido.tpAmb;
    inf.CNPJ = lido.CNPJ;
    inf.chNFe = lido.chNFe;
    inf.dhEvento = lido.dhEvento;
    inf.tpEvento = lido.tpEvento;
    inf.nSeqEvento = lido.nSeqEvento;
    inf.versaoEvento = lido.versaoEvento;

    TDetEvento& det = inf.detEvento;
    const TDetEvento& detLido = lido.detEvento;
    det.descEvento = detLido.descEvento;
    det.xCorrecao = detLido.xCorrecao;
    // Going through the setter, an empty condition read from the file becomes the default text.
    det.setxCondUso(detLido.xCondUso());
    det.nProt = detLido.nProt;
    det.xJust = detLido.xJust;
    det.cOrgaoAutor = detLido.cOrgaoAutor;
    det.tpAutor = detLido.tpAutor;
    det.verAplic = detLido.verAplic;
    det.dhEmi = detLido.dhEmi;
    det.tpNF = detLido.tpNF;
    det.IE = detLido.IE;
    det.dest.UF = detLido.dest.UF;
    det.dest.CNPJCPF = detLido.dest.CNPJCPF;
    det.dest.idEstrangeiro = detLido.dest.idEstrangeiro;
    det.dest.IE = detLido.dest.IE;
    det.vNF = detLido.vNF;
    det.vICMS = detLido.vICMS;
    det.vST = detLido.vST;

    item.signature.URI = leitor.signature.URI;
    item.signature.DigestValue = leitor.signature.DigestValue;
    item.signature.SignatureValue = leitor.signature.SignatureValue;
    item.signature.X509Certificate = leitor.signature.X509Certificate;

    // Only the first registration answer is copied, and only when one was read.
    if (leitor.retEvento.Count() > 0) {
        const TRetInfEvento& r = leitor.retEvento.Items(0).RetInfEvento;
        TRetInfEvento& d = item.RetInfEvento;
        d.Id = r.Id;
        d.tpAmb = r.tpAmb;
        d.verAplic = r.verAplic;
        d.cOrgao = r.cOrgao;
        d.cStat = r.cStat;
        d.xMotivo = r.xMotivo;
        d.chNFe = r.chNFe;
        d.tpEvento = r.tpEvento;
        d.xEvento = r.xEvento;
        d.nSeqEvento = r.nSeqEvento;
        d.cOrgaoAutor = r.cOrgaoAutor;
        d.CNPJDest = r.CNPJDest;
        d.emailDest = r.emailDest;
        d.dhRegEvento = r.dhRegEvento;
        d.nProt = r.nProt;
        d.XML = r.XML;
    }
    return ok;
}

// Unlike LerXMLFromString, this clears the collection first, so earlier events are dropped.
bool TEventoNFe::LerFromIni(const QString& iniArquivoOuString, bool CCe)
{
    Evento.Clear();
    TMemIniFile ini;
    LerIniArquivoOuString(iniArquivoOuString.toUtf8(), ini);

    // idLote comes from [EVENTO], else from [CCE], else 0.
    idLote = ini.ReadInteger(QStringLiteral("EVENTO"), QStringLiteral("idLote"),
                             ini.ReadInteger(QStringLiteral("CCE"), QStringLiteral("idLote"), 0));

    // Three-digit section numbers: EVENTO001 to EVENTO999.
    for (int n = 1; n <= 999; ++n) {
        const QString secao = QStringLiteral("EVENTO") + IntToStrZero(n, 3);
        // "FIM" is the default for a missing key, so reading stops at the first section that is
        // absent, has an empty chNFe or has FIM; after a gap at EVENTO002, EVENTO003 is never
        // read.
        const QString chave = ini.ReadString(secao, QStringLiteral("chNFe"), QStringLiteral("FIM"));
        if (chave.isEmpty() || chave == QLatin1String("FIM"))
            break;

        TInfEvento& inf = Evento.New().InfEvento;
        inf.SetcOrgao(ini.ReadInteger(secao, QStringLiteral("cOrgao"), 0));
        inf.CNPJ = ini.ReadString(secao, QStringLiteral("CNPJ"), QString());
        inf.chNFe = chave;
        inf.dhEvento = StringToDateTime(ini.ReadString(secao, QStringLiteral("dhEvento"), QString()));
        bool ok = false;
        // The CCe flag forces every event to a correction letter; otherwise the tpEvento text is
        // parsed.
        if (CCe)
            inf.tpEvento = TpcnTpEvento::teCCe;
        else
            inf.tpEvento = StrToTpEventoNFe(ok, ini.ReadString(secao, QStringLiteral("tpEvento"), QString()));
        // Missing values default to sequence 1 and version "1.00".
        inf.nSeqEvento = ini.ReadInteger(secao, QStringLiteral("nSeqEvento"), 1);
        inf.versaoEvento = ini.ReadString(secao, QStringLiteral("versaoEvento"), QStringLiteral("1.00"));

        TDetEvento& det = inf.detEvento;
        if (inf.tpEvento == TpcnTpEvento::teEPECNFe) {
            det.cOrgaoAutor = ini.ReadInteger(secao, QStringLiteral("cOrgaoAutor"), 0);
            det.tpAutor = StrToTipoAutor(ok, ini.ReadString(secao, QStringLiteral("tpAutor"), QStringLiteral("1")));
            det.verAplic = ini.ReadString(secao, QStringLiteral("verAplic"), QStringLiteral("1.0"));
            det.dhEmi = StringToDateTime(ini.ReadString(secao, QStringLiteral("dhEmi"), QString()));
            det.tpNF = StrToTpNF(ok, ini.ReadString(secao, QStringLiteral("tpNF"), QStringLiteral("1")));
            det.IE = ini.ReadString(secao, QStringLiteral("IE"), QString());
            // The destination comes from the shared [DEST] section, so every EPEC event in the
            // file gets the same destination.
            det.dest.UF = ini.ReadString(QStringLiteral("DEST"), QStringLiteral("DestUF"), QString());
            det.dest.CNPJCPF = ini.ReadString(QStringLiteral("DEST"), QStringLiteral("DestCNPJCPF"), QString());
            det.dest.IE = ini.ReadString(QStringLiteral("DEST"), QStringLiteral("DestIE"), QString());
            // Missing or unparsable amounts become 0.
            det.vNF = StringToFloatDef(ini.ReadString(secao, QStringLiteral("vNF"), QString()), 0);
            det.vICMS = StringToFloatDef(ini.ReadString(secao, QStringLiteral("vICMS"), QString()), 0);
            det.vST = StringToFloatDef(ini.ReadString(secao, QStringLiteral("vST"), QString()), 0);
        } else {
            det.xCorrecao = ini.ReadString(secao, QStringLiteral("xCorrecao"), QString());
            // Going through the setter, a missing xCondUso becomes the default condition text.
            det.setxCondUso(ini.ReadString(secao, QStringLiteral("xCondUso"), QString()));
            det.nProt = ini.ReadString(secao, QStringLiteral("nProt"), QString());
            det.xJust = ini.ReadString(secao, QStringLiteral("xJust"), QString());
            det.cOrgaoAutor = ini.ReadInteger(secao, QStringLiteral("cOrgaoAutor"), 0);
            det.verAplic = ini.ReadString(secao, QStringLiteral("verAplic"), QStringLiteral("1.0"));
            det.chNFeRef = ini.ReadString(secao, QStringLiteral("chNFeRef"), QString());
        }
    }
    // Always true, however many sections were read.
    return true;
}

}  // namespace fiscal
