#pragma once

// The band layouts of the consumer receipt, sale and cancellation, built from the invoice afresh
// for each print run.

#include "fiscal/report/danfce_fortes.h"
#include "platform/report/report.h"

#include <QImage>
#include <QString>

#include <memory>

namespace fiscal {

// The layouts of one print run: the sale receipt and the cancellation receipt, built afresh for
// each run and freed with it.
class TRORuNFeDANFCeFortesFr {
public:
    explicit TRORuNFeDANFCeFortesFr(TRORuNFeDANFCeFortes& AOwner);
    ~TRORuNFeDANFCeFortesFr();
    TRORuNFeDANFCeFortesFr(const TRORuNFeDANFCeFortesFr&) = delete;
    TRORuNFeDANFCeFortesFr& operator=(const TRORuNFeDANFCeFortesFr&) = delete;

    report::Report& rlVenda() const { return *FrlVenda; }
    report::Report& rlCancelamento() const { return *FrlCancelamento; }

    // The query code as a picture of one pixel per module, with a one-module quiet zone.
    static void PintarQRCode(const QString& QRCodeData, QImage& Picture);
    // The issuer's address line.
    QString CompoemEnderecoCFe() const;
    // The issuer's CNPJ as stored, with its state and municipal registrations when present.
    QString CompoemCliche() const;
    // The invoice's query-code text, or the one the linked component builds.
    QString TextoQRCode() const;

    int fNumItem = 0;
    int fNumPagto = 0;
    bool fResumido = false;
    TRORuNFeDANFCeFiltro fFiltro = TRORuNFeDANFCeFiltro::fiNenhum;

private:
    const TNFe& NFe() const;
    TRORuNFe& Componente() const;
    QString URLConsulta() const;
    QString TextoVia() const;

    void MontarVenda();
    void MontarCancelamento();

    void rlVendaBeforePrint(report::Report& Sender, bool& PrintIt);
    void rlbMsgContingenciaBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbLegendaBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbDetItemBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbDescItemBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbOutroItemBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbTotalBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbTotalAcrescimoBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbTotalDescontoBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbTotalAPagarBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbPagamentoBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbTrocoBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbMensagemFiscalBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbRodapeBeforePrint(report::Band& Sender, bool& PrintIt);

    void rlCancelamentoBeforePrint(report::Report& Sender, bool& PrintIt);
    void rlbMensagemContribuinteCancBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbConsumidorCancBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbMensagemFiscalCancBeforePrint(report::Band& Sender, bool& PrintIt);
    void rlbRodapeCancBeforePrint(report::Band& Sender, bool& PrintIt);

    report::Text& T(const char* name) const;
    report::Control& C(const char* name) const;

    TRORuNFeDANFCeFortes& fRORuNFeDANFCeFortes;
    std::unique_ptr<report::Report> FrlVenda;
    std::unique_ptr<report::Report> FrlCancelamento;
};

}  // namespace fiscal
