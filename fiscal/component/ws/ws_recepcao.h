#pragma once

// The batch clients: submission of the collection's signed invoices and polling of the batch
// receipt, with what the two share.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/component/ws/ws_base.h"
#include "fiscal/formats/cons_reci_dfe.h"
#include "fiscal/formats/cons_sit_nfe.h"
#include "fiscal/formats/ret_env_nfe.h"

#include <QStringList>

#include <memory>

namespace fiscal {

class NotaFiscal;
class TNotasFiscais;

// What the batch and receipt clients share: the collection, the layout version taken from the
// first invoice, and the endpoint of that invoice's model, state and version.
class TNFeLoteWebService : public TNFeWebService {
public:
    TNFeLoteWebService(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais);

    TNotasFiscais& NotasFiscais() const { return FNotasFiscais; }
    TpcnVersaoDF VersaoDF() const { return FVersaoDF; }

protected:
    void InicializarServico() override;
    // The authorisation or the older reception service, by the first invoice.
    void DefinirURLLote(TLayOut LayoutAutorizacao, TLayOut LayoutRecepcao);
    // The invoice takes its nfeProc form and is saved as the settings say (NotaFiscal::
    // GravarProcessada); when that form cannot be made its key goes to NaoGeradas and the
    // invoice keeps its text and file.
    void AutorizarNota(NotaFiscal& Nota, const QString& Protocolo, QStringList& NaoGeradas);
    // Reports the invoices AutorizarNota could not wrap, through the component's error routine.
    void ReportarNaoGeradas(const QStringList& NaoGeradas);
    static QString MensagemNaoGeradas(const QStringList& NaoGeradas);
    // "Nota(s) não confirmadas:" and a line for each invoice of the collection without an
    // authorised or denied protocol; empty when there is none.
    QString MensagemNaoConfirmadas() const;
    // A file-name prefix from an answer's value: its digits only.
    static QString PrefixoDeResposta(const QString& Valor);
    // A protocol's digest must equal the invoice's own when ValidarDigest is on.
    bool DigestConfere(const NotaFiscal& Nota, const QString& digVal) const;
    static QString MensagemDigest(const NotaFiscal& Nota);
    void VerificarDigest(NotaFiscal& Nota, const QString& digVal);

    TNotasFiscais& FNotasFiscais;
    TpcnVersaoDF FVersaoDF = TpcnVersaoDF::ve400;
};

// Sends the signed invoices of the collection as one batch, synchronously or not, zipped or not.
class TNFeRecepcao : public TNFeLoteWebService {
public:
    TNFeRecepcao(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais);

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TNFeRecepcao"); }
    QString GerarPrefixoArquivo() override;

    QString Lote() const { return FLote.trimmed(); }
    void SetLote(const QString& AValue) { FLote = AValue; }
    QString Recibo() const { return FRecibo.trimmed(); }

    bool Sincrono = false;
    bool Zipado = false;

    const QString& versao() const { return Fversao; }
    TpcnTipoAmbiente TpAmb() const { return FTpAmb; }
    const QString& verAplic() const { return FverAplic; }
    int cStat() const { return FcStat; }
    int cUF() const { return FcUF; }
    const QString& xMotivo() const { return FxMotivo; }
    TDateTime dhRecbto() const { return FdhRecbto; }
    int TMed() const { return FTMed; }

    TRetConsSitNFe& NFeRetornoSincrono() const { return *FNFeRetornoSincrono; }
    TretEnvNFe& NFeRetorno() const { return *FNFeRetorno; }

protected:
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    void DefinirDadosIntegrador() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    QString GerarMsgLog() override;

private:
    // The answer is read as the invoice status answer.
    bool LeituraSincrona() const;
    bool TratarRespostaSincrona(const QString& Texto);

    QString FLote;
    QString FRecibo;
    QString Fversao;
    TpcnTipoAmbiente FTpAmb = TpcnTipoAmbiente::taHomologacao;
    QString FverAplic;
    int FcStat = 0;
    int FcUF = 0;
    QString FxMotivo;
    TDateTime FdhRecbto = 0;
    int FTMed = 0;
    std::unique_ptr<TRetConsSitNFe> FNFeRetornoSincrono;
    std::unique_ptr<TretEnvNFe> FNFeRetorno;
};

// The receipt request and answer of both receipt clients.
class TNFeReciboBase : public TNFeLoteWebService {
public:
    TNFeReciboBase(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais);

    QString Recibo() const { return FRecibo.trimmed(); }
    void SetRecibo(const QString& AValue) { FRecibo = AValue; }

    const QString& versao() const { return Fversao; }
    TpcnTipoAmbiente TpAmb() const { return FTpAmb; }
    const QString& verAplic() const { return FverAplic; }
    int cStat() const { return FcStat; }
    int cUF() const { return FcUF; }
    const QString& xMotivo() const { return FxMotivo; }
    int cMsg() const { return FcMsg; }
    const QString& xMsg() const { return FxMsg; }
    TRetConsReciDFe& NFeRetorno() const { return *FNFeRetorno; }

protected:
    void ClearRecibo();
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    void DefinirDadosIntegrador() override;
    void DefinirDadosMsg() override;
    // Reads the answer into NFeRetorno and the fields.
    void LerRetorno();

    QString FRecibo;
    QString Fversao;
    TpcnTipoAmbiente FTpAmb = TpcnTipoAmbiente::taHomologacao;
    QString FverAplic;
    int FcStat = 0;
    int FcUF = 0;
    QString FxMotivo;
    int FcMsg = 0;
    QString FxMsg;
    std::unique_ptr<TRetConsReciDFe> FNFeRetorno;
};

// Polls a batch receipt until the batch is processed, then attaches each protocol to its invoice.
class TNFeRetRecepcao : public TNFeReciboBase {
public:
    TNFeRetRecepcao(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais);

    // Also takes the protocols of the previous answer off their invoices.
    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TNFeRetRecepcao"); }
    QString GerarPrefixoArquivo() override;
    // Polls while the batch is in process, at most Tentativas + 1 requests.
    bool Executar() override;

    QString Protocolo;
    QString ChaveNFe;

protected:
    void FinalizarServico() override;
    bool TratarResposta() override;
    QString GerarMsgLog() override;
    bool TratarRespostaFinal();
};

// Queries a batch receipt once and only reports the answer.
class TNFeRecibo : public TNFeReciboBase {
public:
    TNFeRecibo(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais);

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TNFeRecibo"); }

protected:
    bool TratarResposta() override;
    QString GerarMsgLog() override;
};

}  // namespace fiscal
