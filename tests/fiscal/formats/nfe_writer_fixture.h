/*
 * Builds a small fixed invoice model for the writer tests and runs one write or one read over it.
 * PreencherNFCe fills a TNFe in place, and PreencherNFe55 starts from it and overrides only the
 * fields that differ, so a change to the shared data reaches both invoices. Escrever wraps TNFeW
 * and returns its success flag, text and alerts in an Escrita, while Ler fills a model from text
 * through TNFeR. FusoFixo holds the offset fixed for its lifetime and restores the earlier setting
 * when it is destroyed.
 */
#pragma once

// A complete small invoice for the writer tests, and helpers to write it and look at the result.

#include "fiscal/base/date_time.h"
#include "fiscal/base/time_zone.h"
#include "fiscal/formats/nfe.h"
#include "fiscal/formats/nfe_reader.h"
#include "fiscal/formats/nfe_writer.h"
#include "platform/codepage/codepage.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace fiscal::test {

// Fixes the process-wide UTC offset at -03:00 for one test.
class FusoFixo {
public:
    // Captures the current detection mode and offset before changing them, so the destructor can
    // put both back.
    FusoFixo() : modo_(TimeZoneConf().ModoDeteccao()), offset_(TimeZoneConf().TimeZoneStr())
    {
        TimeZoneConf().SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
        TimeZoneConf().SetTimeZoneStr(QStringLiteral("-03:00"));
    }
    ~FusoFixo()
    {
        TimeZoneConf().SetModoDeteccao(modo_);
        // An empty saved offset is not written back, so -03:00 stays set while the saved mode
        // returns.
        if (!offset_.isEmpty())
            TimeZoneConf().SetTimeZoneStr(offset_);
    }
    // Copying is deleted so that exactly one object restores the saved state.
    FusoFixo(const FusoFixo&) = delete;
    FusoFixo& operator=(const FusoFixo&) = delete;

private:
    TTimeZoneModoDeteccao modo_;
    QString offset_;
};

// A 4.00 consumer invoice (model 65, production) with one item and one cash payment, written
// without any alert.
inline void PreencherNFCe(TNFe& nfe)
{
    nfe.infNFe.SetVersao(4.00);
    TIde& ide = nfe.Ide;
    ide.cUF = 35;
    ide.cNF = 81782249;
    ide.natOp = QStringLiteral("VENDA");
    ide.modelo = 65;
    ide.serie = 1;
    ide.nNF = 1305;
    ide.dEmi = EncodeDateTime(2020, 3, 11, 15, 32, 17);
    ide.tpNF = TpcnTipoNFe::tnSaida;
    ide.idDest = TpcnDestinoOperacao::doInterna;
    ide.cMunFG = 3550308;
    ide.tpImp = TpcnTipoImpressao::tiNFCe;
    ide.tpEmis = TpcnTipoEmissao::teNormal;
    ide.tpAmb = TpcnTipoAmbiente::taProducao;
    ide.finNFe = TpcnFinalidadeNFe::fnNormal;
    ide.indFinal = TpcnConsumidorFinal::cfConsumidorFinal;
    ide.indPres = TpcnPresencaComprador::pcPresencial;
    ide.procEmi = TpcnProcessoEmissao::peAplicativoContribuinte;
    ide.verProc = QStringLiteral("1.0.0");

    TEmit& e = nfe.Emit;
    e.CNPJCPF = QStringLiteral("58716523000119");
    e.xNome = QStringLiteral("FIMATEC TEXTIL LTDA");
    e.EnderEmit.xLgr = QStringLiteral("RUA DOS PATRIOTAS");
    e.EnderEmit.nro = QStringLiteral("897");
    e.EnderEmit.xBairro = QStringLiteral("IPIRANGA");
    e.EnderEmit.cMun = 3550308;
    e.EnderEmit.xMun = QStringLiteral("Sao Paulo");
    e.EnderEmit.UF = QStringLiteral("SP");
    e.EnderEmit.CEP = 4207040;
    e.IE = QStringLiteral("112006603110");
    e.CRT = TpcnCRT::crtRegimeNormal;

    TDetCollectionItem& det = nfe.Det.New();
    TProd& p = det.Prod;
    p.nItem = 1;
    p.cProd = QStringLiteral("2470");
    p.cEAN = SEMGTIN;
    p.xProd = QStringLiteral("TECIDO");
    p.NCM = QStringLiteral("60063200");
    p.CFOP = QStringLiteral("5102");
    p.uCom = QStringLiteral("UN");
    p.qCom = Currency(2);
    p.vUnCom = 5;
    // vProd is qCom times vUnCom: 2 × 5 = 10.
    p.vProd = Currency(10);
    p.cEANTrib = SEMGTIN;
    p.uTrib = QStringLiteral("UN");
    p.qTrib = Currency(2);
    p.vUnTrib = 5;
    p.IndTot = TpcnIndicadorTotal::itSomaTotalNFe;
    TICMS& icms = det.Imposto.ICMS;
    icms.CST = TpcnCSTIcms::cst00;
    icms.vBC = Currency(10);
    icms.pICMS = Currency(18);
    // vICMS is vBC times the pICMS percentage: 10 × 18 / 100 = 1.8.
    icms.vICMS = Currency(1.8);

    // The totals repeat the values of the single item, and the cash payment of 10 equals vNF.
    nfe.Total.ICMSTot.vBC = Currency(10);
    nfe.Total.ICMSTot.vICMS = Currency(1.8);
    nfe.Total.ICMSTot.vProd = Currency(10);
    nfe.Total.ICMSTot.vNF = Currency(10);
    nfe.Transp.modFrete = TpcnModalidadeFrete::mfSemFrete;
    TpagCollectionItem& pag = nfe.pag.New();
    pag.tPag = TpcnFormaPagamento::fpDinheiro;
    pag.vPag = Currency(10);
}

// The same as a 4.00 NF-e (model 55) with a recipient in Brazil.
inline void PreencherNFe55(TNFe& nfe)
{
    // Item, totals, payment and emitter come from the consumer invoice unchanged; only the model,
    // print type, final-consumer flag, recipient and taxes change here.
    PreencherNFCe(nfe);
    nfe.Ide.modelo = 55;
    nfe.Ide.tpImp = TpcnTipoImpressao::tiRetrato;
    nfe.Ide.indFinal = TpcnConsumidorFinal::cfNao;
    TDest& d = nfe.Dest;
    d.CNPJCPF = QStringLiteral("02536490000170");
    d.xNome = QStringLiteral("WARDY CONFECCOES LTDA");
    d.EnderDest.xLgr = QStringLiteral("RUA PARAIBA");
    d.EnderDest.nro = QStringLiteral("173");
    d.EnderDest.xBairro = QStringLiteral("BRAS");
    d.EnderDest.cMun = 3550308;
    d.EnderDest.xMun = QStringLiteral("Sao Paulo");
    d.EnderDest.UF = QStringLiteral("SP");
    d.EnderDest.CEP = 3013030;
    d.indIEDest = TpcnindIEDest::inContribuinte;
    d.IE = QStringLiteral("115399484115");
    // model 55 writes PIS and COFINS always
    TImposto& imp = nfe.Det[0].Imposto;
    imp.PIS.CST = TpcnCstPis::pis07;
    imp.COFINS.CST = TpcnCstCofins::cof07;
    imp.IPI->CST = TpcnCstIpi::ipi53;
    imp.IPI->cEnq = QStringLiteral("999");
}

// Written text and alerts of one write.
struct Escrita {
    bool ok = false;
    QString xml;
    QStringList alertas;
    QByteArray Utf8() const { return xml.toUtf8(); }
};

// ajustar runs on the writer after the defaults below and before GerarXml; an empty function
// leaves the writer as set here.
inline Escrita Escrever(TNFe& nfe, const std::function<void(TNFeW&)>& ajustar = {})
{
    TNFeW w(&nfe);
    // Accents are kept; this is set before ajustar, so a callback can still change it.
    w.Gerador().Opcoes.RetirarAcentos = false;
    if (ajustar)
        ajustar(w);
    Escrita e;
    // Text and alerts are read from the generator whatever GerarXml returns, so a failed write
    // still reports its alerts.
    e.ok = w.GerarXml();
    e.xml = w.Gerador().ArquivoFormatoXML;
    e.alertas = w.Gerador().ListaDeAlertas;
    return e;
}

// Reads an invoice text into a fresh model.
inline void Ler(const QString& xml, TNFe& nfe)
{
    TNFeR r(&nfe);
    r.Leitor().Arquivo = xml;
    // Callers judge the read by the model it fills.
    r.LerXml();
}

}  // namespace fiscal::test
