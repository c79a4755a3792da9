/*
 * Builds two band-based receipt layouts in memory, one for a sale and one for a cancellation, and
 * fills their labels from the owner's bound NFe document through BeforePrint callbacks while a
 * report runs. The sale layout has four groups: a header group, an item group that repeats over
 * Det, a payment group that repeats over pag, and a closing group. Each group's OnRecord callback
 * stores the current index in fNumItem or fNumPagto, and the band handlers read that index.
 * Controls are created once under fixed names and later looked up by name through C and T, so
 * every name must match the one given at creation. rlVendaBeforePrint is hooked on the sale report
 * itself; it resets the counters and sets up the logo, the QR code and the consumer and protocol
 * labels that the band handlers do not touch.
 */
#include "fiscal/report/danfce_fortes_fr.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/formatting.h"
#include "fiscal/base/ie_rules.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/component/dfe_component.h"
#include "platform/core/trim.h"

#include <qrencode.h>

#include <algorithm>

namespace fiscal {

using report::Band;
using report::Container;
using report::Control;
using report::Font;
using report::Group;
using report::Image;
using report::Placement;
using report::Report;
using report::Text;
using report::TextAlign;

namespace {

// Replaces each ';' in the observation lines, turning one stored entry into several printed lines.
const QString kCR = QStringLiteral("\r");

// Every font this file builds is black Arial; only size, bold and italic vary.
Font Arial(int altura, bool negrito = false, bool italico = false)
{
    return Font{QStringLiteral("Arial"), altura, negrito, italico, Qt::black};
}

// Adds a named Text child to a band or panel and returns it so callers can adjust it further.
// Captions left empty here are filled later by the BeforePrint handlers.
Text& Rotulo(Container& pai, const QString& nome, const QString& texto, const Font& fonte,
             TextAlign alinhamento = TextAlign::Left, bool quebra = true)
{
    Text& t = pai.Add<Text>(nome, texto);
    t.TextFont = fonte;
    t.Alignment = alinhamento;
    t.WordWrap = quebra;
    return t;
}

// A right-hand column of the given width.
Container& Coluna(Container& pai, const QString& nome, int largura)
{
    Container& c = pai.Add<Container>(nome);
    c.Align = Placement::Right;
    c.Width = largura;
    return c;
}

// The Brazilian number formatters are called with doubles, so Currency amounts go through this
// first.
double Valor(Currency c) { return c.ToDouble(); }

}  // namespace

// Both Report objects are created in the member init list, before the constructor body runs.
// Lookups during MontarVenda, such as T("lTitValorPago"), may therefore fall through to
// FrlCancelamento without touching a null pointer.
TRORuNFeDANFCeFortesFr::TRORuNFeDANFCeFortesFr(TRORuNFeDANFCeFortes& AOwner)
    : fRORuNFeDANFCeFortes(AOwner),
      FrlVenda(std::make_unique<Report>()),
      FrlCancelamento(std::make_unique<Report>())
{
    MontarVenda();
    MontarCancelamento();
}

TRORuNFeDANFCeFortesFr::~TRORuNFeDANFCeFortesFr() = default;

// Every handler gets the document through here, so printing with no bound document raises an
// Exception instead of dereferencing null.
const TNFe& TRORuNFeDANFCeFortesFr::NFe() const
{
    const TNFe* nfe = fRORuNFeDANFCeFortes.NFe();
    if (nfe == nullptr)
        throw Exception(QStringLiteral("Componente RORuNFe não atribuído"));
    return *nfe;
}

// Used only when the document lacks a stored QR text or query URL, to have the component build
// one.
TRORuNFe& TRORuNFeDANFCeFortesFr::Componente() const
{
    TRORuNFe* nfe = fRORuNFeDANFCeFortes.RORuNFe();
    if (nfe == nullptr)
        throw Exception(QStringLiteral("Componente RORuNFe não atribuído"));
    return *nfe;
}

// Searches the sale report first and then the cancellation report. If a name exists in both, the
// sale control wins.
Control& TRORuNFeDANFCeFortesFr::C(const char* name) const
{
    const QString nome = QString::fromLatin1(name);
    Control* c = FrlVenda->Find(nome);
    if (c == nullptr)
        c = FrlCancelamento->Find(nome);
    Q_ASSERT(c != nullptr);
    return *c;
}

// A dynamic_cast to a reference throws std::bad_cast if the named control is not a Text.
Text& TRORuNFeDANFCeFortesFr::T(const char* name) const { return dynamic_cast<Text&>(C(name)); }

// ---------------------------------------------------------------------------------------------
// Helpers of both layouts

void TRORuNFeDANFCeFortesFr::PintarQRCode(const QString& QRCodeData, QImage& Picture)
{
    // The UTF-8 bytes are encoded in 8-bit mode. Version 0 lets libqrencode pick the smallest
    // symbol that fits, at error-correction level L.
    const QByteArray dados = QRCodeData.toUtf8();
    QRcode* codigo = QRcode_encodeData(static_cast<int>(dados.size()),
                                       reinterpret_cast<const unsigned char*>(dados.constData()), 0, QR_ECLEVEL_L);
    // A null result means no symbol was produced; it is reported with the byte count of the input.
    if (codigo == nullptr)
        throw Exception(QStringLiteral("QR Code não gerado: texto longo demais (%1 bytes)").arg(dados.size()));
    const int modulos = codigo->width;
    // Adds a one-module white border on each side, one pixel per module. For example, a 25-module
    // symbol becomes a 27x27 image; any scaling is left to the Image control.
    const int lado = modulos + 2;
    QImage imagem(lado, lado, QImage::Format_RGB32);
    imagem.fill(qRgb(255, 255, 255));
    for (int y = 0; y < modulos; ++y)
        for (int x = 0; x < modulos; ++x)
            if (codigo->data[y * modulos + x] & 1)
                imagem.setPixel(x + 1, y + 1, qRgb(0, 0, 0));
    // The symbol is freed before the picture is handed out, because only the copied QImage is
    // kept.
    QRcode_free(codigo);
    Picture = imagem;
}

// Builds the issuer's one-line address, adding each part with its own separator only when it is
// non-empty. For example, street "Rua A", number "10", city "X" and UF "SP" give "Rua A, 10 - X -
// SP". The IE is formatted according to the issuer's UF.
QString TRORuNFeDANFCeFortesFr::CompoemEnderecoCFe() const
{
    const TEmit& emitente = NFe().Emit;
    const TenderEmit& e = emitente.EnderEmit;
    QString s = e.xLgr;
    if (!e.nro.isEmpty())
        s += QStringLiteral(", ") + e.nro;
    if (!e.xCpl.isEmpty())
        s += QLatin1Char(' ') + e.xCpl;
    if (!e.xBairro.isEmpty())
        s += QLatin1Char(' ') + e.xBairro;
    if (!e.xMun.isEmpty())
        s += QStringLiteral(" - ") + e.xMun;
    if (!e.UF.isEmpty())
        s += QStringLiteral(" - ") + e.UF;
    if (e.CEP > 0)
        s += QLatin1Char(' ') + FormatarCEP(e.CEP);
    if (!e.fone.isEmpty())
        s += QStringLiteral(" Fone: ") + FormatarFone(e.fone);
    if (!emitente.IE.isEmpty())
        s += QStringLiteral(" I.E.: ") + FormatarIE(emitente.IE, e.UF);
    return s;
}

// A QR text already stored in the document, once trimmed, wins. Otherwise the component builds the
// URL from the key digits, environment, amounts and signature digest. For the recipient, a foreign
// id takes priority over the digits of CNPJCPF.
QString TRORuNFeDANFCeFortesFr::TextoQRCode() const
{
    const TNFe& nfe = NFe();
    const QString qr = Trim(nfe.infNFeSupl.qrCode);
    if (!qr.isEmpty())
        return qr;
    const QString destinatario =
        !nfe.Dest.idEstrangeiro.isEmpty() ? nfe.Dest.idEstrangeiro : OnlyNumber(nfe.Dest.CNPJCPF);
    return Componente().GetURLQRCode(nfe.Ide.cUF, nfe.Ide.tpAmb, OnlyNumber(nfe.infNFe.ID), destinatario,
                                     nfe.Ide.dEmi, nfe.Total.ICMSTot.vNF, nfe.Total.ICMSTot.vICMS,
                                     nfe.signature.DigestValue, nfe.infNFe.Versao());
}

// Unlike the QR text, the stored urlChave is used as is, without trimming.
QString TRORuNFeDANFCeFortesFr::URLConsulta() const
{
    const TNFe& nfe = NFe();
    if (!nfe.infNFeSupl.urlChave.isEmpty())
        return nfe.infNFeSupl.urlChave;
    return Componente().GetURLConsultaNFCe(nfe.Ide.cUF, nfe.Ide.tpAmb, nfe.infNFe.Versao());
}

// Once a protocol exists, the copy label is dropped. Otherwise " Via Consumidor" or " Via Empresa"
// is appended to the number and series line in rlbMensagemFiscalBeforePrint.
QString TRORuNFeDANFCeFortesFr::TextoVia() const
{
    if (!NFe().procNFe.nProt.isEmpty())
        return QString();
    return QStringLiteral(" Via ") +
           (fRORuNFeDANFCeFortes.ViaConsumidor ? QStringLiteral("Consumidor") : QStringLiteral("Empresa"));
}

// ---------------------------------------------------------------------------------------------
// Sale receipt: the bands

void TRORuNFeDANFCeFortesFr::MontarVenda()
{
    Report& rl = *FrlVenda;
    // Sets the printable width that all panel widths below share: the 44/48/64 value columns and
    // the 144-wide lateral QR panel.
    rl.Width = 302;
    rl.DefaultFont = Arial(9);
    // The report-level hook resets per-run state; the band hooks below fill each band as it
    // prints.
    rl.BeforePrint = [this](Report& r, bool& p) { rlVendaBeforePrint(r, p); };
    // Binds a member handler to a band's BeforePrint, capturing this. Each handler receives the
    // band and can set PrintIt to false to skip it.
    auto ligar = [this](Band& b, void (TRORuNFeDANFCeFortesFr::*h)(Band&, bool&)) {
        b.BeforePrint = [this, h](Band& s, bool& p) { (this->*h)(s, p); };
    };

    // Header
    Group& cabecalho = rl.NewGroup(QStringLiteral("Cabecalho"));
    // This group reports zero records, so it only holds the fixed bands listed in its Headers.
    cabecalho.RecordCount = [] { return 0; };
    Band& rlbDadosCliche = rl.NewBand(QStringLiteral("rlbDadosCliche"));
    Container& pLogo = rlbDadosCliche.Add<Container>(QStringLiteral("pLogo"));
    Image& imgLogo = pLogo.Add<Image>(QStringLiteral("imgLogo"));
    (void)imgLogo;
    Container& pCliche = rlbDadosCliche.Add<Container>(QStringLiteral("pCliche"));
    Rotulo(pCliche, QStringLiteral("lNomeFantasia"), QString(), Arial(12, true), TextAlign::Center);
    Rotulo(pCliche, QStringLiteral("lRazaoSocial"), QString(), Arial(9), TextAlign::Center);
    Rotulo(pCliche, QStringLiteral("lEndereco"), QString(), Arial(9), TextAlign::Center);

    Band& rlbMsgDANFe = rl.NewBand(QStringLiteral("rlbMsgDANFe"));
    Rotulo(rlbMsgDANFe, QStringLiteral("lMsgDANFCe"),
           QStringLiteral("DOCUMENTO AUXILIAR DA NOTA FISCAL DE CONSUMIDOR ELETRÔNICA"), Arial(7, true),
           TextAlign::Center);

    Band& rlbMsgContingencia = rl.NewBand(QStringLiteral("rlbMsgContingencia"));
    // Gray background for the homologation and contingency warnings.
    rlbMsgContingencia.Background = QColor(192, 192, 192);
    Rotulo(rlbMsgContingencia, QStringLiteral("lMsgContingencia"), QString(), Arial(9, true), TextAlign::Center);
    ligar(rlbMsgContingencia, &TRORuNFeDANFCeFortesFr::rlbMsgContingenciaBeforePrint);

    Band& rlbLegenda = rl.NewBand(QStringLiteral("rlbLegenda"));
    Rotulo(rlbLegenda, QStringLiteral("lLegendaItens"), QString(), Arial(9, true), TextAlign::Right, false);
    ligar(rlbLegenda, &TRORuNFeDANFCeFortesFr::rlbLegendaBeforePrint);
    // The Headers list decides which bands belong to this group; a band outside every list is not
    // tied to any group.
    cabecalho.Headers = {&rlbDadosCliche, &rlbMsgDANFe, &rlbMsgContingencia, &rlbLegenda};

    // Items
    Group& itens = rl.NewGroup(QStringLiteral("Itens"));
    // The count is read lazily when the report runs. Calling NFe() now would throw if no document
    // is bound yet.
    itens.RecordCount = [this] { return NFe().Det.Count(); };
    // rlbDetItem, rlbDescItem and rlbOutroItem all index Det with this value.
    itens.OnRecord = [this](int r) { fNumItem = r; };
    Band& rlbDetItem = rl.NewBand(QStringLiteral("rlbDetItem"));
    Rotulo(rlbDetItem, QStringLiteral("mLinhaItem"), QString(), Arial(9));
    Rotulo(rlbDetItem, QStringLiteral("mLinhaTotalItem"), QString(), Arial(9), TextAlign::Right);
    ligar(rlbDetItem, &TRORuNFeDANFCeFortesFr::rlbDetItemBeforePrint);

    Band& rlbDescItem = rl.NewBand(QStringLiteral("rlbDescItem"));
    // The 44-wide right column holds the amounts, and the title labels added after it take the
    // remaining width.
    Container& cDesc = Coluna(rlbDescItem, QStringLiteral("pDescValores"), 44);
    Rotulo(cDesc, QStringLiteral("lDesconto"), QString(), Arial(9), TextAlign::Right, false);
    Rotulo(cDesc, QStringLiteral("lDescValLiq"), QString(), Arial(9), TextAlign::Right, false);
    Rotulo(rlbDescItem, QStringLiteral("lTitDesconto"), QStringLiteral("Desconto"), Arial(9));
    Rotulo(rlbDescItem, QStringLiteral("lTitDescValLiq"), QStringLiteral("Valor Líquido"), Arial(9));
    // A fixed height of 24 leaves room for the discount line plus the net value line.
    // rlbDescItemBeforePrint drops it to 12 when only the discount is shown.
    rlbDescItem.AutoHeight = false;
    rlbDescItem.Height = 24;
    ligar(rlbDescItem, &TRORuNFeDANFCeFortesFr::rlbDescItemBeforePrint);

    Band& rlbOutroItem = rl.NewBand(QStringLiteral("rlbOutroItem"));
    Container& cOutro = Coluna(rlbOutroItem, QStringLiteral("pOutroValores"), 44);
    Rotulo(cOutro, QStringLiteral("lOutro"), QString(), Arial(9), TextAlign::Right, false);
    Rotulo(cOutro, QStringLiteral("lOutroValLiq"), QString(), Arial(9), TextAlign::Right, false);
    Rotulo(rlbOutroItem, QStringLiteral("lTitOutro"), QStringLiteral("Acréscimo"), Arial(9));
    Rotulo(rlbOutroItem, QStringLiteral("lTitOutroValLiq"), QStringLiteral("Valor Líquido"), Arial(9));
    ligar(rlbOutroItem, &TRORuNFeDANFCeFortesFr::rlbOutroItemBeforePrint);

    Band& rlbGap = rl.NewBand(QStringLiteral("rlbGap"));
    rlbGap.AutoHeight = false;
    rlbGap.Height = 2;
    // A two-unit spacer after the items, skipped in summary mode like the item bands themselves.
    rlbGap.BeforePrint = [this](Band&, bool& p) { p = !fResumido; };
    itens.Details = {&rlbDetItem, &rlbDescItem, &rlbOutroItem};
    itens.Footers = {&rlbGap};

    // Totals and payments
    Group& pagamentos = rl.NewGroup(QStringLiteral("Pagamentos"));
    pagamentos.RecordCount = [this] { return NFe().pag.Count(); };
    pagamentos.OnRecord = [this](int r) { fNumPagto = r; };
    // Creates a band with a right column holding a value label named after valor, plus a title
    // label named band name + "Titulo". valor is a control name, not an amount.
    auto linhaValor = [&](const QString& banda, const QString& titulo, const QString& valor, int largura,
                          bool tituloNegrito, bool valorNegrito) -> Band& {
        Band& b = rl.NewBand(banda);
        Container& col = Coluna(b, banda + QStringLiteral("Valores"), largura);
        Rotulo(col, valor, QString(), Arial(9, valorNegrito), TextAlign::Right, false);
        Rotulo(b, banda + QStringLiteral("Titulo"), titulo, Arial(9, tituloNegrito));
        return b;
    };
    Band& rlbTotal = rl.NewBand(QStringLiteral("rlbTotal"));
    {
        // Wider than the other value columns because it holds both the item count and the bold
        // total.
        Container& col = Coluna(rlbTotal, QStringLiteral("pTotalValores"), 64);
        Rotulo(col, QStringLiteral("lQtdTotalItensVal"), QString(), Arial(9, true), TextAlign::Right, false);
        Rotulo(col, QStringLiteral("lTotal"), QString(), Arial(9, true), TextAlign::Right, false);
        Rotulo(rlbTotal, QStringLiteral("lQtdTotalItens"), QStringLiteral("QTD. TOTAL DE ITENS"), Arial(9, true));
        Rotulo(rlbTotal, QStringLiteral("lTitTotal"), QStringLiteral("VALOR TOTAL R$"), Arial(9, true));
    }
    ligar(rlbTotal, &TRORuNFeDANFCeFortesFr::rlbTotalBeforePrint);
    Band& rlbTotalAcrescimo = linhaValor(QStringLiteral("rlbTotalAcrescimo"), QStringLiteral("Acréscimos R$"),
                                         QStringLiteral("lTotalAcrescimo"), 44, false, true);
    ligar(rlbTotalAcrescimo, &TRORuNFeDANFCeFortesFr::rlbTotalAcrescimoBeforePrint);
    Band& rlbTotalDesconto = linhaValor(QStringLiteral("rlbTotalDesconto"), QStringLiteral("Descontos R$"),
                                        QStringLiteral("lTotalDesconto"), 44, false, true);
    ligar(rlbTotalDesconto, &TRORuNFeDANFCeFortesFr::rlbTotalDescontoBeforePrint);
    Band& rlbTotalAPagar = linhaValor(QStringLiteral("rlbTotalAPagar"), QStringLiteral("VALOR A PAGAR R$"),
                                      QStringLiteral("lTotalAPagar"), 44, true, true);
    ligar(rlbTotalAPagar, &TRORuNFeDANFCeFortesFr::rlbTotalAPagarBeforePrint);
    Band& rlbPagamentoTitulo = linhaValor(QStringLiteral("rlbPagamentoTitulo"), QStringLiteral("FORMA DE PAGAMENTO"),
                                          QStringLiteral("lTitValorPago"), 48, false, false);
    // On this band the value column carries a fixed column title instead of an amount, making the
    // band a header row for the payment lines.
    T("lTitValorPago").Caption = QStringLiteral("Valor Pago");
    Band& rlbPagamento = rl.NewBand(QStringLiteral("rlbPagamento"));
    {
        Container& col = Coluna(rlbPagamento, QStringLiteral("pPagamentoValores"), 44);
        Rotulo(col, QStringLiteral("lPagamento"), QString(), Arial(9), TextAlign::Right, false);
        Rotulo(rlbPagamento, QStringLiteral("lMeioPagamento"), QString(), Arial(9));
    }
    ligar(rlbPagamento, &TRORuNFeDANFCeFortesFr::rlbPagamentoBeforePrint);
    Band& rlbTroco = linhaValor(QStringLiteral("rlbTroco"), QStringLiteral("Troco R$"), QStringLiteral("lTroco"), 44,
                                false, false);
    ligar(rlbTroco, &TRORuNFeDANFCeFortesFr::rlbTrocoBeforePrint);
    // The total lines travel with the payment group as its headers, and the change line is its
    // footer.
    pagamentos.Headers = {&rlbTotal, &rlbTotalAcrescimo, &rlbTotalDesconto, &rlbTotalAPagar, &rlbPagamentoTitulo};
    pagamentos.Details = {&rlbPagamento};
    pagamentos.Footers = {&rlbTroco};

    // Closing bands
    Group& fechamento = rl.NewGroup(QStringLiteral("Fechamento"));
    // Another zero-record group, used only to hold the closing bands.
    fechamento.RecordCount = [] { return 0; };
    Band& rlbChaveDeAcesso = rl.NewBand(QStringLiteral("rlbChaveDeAcesso"));
    Rotulo(rlbChaveDeAcesso, QStringLiteral("lTitConsulteChave"), QString(), Arial(9, true), TextAlign::Center);
    Rotulo(rlbChaveDeAcesso, QStringLiteral("lURLConsulta"), QString(), Arial(13), TextAlign::Center);
    Rotulo(rlbChaveDeAcesso, QStringLiteral("lChaveDeAcesso"), QString(), Arial(9), TextAlign::Center);
    // rlbChaveDeAcesso, rlbConsumidor, rlbMensagemFiscal and rlbQRLateral all share one handler.
    // It rewrites the same labels each time it runs, so the order between these bands does not
    // matter.
    ligar(rlbChaveDeAcesso, &TRORuNFeDANFCeFortesFr::rlbMensagemFiscalBeforePrint);

    Band& rlbConsumidor = rl.NewBand(QStringLiteral("rlbConsumidor"));
    Rotulo(rlbConsumidor, QStringLiteral("lConsumidor"), QString(), Arial(9, true), TextAlign::Center);
    Rotulo(rlbConsumidor, QStringLiteral("lNomeConsumidor"), QString(), Arial(9), TextAlign::Center);
    Rotulo(rlbConsumidor, QStringLiteral("lEnderecoConsumidor"), QString(), Arial(9), TextAlign::Center);
    Rotulo(rlbConsumidor, QStringLiteral("lNumeroSerie"), QString(), Arial(9, true), TextAlign::Center);
    Rotulo(rlbConsumidor, QStringLiteral("lProtocolo"), QString(), Arial(9), TextAlign::Center);
    Rotulo(rlbConsumidor, QStringLiteral("lDataAutorizacao"), QString(), Arial(9), TextAlign::Center);
    Rotulo(rlbConsumidor, QStringLiteral("lContingencia"), QString(), Arial(9, true), TextAlign::Center);
    ligar(rlbConsumidor, &TRORuNFeDANFCeFortesFr::rlbMensagemFiscalBeforePrint);

    Band& rlbMensagemFiscal = rl.NewBand(QStringLiteral("rlbMensagemFiscal"));
    Rotulo(rlbMensagemFiscal, QStringLiteral("lCancelada"), QStringLiteral("NFC-e CANCELADA"), Arial(9, true),
           TextAlign::Center);
    Rotulo(rlbMensagemFiscal, QStringLiteral("lMensagemFiscal"), QString(), Arial(9), TextAlign::Center);
    ligar(rlbMensagemFiscal, &TRORuNFeDANFCeFortesFr::rlbMensagemFiscalBeforePrint);

    Band& rlbQRCode = rl.NewBand(QStringLiteral("rlbQRCode"));
    Image& imgQRCode = rlbQRCode.Add<Image>(QStringLiteral("imgQRCode"));
    // The QR bitmap is painted at one pixel per module; this height fixes its printed size.
    imgQRCode.Height = 137;

    Band& rlbQRLateral = rl.NewBand(QStringLiteral("rlbQRLateral"));
    Container& pQRLateral = rlbQRLateral.Add<Container>(QStringLiteral("pQRLateral"));
    pQRLateral.Align = Placement::Left;
    // In lateral mode the QR code takes a fixed 144x120 left panel. The labels ending in "1" flow
    // beside it in place of rlbConsumidor and rlbMensagemFiscal's texts.
    pQRLateral.Width = 144;
    pQRLateral.AutoHeight = false;
    pQRLateral.Height = 120;
    Image& imgQRCodeLateral = pQRLateral.Add<Image>(QStringLiteral("imgQRCodeLateral"));
    imgQRCodeLateral.Height = 120;
    Rotulo(rlbQRLateral, QStringLiteral("lConsumidor1"), QString(), Arial(8, true), TextAlign::Center);
    Rotulo(rlbQRLateral, QStringLiteral("lNomeConsumidor1"), QString(), Arial(8, true), TextAlign::Center);
    Rotulo(rlbQRLateral, QStringLiteral("lEnderecoConsumidor1"), QString(), Arial(8), TextAlign::Center);
    Rotulo(rlbQRLateral, QStringLiteral("lNumeroSerie1"), QString(), Arial(8, true), TextAlign::Center);
    Rotulo(rlbQRLateral, QStringLiteral("lProtocolo1"), QString(), Arial(8, true), TextAlign::Center);
    Rotulo(rlbQRLateral, QStringLiteral("lDataAutorizacao1"), QString(), Arial(8, true), TextAlign::Center);
    Rotulo(rlbQRLateral, QStringLiteral("lContingencia1"), QString(), Arial(8, true), TextAlign::Center);
    Rotulo(rlbQRLateral, QStringLiteral("lMensagemFiscal1"), QString(), Arial(8), TextAlign::Center);
    ligar(rlbQRLateral, &TRORuNFeDANFCeFortesFr::rlbMensagemFiscalBeforePrint);

    Band& rlbRodape = rl.NewBand(QStringLiteral("rlbRodape"));
    Rotulo(rlbRodape, QStringLiteral("lObservacoes"), QString(), Arial(9), TextAlign::Center);
    Rotulo(rlbRodape, QStringLiteral("lTitLei12741"), QString(), Arial(9), TextAlign::Center);
    // rlbRodapeBeforePrint replaces this default caption when the owner's Sistema is set.
    Rotulo(rlbRodape, QStringLiteral("lSistema"), QStringLiteral("Projeto RORu  "), Arial(8, true, true),
           TextAlign::Right, false);
    Container& pGap = rlbRodape.Add<Container>(QStringLiteral("pGapEspacofinalVenda"));
    // The height is not automatic, so the blank space at the end of the receipt equals
    // EspacoFinal, assigned in both report handlers.
    pGap.AutoHeight = false;
    ligar(rlbRodape, &TRORuNFeDANFCeFortesFr::rlbRodapeBeforePrint);
    fechamento.Headers = {&rlbChaveDeAcesso, &rlbConsumidor, &rlbMensagemFiscal, &rlbQRCode, &rlbQRLateral,
                          &rlbRodape};
}

// ---------------------------------------------------------------------------------------------
// Sale receipt: the handlers

void TRORuNFeDANFCeFortesFr::rlVendaBeforePrint(Report&, bool&)
{
    TRORuNFeDANFCeFortes& d = fRORuNFeDANFCeFortes;
    const TNFe& nfe = NFe();

    // Resets the counters so a reprint starts at the first item and the first payment.
    fNumItem = 0;
    fNumPagto = 0;
    C("pGapEspacofinalVenda").Height = d.EspacoFinal;

    // All item and per-item adjustment labels share the owner's item font, so line widths measured
    // later use that font.
    for (const char* nome : {"mLinhaItem", "mLinhaTotalItem", "lTitDesconto", "lTitDescValLiq", "lDesconto",
                             "lDescValLiq", "lTitOutro", "lTitOutroValLiq", "lOutro", "lOutroValLiq"})
        T(nome).TextFont = d.FonteLinhaItem;
    // In one-line mode quantity, price and total go into mLinhaItem, so the second line is hidden.
    T("mLinhaTotalItem").Visible = !d.ImprimeEmUmaLinha;
    T("mLinhaItem").Alignment = d.ImprimeEmUmaLinha ? TextAlign::Right : TextAlign::Left;

    T("lNomeFantasia").Visible = d.ImprimeNomeFantasia;
    T("lNomeFantasia").Caption = nfe.Emit.xFant;
    T("lRazaoSocial").Caption =
        QStringLiteral("CNPJ: ") + FormatarCNPJ(nfe.Emit.CNPJCPF) + QLatin1Char(' ') + nfe.Emit.xNome;
    T("lEndereco").Caption = CompoemEnderecoCFe();

    // Logo
    auto& pLogo = dynamic_cast<Container&>(C("pLogo"));
    auto& imgLogo = dynamic_cast<Image&>(C("imgLogo"));
    // CarregarLogo reports whether a logo was loaded; without one the whole logo panel is hidden.
    const bool temLogo = TDFeReportFortes::CarregarLogo(imgLogo.Picture, d.Logo);
    pLogo.Visible = temLogo;
    imgLogo.Stretch = d.ExpandeLogoMarca;
    pLogo.AutoHeight = false;
    pLogo.Height = d.TamanhoLogoHeight;
    imgLogo.Height = d.TamanhoLogoHeight;
    // A lateral logo takes a left column of the logo width with the picture size reset to 0. A top
    // logo instead fixes the picture's own size.
    if (d.ImprimeLogoLateral) {
        pLogo.Align = Placement::Left;
        pLogo.Width = d.TamanhoLogoWidth;
        imgLogo.PictureWidth = 0;
        imgLogo.PictureHeight = 0;
    } else {
        pLogo.Align = Placement::Top;
        imgLogo.PictureWidth = d.TamanhoLogoWidth;
        imgLogo.PictureHeight = d.TamanhoLogoHeight;
    }
    // With a logo beside the header, its text lines align left; without one they are centred.
    for (const char* nome : {"lNomeFantasia", "lRazaoSocial", "lEndereco"})
        T(nome).Alignment = temLogo ? TextAlign::Left : TextAlign::Center;

    const QString qrcode = TextoQRCode();

    const bool lateral = d.ImprimeQRCodeLateral;
    // Only one QR layout is visible at a time: the QR band plus the consumer band, or the combined
    // lateral band.
    rlVenda().FindBand(QStringLiteral("rlbConsumidor"))->Visible = !lateral;
    rlVenda().FindBand(QStringLiteral("rlbQRCode"))->Visible = !lateral;
    rlVenda().FindBand(QStringLiteral("rlbQRLateral"))->Visible = lateral;
    // Only the visible image is painted; the hidden one keeps whatever picture it had before.
    PintarQRCode(qrcode, dynamic_cast<Image&>(C(lateral ? "imgQRCodeLateral" : "imgQRCode")).Picture);
    const char* sufixo = lateral ? "1" : "";
    // Maps a base label name to the one in the active layout, e.g. "lProtocolo" becomes
    // "lProtocolo1" in lateral mode.
    auto rot = [&](const char* base) -> Text& { return T((QByteArray(base) + sufixo).constData()); };

    // Consumer
    Text& lConsumidor = rot("lConsumidor");
    Text& lNomeConsumidor = rot("lNomeConsumidor");
    const QString doc = Trim(nfe.Dest.CNPJCPF);
    // A foreign id wins. Otherwise the trimmed document is treated as a CPF when it has fewer than
    // 12 characters and as a CNPJ otherwise. For example, "12345678901" (11 characters) takes the
    // CPF branch. The length counts the text as stored.
    if (!nfe.Dest.idEstrangeiro.isEmpty() || !doc.isEmpty()) {
        if (!nfe.Dest.idEstrangeiro.isEmpty())
            lConsumidor.Caption = QStringLiteral("CONSUMIDOR Id. Estrangeiro: ") + nfe.Dest.idEstrangeiro;
        else if (doc.size() < 12)
            lConsumidor.Caption = QStringLiteral("CONSUMIDOR CPF: ") + FormatarCPF(doc);
        else
            lConsumidor.Caption = QStringLiteral("CONSUMIDOR CNPJ: ") + FormatarCNPJ(doc);
        lNomeConsumidor.Caption = nfe.Dest.xNome;
        lNomeConsumidor.Visible = !Trim(nfe.Dest.xNome).isEmpty();
    } else {
        lConsumidor.Caption = QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO");
        lNomeConsumidor.Visible = false;
    }
    const TenderDest& ed = nfe.Dest.EnderDest;
    // Parts are joined with single spaces even when empty. An all-empty address becomes four
    // spaces, which trims to empty and hides the label.
    const QString endereco = QStringList{Trim(ed.xLgr), Trim(ed.nro), Trim(ed.xCpl), Trim(ed.xBairro), Trim(ed.xMun)}
                                 .join(QLatin1Char(' '));
    Text& lEnderecoConsumidor = rot("lEnderecoConsumidor");
    lEnderecoConsumidor.Caption = endereco;
    lEnderecoConsumidor.Visible = !Trim(endereco).isEmpty();

    // Protocol
    Text& lProtocolo = rot("lProtocolo");
    Text& lDataAutorizacao = rot("lDataAutorizacao");
    // With no protocol, both labels are cleared and hidden. With one, the date label still hides
    // when dhRecbto is 0.
    if (Trim(nfe.procNFe.nProt).isEmpty()) {
        lProtocolo.Caption.clear();
        lDataAutorizacao.Caption.clear();
        lProtocolo.Visible = false;
        lDataAutorizacao.Visible = false;
    } else {
        lProtocolo.Caption = QStringLiteral("Protocolo de Autorização: ") + nfe.procNFe.nProt;
        lProtocolo.Visible = true;
        lDataAutorizacao.Caption =
            QStringLiteral("Data de Autorização ") + FormatDateTimeBr(nfe.procNFe.dhRecbto);
        lDataAutorizacao.Visible = nfe.procNFe.dhRecbto != 0;
    }
}

void TRORuNFeDANFCeFortesFr::rlbMsgContingenciaBeforePrint(Band&, bool& PrintIt)
{
    const TNFe& nfe = NFe();
    // The band prints for any non-normal emission or for the homologation environment. A
    // contingency note that already has a protocol prints the band with the memo hidden.
    PrintIt = nfe.Ide.tpEmis != TpcnTipoEmissao::teNormal || nfe.Ide.tpAmb == TpcnTipoAmbiente::taHomologacao;
    Text& memo = T("lMsgContingencia");
    memo.Caption.clear();
    if (nfe.Ide.tpAmb == TpcnTipoAmbiente::taHomologacao) {
        memo.AddLine(QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO"));
        memo.AddLine(QStringLiteral("SEM VALOR FISCAL"));
    }
    // The pending-authorization warning only applies while no protocol has been received.
    if (nfe.Ide.tpEmis != TpcnTipoEmissao::teNormal && nfe.procNFe.nProt.isEmpty()) {
        memo.AddLine(QStringLiteral("EMITIDA EM CONTINGÊNCIA"));
        memo.AddLine(QStringLiteral("Pendente de Autorização"));
    }
    memo.Visible = !memo.Caption.isEmpty();
}

void TRORuNFeDANFCeFortesFr::rlbLegendaBeforePrint(Band&, bool& PrintIt)
{
    // Like the other item bands, the legend is skipped in summary mode.
    PrintIt = !fResumido;
    Text& l = T("lLegendaItens");
    // Passes the '|'-separated column titles with the label width less 10 and its font, so the
    // titles are laid out by measured text width.
    l.Caption = EspacejarTextoGrafico(QStringLiteral("#|Cód|Descrição|Qtd|Un|Vl Unit.|Vl Total"), l.Width - 10,
                                      l.TextFont);
}

void TRORuNFeDANFCeFortesFr::rlbDetItemBeforePrint(Band&, bool& PrintIt)
{
    PrintIt = !fResumido;
    if (!PrintIt)
        return;
    TRORuNFeDANFCeFortes& d = fRORuNFeDANFCeFortes;
    const TNFe& nfe = NFe();
    // fNumItem comes from the Itens group's OnRecord and indexes Det directly.
    const TDetCollectionItem& det = nfe.Det[fNumItem];
    const TProd& prod = det.Prod;
    // Item number padded to three digits, e.g. 7 prints as "007".
    const QString numero = IntToStrZero(prod.nItem, 3);
    const QString codigo = d.ManterCodigo(prod.cEAN, prod.cProd);
    const QString quantidade = d.FormatarQuantidade(Valor(prod.qCom), false);
    const QString unidade = Trim(prod.uCom);
    const QString unitario = d.FormatarValorUnitario(prod.vUnCom);
    const QString total = FormatFloatBr(Valor(prod.vProd));
    Text& mLinhaItem = T("mLinhaItem");
    Text& mLinhaTotalItem = T("mLinhaTotalItem");

    // In one-line mode the description replaces the [DesProd] placeholder in a template that
    // already holds all the other fields.
    if (d.ImprimeEmUmaLinha) {
        mLinhaItem.WordWrap = false;
        const QString modelo = numero + QLatin1Char(' ') + codigo + QLatin1Char(' ') + QStringLiteral("[DesProd] ") +
                               quantidade + QLatin1Char(' ') + unidade + QStringLiteral(" X ") + unitario +
                               QLatin1Char(' ') + total;
        const QString descricao = Trim(prod.xProd);
        // The 10-unit margin keeps the measured line just inside the memo.
        const int alvo = mLinhaItem.Width - 10;
        QString linha;
        // The description is padded or cut until the line reaches the memo's width.
        for (int n = 10; n < 10 + 4096; ++n) {
            // n starts at 10 and grows one character per pass until the rendered line reaches the
            // target width. After 4096 passes the last attempt is kept.
            linha = QString(modelo).replace(QStringLiteral("[DesProd]"), PadRight(descricao, n));
            if (report::TextWidth(linha, mLinhaItem.TextFont) >= alvo)
                break;
        }
        mLinhaItem.Caption = linha;
    } else {
        mLinhaItem.WordWrap = true;
        QString linha = numero + QLatin1Char(' ') + codigo + QLatin1Char(' ') + Trim(prod.xProd);
        // The additional product info is appended with no separator of its own.
        const QString adicional = d.ManterinfAdProd(nfe, fNumItem);
        if (!Trim(adicional).isEmpty())
            linha += adicional;
        mLinhaItem.Caption = linha;
        // The quantity, unit, price and total segments are laid out across the second label by
        // measured width.
        mLinhaTotalItem.Caption = EspacejarTextoGrafico(QLatin1Char('|') + quantidade + QLatin1Char('|') + unidade +
                                                            QStringLiteral(" X ") + unitario + QLatin1Char('|') + total,
                                                        mLinhaTotalItem.Width - 10, mLinhaTotalItem.TextFont);
    }
}

namespace {

// An item's additions are its freight, insurance and other charges.
Currency Acrescimos(const TProd& p) { return p.vFrete + p.vSeg + p.vOutro; }

}  // namespace

void TRORuNFeDANFCeFortesFr::rlbDescItemBeforePrint(Band& Sender, bool& PrintIt)
{
    const TProd& prod = NFe().Det[fNumItem].Prod;
    const Currency acrescimos = Acrescimos(prod);
    // Prints when the per-item option is on and the item has a discount or additions. An item with
    // only additions therefore shows a zero discount line here.
    PrintIt = !fResumido && fRORuNFeDANFCeFortes.ImprimeDescAcrescItem &&
              (prod.vDesc > Currency() || acrescimos > Currency());
    if (!PrintIt)
        return;
    T("lDesconto").Caption = FormatFloatBr(Valor(prod.vDesc), QStringLiteral("-,0.00"));
    const bool semAcrescimo = acrescimos <= Currency();
    // Example: vProd 100, vDesc 5 and no additions print "-5,00" and a net value of 95 at height
    // 24. With additions, only the discount line shows at height 12, and rlbOutroItem prints the
    // net value.
    Sender.Height = semAcrescimo ? 24 : 12;
    T("lDescValLiq").Visible = semAcrescimo;
    T("lTitDescValLiq").Visible = semAcrescimo;
    if (semAcrescimo)
        T("lDescValLiq").Caption = FormatFloatBr(Valor(prod.vProd + acrescimos - prod.vDesc));
}

void TRORuNFeDANFCeFortesFr::rlbOutroItemBeforePrint(Band&, bool& PrintIt)
{
    const TProd& prod = NFe().Det[fNumItem].Prod;
    const Currency acrescimos = Acrescimos(prod);
    // Net value = vProd + additions - vDesc. For example, 100 + 3 - 5 gives 98.
    PrintIt = !fResumido && acrescimos > Currency() && fRORuNFeDANFCeFortes.ImprimeDescAcrescItem;
    if (!PrintIt)
        return;
    T("lOutro").Caption = FormatFloatBr(Valor(acrescimos), QStringLiteral("+,0.00"));
    T("lOutroValLiq").Caption = FormatFloatBr(Valor(prod.vProd + acrescimos - prod.vDesc));
}

namespace {

Currency AcrescimosTotais(const TICMSTot& t) { return t.vFrete + t.vSeg + t.vOutro; }

}  // namespace

void TRORuNFeDANFCeFortesFr::rlbTotalBeforePrint(Band&, bool&)
{
    const TNFe& nfe = NFe();
    // The item count is padded to three digits; the total adds products and services.
    T("lQtdTotalItensVal").Caption = IntToStrZero(nfe.Det.Count(), 3);
    T("lTotal").Caption = FormatFloatBr(Valor(nfe.Total.ICMSTot.vProd + nfe.Total.ISSQNtot.vServ));
}

void TRORuNFeDANFCeFortesFr::rlbTotalAcrescimoBeforePrint(Band&, bool& PrintIt)
{
    const Currency acrescimos = AcrescimosTotais(NFe().Total.ICMSTot);
    // The caption is set even when the band is skipped; it is only seen when the additions are
    // positive.
    PrintIt = acrescimos > Currency();
    T("lTotalAcrescimo").Caption = QLatin1Char('+') + FormatFloatBr(Valor(acrescimos));
}

void TRORuNFeDANFCeFortesFr::rlbTotalDescontoBeforePrint(Band&, bool& PrintIt)
{
    const Currency desconto = NFe().Total.ICMSTot.vDesc;
    // The sign is prepended here, since FormatFloatBr is given no format.
    PrintIt = desconto > Currency();
    T("lTotalDesconto").Caption = QLatin1Char('-') + FormatFloatBr(Valor(desconto));
}

void TRORuNFeDANFCeFortesFr::rlbTotalAPagarBeforePrint(Band&, bool& PrintIt)
{
    const TICMSTot& t = NFe().Total.ICMSTot;
    // The amount to pay is shown only when some total addition or discount exists.
    PrintIt = AcrescimosTotais(t) > Currency() || t.vDesc > Currency();
    T("lTotalAPagar").Caption = FormatFloatBr(Valor(t.vNF));
}

void TRORuNFeDANFCeFortesFr::rlbPagamentoBeforePrint(Band&, bool&)
{
    // fNumPagto comes from the Pagamentos group's OnRecord.
    const TpagCollectionItem& pag = NFe().pag[fNumPagto];
    T("lMeioPagamento").Caption = fRORuNFeDANFCeFortes.ManterDescricaoPagamentos(pag);
    T("lPagamento").Caption = FormatFloatBr(Valor(pag.vPag));
}

void TRORuNFeDANFCeFortesFr::rlbTrocoBeforePrint(Band&, bool& PrintIt)
{
    Currency troco = NFe().pag.vTroco;
    // A zero change amount in the document falls back to the owner's vTroco; the band prints only
    // when the result is positive.
    if (troco.IsZero())
        troco = fRORuNFeDANFCeFortes.vTroco;
    PrintIt = troco > Currency();
    T("lTroco").Caption = FormatFloatBr(Valor(troco));
}

void TRORuNFeDANFCeFortesFr::rlbMensagemFiscalBeforePrint(Band&, bool&)
{
    TRORuNFeDANFCeFortes& d = fRORuNFeDANFCeFortes;
    const TNFe& nfe = NFe();
    const bool lateral = d.ImprimeQRCodeLateral;
    const bool semProtocolo = nfe.procNFe.nProt.isEmpty();

    // Each label is chosen by layout, so only the visible variant is filled.
    Text& lMensagemFiscal = T(lateral ? "lMensagemFiscal1" : "lMensagemFiscal");
    lMensagemFiscal.Caption.clear();
    if (nfe.Ide.tpAmb == TpcnTipoAmbiente::taHomologacao) {
        lMensagemFiscal.AddLine(QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO"));
        lMensagemFiscal.AddLine(QStringLiteral("SEM VALOR FISCAL"));
    }
    lMensagemFiscal.Visible = !lMensagemFiscal.Caption.isEmpty();
    Text& lContingencia = T(lateral ? "lContingencia1" : "lContingencia");
    lContingencia.Caption.clear();
    if (nfe.Ide.tpEmis != TpcnTipoEmissao::teNormal && semProtocolo) {
        lContingencia.AddLine(QStringLiteral("EMITIDA EM CONTINGÊNCIA"));
        lContingencia.AddLine(QStringLiteral("Pendente de Autorização"));
    }
    lContingencia.Visible = !lContingencia.Caption.isEmpty();

    // Example: nNF 123, series 1 gives "NFC-e nº 000000123 Série 001 " followed by the emission
    // date and the copy text.
    T(lateral ? "lNumeroSerie1" : "lNumeroSerie").Caption =
        QStringLiteral("NFC-e nº ") + IntToStrZero(nfe.Ide.nNF, 9) + QLatin1Char(' ') + QStringLiteral("Série ") +
        IntToStrZero(nfe.Ide.serie, 3) + QLatin1Char(' ') + FormatDateTimeBr(nfe.Ide.dEmi) + TextoVia();

    T("lTitConsulteChave").Caption = QStringLiteral("Consulte pela Chave de Acesso em");
    Text& lURLConsulta = T("lURLConsulta");
    lURLConsulta.Caption = URLConsulta();
    DiminuirFonteSeNecessario(lURLConsulta, 5);

    Text& lChave = T("lChaveDeAcesso");
    // A normal emission with cStat 0 shows a red not-sent notice in place of the formatted access
    // key.
    if (nfe.Ide.tpEmis == TpcnTipoEmissao::teNormal && nfe.procNFe.cStat == 0) {
        lChave.Caption = QStringLiteral("NFC-E NÃO ENVIADA PARA SEFAZ");
        lChave.TextFont.Color = QColor(255, 0, 0);
    } else {
        lChave.Caption = FormatarChaveAcesso(OnlyNumber(nfe.infNFe.ID));
        lChave.TextFont.Color = Qt::black;
    }
    // The caption is reassigned each time, and visibility follows the owner's cancellation state.
    T("lCancelada").Visible = d.NFeCancelada();
    T("lCancelada").Caption = QStringLiteral("NFC-e CANCELADA");
}

void TRORuNFeDANFCeFortesFr::rlbRodapeBeforePrint(Band&, bool&)
{
    TRORuNFeDANFCeFortes& d = fRORuNFeDANFCeFortes;
    const TNFe& nfe = NFe();

    Text& lei = T("lTitLei12741");
    lei.Caption.clear();
    // trbNenhum prints nothing. Separate mode needs a positive sum of the three parts, otherwise
    // the document's vTotTrib is used when positive. For example, federal 1, state 2 and municipal
    // 0.5 give a total of 3.50.
    if (d.ImprimeTributos != TpcnTributos::trbNenhum) {
        const Currency separados = d.vTribFed + d.vTribEst + d.vTribMun;
        if (d.ImprimeTributos == TpcnTributos::trbSeparadamente && separados > Currency())
            lei.Caption = QStringLiteral("Tributos Incidentes Lei Federal 12.741/12 - Total R$ %1 Federal R$ %2 "
                                         "Estadual R$ %3 Municipal R$ %4")
                              .arg(FormatFloatBr(Valor(separados)), FormatFloatBr(Valor(d.vTribFed)),
                                   FormatFloatBr(Valor(d.vTribEst)), FormatFloatBr(Valor(d.vTribMun)));
        else if (nfe.Total.ICMSTot.vTotTrib > Currency())
            lei.Caption = QStringLiteral("Tributos Totais Incidentes(Lei Federal 12.741/12): R$ %1")
                              .arg(FormatFloatBr(Valor(nfe.Total.ICMSTot.vTotTrib)));
    }
    lei.Visible = !lei.Caption.isEmpty();

    Text& obs = T("lObservacoes");
    QStringList linhas;
    // Each obsCont entry prints as "xCampo: xTexto", followed by infCpl when it is present.
    for (int i = 0; i < nfe.InfAdic.obsCont.Count(); ++i)
        linhas << nfe.InfAdic.obsCont[i].xCampo + QStringLiteral(": ") + nfe.InfAdic.obsCont[i].xTexto;
    if (!nfe.InfAdic.infCpl.isEmpty())
        linhas << nfe.InfAdic.infCpl;
    for (QString& l : linhas)
        l.replace(QLatin1Char(';'), kCR);
    obs.SetLines(linhas);
    obs.Visible = !linhas.isEmpty();

    // Right-aligned, so the eight trailing spaces push the name in from the edge.
    if (!d.Sistema.isEmpty())
        T("lSistema").Caption = d.Sistema + QString(8, QLatin1Char(' '));
    // The height is set again here, matching rlVendaBeforePrint, so the final blank space follows
    // EspacoFinal.
    C("pGapEspacofinalVenda").Height = d.EspacoFinal;
}

}  // namespace fiscal
