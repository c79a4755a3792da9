// The cancellation receipt: issuer, title, taxpayer message, consumer, fiscal message, query code
// and authorisation protocol. Always printed in the summary form.
#include "fiscal/report/danfce_fortes_fr.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/formatting.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "platform/core/trim.h"

namespace fiscal {

using report::Band;
using report::Container;
using report::Font;
using report::Group;
using report::Image;
using report::Line;
using report::Report;
using report::Text;
using report::TextAlign;

namespace {

// Black Arial at the given height, bold or italic as asked.
Font Arial(int altura, bool negrito = false, bool italico = false)
{
    return Font{QStringLiteral("Arial"), altura, negrito, italico, Qt::black};
}

// Adds a wrapping text label to the container, centred unless told otherwise. The label is
// returned so callers can adjust it further.
Text& Rotulo(Container& pai, const QString& nome, const QString& texto, const Font& fonte,
             TextAlign alinhamento = TextAlign::Center)
{
    Text& t = pai.Add<Text>(nome, texto);
    t.TextFont = fonte;
    t.Alignment = alinhamento;
    t.WordWrap = true;
    return t;
}

// A rule across the band: a pen 2 pixels wide in a slice 8 pixels high.
void Linha(Container& pai, const QString& nome)
{
    // Lines the bands are built with differ only by name.
    Line& l = pai.Add<Line>(nome);
    l.Height = 8;
    l.PenWidth = 2;
}

}  // namespace

// Builds the cancellation report. Each band holds named controls that the BeforePrint handlers
// below look up with T and C, so a name changed here must also change there.
void TRORuNFeDANFCeFortesFr::MontarCancelamento()
{
    Report& rl = *FrlCancelamento;
    rl.Width = 280;
    rl.DefaultFont = Arial(9);
    // The report-level handler fills the issuer, the QR code and the protocol, which appear once
    // per run.
    rl.BeforePrint = [this](Report& r, bool& p) { rlCancelamentoBeforePrint(r, p); };
    // Binds a member handler to a band's BeforePrint. The lambda captures this, so the form must
    // outlive any printing of the report.
    auto ligar = [this](Band& b, void (TRORuNFeDANFCeFortesFr::*h)(Band&, bool&)) {
        b.BeforePrint = [this, h](Band& s, bool& p) { (this->*h)(s, p); };
    };

    Group& grupo = rl.NewGroup(QStringLiteral("CabecalhoCanc"));
    // The group reports zero records. Its bands are attached as its headers at the end of this
    // method.
    grupo.RecordCount = [] { return 0; };

    // Issuer
    Band& rlbDadosClicheCanc = rl.NewBand(QStringLiteral("rlbDadosClicheCanc"));
    Image& RLImage2 = rlbDadosClicheCanc.Add<Image>(QStringLiteral("RLImage2"));
    // The image is given zero height, so it takes no space in the band.
    RLImage2.Height = 0;
    Rotulo(rlbDadosClicheCanc, QStringLiteral("lNomeFantasiaCanc"), QString(), Arial(15, true));
    Rotulo(rlbDadosClicheCanc, QStringLiteral("lRazaoSocialCanc"), QString(), Arial(9));
    Rotulo(rlbDadosClicheCanc, QStringLiteral("lEmitCNPJ_IE_IM_Camc"), QString(), Arial(9));
    Rotulo(rlbDadosClicheCanc, QStringLiteral("lEnderecoCanc"), QString(), Arial(9));
    Linha(rlbDadosClicheCanc, QStringLiteral("lnDadosClicheCanc"));

    // Title
    Band& rlbTituloCanc = rl.NewBand(QStringLiteral("rlbTituloCanc"));
    Rotulo(rlbTituloCanc, QStringLiteral("lTituloCanc1"), QStringLiteral("DANFE NFC-e - Documento Auxiliar"),
           Arial(11, true));
    Rotulo(rlbTituloCanc, QStringLiteral("lTituloCanc2"),
           QStringLiteral("da Nota Fiscal Eletrônica para Consumidor Final"), Arial(11, true));
    Rotulo(rlbTituloCanc, QStringLiteral("lTituloCanc3"), QStringLiteral("DOCUMENTO CANCELADO"), Arial(11, true));

    // A rule printed only outside the summary form.
    Band& rlbLinhaCanc = rl.NewBand(QStringLiteral("rlbLinhaCanc"));
    Linha(rlbLinhaCanc, QStringLiteral("lnLinhaCanc"));
    // This band prints only when fResumido is false.
    rlbLinhaCanc.BeforePrint = [this](Band&, bool& p) { p = !fResumido; };

    // Taxpayer's message
    Band& rlbMensagemContribuinteCanc = rl.NewBand(QStringLiteral("rlbMensagemContribuinteCanc"));
    Linha(rlbMensagemContribuinteCanc, QStringLiteral("lnMensagemContribuinteCanc"));
    Rotulo(rlbMensagemContribuinteCanc, QStringLiteral("lTitMensagemContribuinteCanc"),
           QStringLiteral("AREA DE MENSAGEM DE INTERESSE DO CONTRIBUINTE"), Arial(8, true));
    Rotulo(rlbMensagemContribuinteCanc, QStringLiteral("lObservacoesCanc"), QString(), Arial(9));
    // The handler hides this band when the invoice has no additional information.
    ligar(rlbMensagemContribuinteCanc, &TRORuNFeDANFCeFortesFr::rlbMensagemContribuinteCancBeforePrint);

    // Consumer
    Band& rlbConsumidorCanc = rl.NewBand(QStringLiteral("rlbConsumidorCanc"));
    Linha(rlbConsumidorCanc, QStringLiteral("lnConsumidorCanc"));
    Rotulo(rlbConsumidorCanc, QStringLiteral("lTitConsumidorCanc"), QStringLiteral("CONSUMIDOR"), Arial(9, true));
    Rotulo(rlbConsumidorCanc, QStringLiteral("lCPF_CNPJ_ID_Canc"), QString(), Arial(9));
    Rotulo(rlbConsumidorCanc, QStringLiteral("lEnderecoConsumidorCanc"), QString(), Arial(9));
    ligar(rlbConsumidorCanc, &TRORuNFeDANFCeFortesFr::rlbConsumidorCancBeforePrint);

    // Fiscal message, number, emission, consultation address and key
    Band& rlbMensagemFiscalCanc = rl.NewBand(QStringLiteral("rlbMensagemFiscalCanc"));
    Linha(rlbMensagemFiscalCanc, QStringLiteral("lnMensagemFiscalCanc"));
    Rotulo(rlbMensagemFiscalCanc, QStringLiteral("lMensagemFiscalCanc"), QString(), Arial(8, true));
    Rotulo(rlbMensagemFiscalCanc, QStringLiteral("lNumeroSerieCanc"), QString(), Arial(9));
    Rotulo(rlbMensagemFiscalCanc, QStringLiteral("lEmissaoViaCanc"), QString(), Arial(9));
    Linha(rlbMensagemFiscalCanc, QStringLiteral("lnChaveCanc"));
    Rotulo(rlbMensagemFiscalCanc, QStringLiteral("lTitConsulteChaveCanc"), QString(), Arial(9));
    Rotulo(rlbMensagemFiscalCanc, QStringLiteral("lTitChaveAcessoCanc"), QStringLiteral("CHAVE DE ACESSO"),
           Arial(9));
    Rotulo(rlbMensagemFiscalCanc, QStringLiteral("lChaveDeAcessoCanc"), QString(), Arial(9));
    Rotulo(rlbMensagemFiscalCanc, QStringLiteral("lCanceladaCanc"), QString(), Arial(9));
    ligar(rlbMensagemFiscalCanc, &TRORuNFeDANFCeFortesFr::rlbMensagemFiscalCancBeforePrint);

    // Query code, protocol and footer
    Band& rlbRodapeCanc = rl.NewBand(QStringLiteral("rlbRodapeCanc"));
    Linha(rlbRodapeCanc, QStringLiteral("lnRodapeCanc"));
    Rotulo(rlbRodapeCanc, QStringLiteral("lTitQRCodeCanc"), QStringLiteral("Consulta via leitor de QR Code"),
           Arial(9));
    Image& imgQRCodeCanc = rlbRodapeCanc.Add<Image>(QStringLiteral("imgQRCodeCanc"));
    // The QR code area is 137 pixels high. rlCancelamentoBeforePrint paints the code into it.
    imgQRCodeCanc.Height = 137;
    Rotulo(rlbRodapeCanc, QStringLiteral("lProtocoloCanc"), QString(), Arial(8, true));
    Rotulo(rlbRodapeCanc, QStringLiteral("lSistemaCanc"), QStringLiteral("Projeto RORu"), Arial(8, true, true),
           TextAlign::Right);
    // This spacer does not size itself. Its height comes from EspacoFinal, set in both the report
    // and footer handlers, and leaves blank paper after the footer.
    Container& gap = rlbRodapeCanc.Add<Container>(QStringLiteral("pGapEspacofinalCancelamento"));
    gap.AutoHeight = false;
    ligar(rlbRodapeCanc, &TRORuNFeDANFCeFortesFr::rlbRodapeCancBeforePrint);

    // The order of this list is the order the bands print in.
    grupo.Headers = {&rlbDadosClicheCanc, &rlbTituloCanc,         &rlbLinhaCanc, &rlbMensagemContribuinteCanc,
                     &rlbConsumidorCanc,  &rlbMensagemFiscalCanc, &rlbRodapeCanc};
}

// Starts with "CNPJ:" and the issuer document, then adds " IE:" and " IM:" only when those fields
// are filled. With IE empty and IM set, the result is "CNPJ:" + CNPJCPF + " IM:" + IM.
QString TRORuNFeDANFCeFortesFr::CompoemCliche() const
{
    const TEmit& emitente = NFe().Emit;
    QString s = QStringLiteral("CNPJ:") + emitente.CNPJCPF;
    if (!emitente.IE.isEmpty())
        s += QStringLiteral(" IE:") + emitente.IE;
    if (!emitente.IM.isEmpty())
        s += QStringLiteral(" IM:") + emitente.IM;
    return s;
}

void TRORuNFeDANFCeFortesFr::rlCancelamentoBeforePrint(Report&, bool&)
{
    TRORuNFeDANFCeFortes& d = fRORuNFeDANFCeFortes;
    const TNFe& nfe = NFe();

    // The item and payment counters restart at zero on every run.
    fNumItem = 0;
    fNumPagto = 0;
    C("pGapEspacofinalCancelamento").Height = d.EspacoFinal;

    T("lNomeFantasiaCanc").Caption = nfe.Emit.xFant;
    T("lRazaoSocialCanc").Caption = nfe.Emit.xNome;
    T("lEmitCNPJ_IE_IM_Camc").Caption = CompoemCliche();
    T("lEnderecoCanc").Caption = CompoemEnderecoCFe();

    // The dynamic_cast to a reference raises std::bad_cast if that control is not an Image.
    PintarQRCode(TextoQRCode(), dynamic_cast<Image&>(C("imgQRCodeCanc")).Picture);

    QString protocolo = QStringLiteral("Protocolo de Autorização: ") + nfe.procNFe.nProt + QLatin1Char(' ');
    // The reception time is added only when it is non-zero. Otherwise the line ends with a blank
    // after the protocol number.
    if (nfe.procNFe.dhRecbto != 0)
        protocolo += FormatDateTimeBr(nfe.procNFe.dhRecbto);
    T("lProtocoloCanc").Caption = protocolo;
}

void TRORuNFeDANFCeFortesFr::rlbMensagemContribuinteCancBeforePrint(Band&, bool& PrintIt)
{
    const QString infCpl = NFe().InfAdic.infCpl;
    // The band is skipped when infCpl is empty.
    PrintIt = !infCpl.isEmpty();
    if (PrintIt)
        T("lObservacoesCanc").Caption = QString(infCpl).replace(QLatin1Char(';'), QLatin1Char('\r'));
}

void TRORuNFeDANFCeFortesFr::rlbConsumidorCancBeforePrint(Band&, bool&)
{
    const TDest& dest = NFe().Dest;
    const QString doc = Trim(dest.CNPJCPF);
    Text& memo = T("lCPF_CNPJ_ID_Canc");
    // There are three cases: no identification at all, a foreign id (which takes precedence over
    // CPF or CNPJ), or a document number.
    if (dest.idEstrangeiro.isEmpty() && doc.isEmpty()) {
        memo.Caption = QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO");
    } else if (!dest.idEstrangeiro.isEmpty()) {
        memo.Caption = QStringLiteral("CONSUMIDOR ID Estrangeiro: ") + dest.idEstrangeiro + QLatin1Char(' ') + dest.xNome;
    } else {
        // The trimmed document is formatted as a CPF when it is up to 11 characters long and as a
        // CNPJ from 12 characters on. An 11-digit number gives a CPF and a 14-digit one gives a
        // CNPJ.
        memo.Caption = doc.size() < 12 ? QStringLiteral("CONSUMIDOR CPF: ") + FormatarCPF(doc)
                                       : QStringLiteral("CONSUMIDOR CNPJ: ") + FormatarCNPJ(doc);
        // The name on a line of its own, after a blank.
        memo.Caption += QStringLiteral("\r\n ") + dest.xNome;
    }
    const TenderDest& e = dest.EnderDest;
    // Each part is trimmed and joined with one blank. An empty part still adds its separator, so
    // missing parts leave double spaces.
    T("lEnderecoConsumidorCanc").Caption =
        QStringList{Trim(e.xLgr), Trim(e.nro), Trim(e.xCpl), Trim(e.xBairro), Trim(e.xMun)}.join(QLatin1Char(' '));
}

void TRORuNFeDANFCeFortesFr::rlbMensagemFiscalCancBeforePrint(Band&, bool&)
{
    TRORuNFeDANFCeFortes& d = fRORuNFeDANFCeFortes;
    const TNFe& nfe = NFe();

    QString mensagem;
    // Homologation takes precedence over contingency. A normal production emission leaves the
    // caption empty.
    if (nfe.Ide.tpAmb == TpcnTipoAmbiente::taHomologacao)
        mensagem = QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL");
    else if (nfe.Ide.tpEmis != TpcnTipoEmissao::teNormal)
        mensagem = QStringLiteral("EMITIDA EM CONTINGÊNCIA");
    T("lMensagemFiscalCanc").Caption = mensagem;

    // The number is zero-padded to 9 digits and the series to 3. nNF 123 with serie 1 gives
    // "Número 000000123 - Série 001".
    T("lNumeroSerieCanc").Caption = QStringLiteral("Número ") + IntToStrZero(nfe.Ide.nNF, 9) + QStringLiteral(" - ") +
                                    QStringLiteral("Série ") + IntToStrZero(nfe.Ide.serie, 3);
    T("lEmissaoViaCanc").Caption =
        QStringLiteral("Emissão ") + FormatDateTimeBr(nfe.Ide.dEmi) + QStringLiteral(" - ") + QStringLiteral("Via ") +
        (d.ViaConsumidor ? QStringLiteral("Consumidor") : QStringLiteral("Estabelecimento"));

    Text& consulta = T("lTitConsulteChaveCanc");
    // The font is reset to Arial 9 before shrinking, so a size reduced on an earlier run does not
    // carry over.
    consulta.TextFont = Arial(9);
    consulta.Caption = QStringLiteral("Consulte pela Chave de Acesso em ") + URLConsulta();
    // The font drops a pixel at a time, down to height 5, until the consultation line fits the
    // label's width.
    DiminuirFonteSeNecessario(consulta, 5);

    Text& chave = T("lChaveDeAcessoCanc");
    // When cStat is 0, a red notice that the invoice was not sent replaces the access key.
    if (nfe.procNFe.cStat == 0) {
        chave.Caption = QStringLiteral("NFC-E NÃO ENVIADA PARA SEFAZ");
        chave.TextFont.Color = QColor(255, 0, 0);
    } else {
        // The key is built from the digits of infNFe.ID alone, so any letters are dropped before
        // formatting.
        chave.Caption = FormatarChaveAcesso(OnlyNumber(nfe.infNFe.ID));
        // The colour is set back to black because an earlier run may have left this control red.
        chave.TextFont.Color = Qt::black;
    }
    // The cancelled notice appears only when NFeCancelada reports true, and is blank otherwise.
    T("lCanceladaCanc").Caption = d.NFeCancelada() ? QStringLiteral("NFC-e CANCELADA") : QString();
}

void TRORuNFeDANFCeFortesFr::rlbRodapeCancBeforePrint(Band&, bool&)
{
    TRORuNFeDANFCeFortes& d = fRORuNFeDANFCeFortes;
    // A set system name replaces the default caption. Eight trailing blanks keep the right-aligned
    // text off the edge.
    if (!d.Sistema.isEmpty())
        T("lSistemaCanc").Caption = d.Sistema + QString(8, QLatin1Char(' '));
    C("pGapEspacofinalCancelamento").Height = d.EspacoFinal;
}

}  // namespace fiscal
