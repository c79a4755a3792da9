#pragma once

// The invoice consultation client: asks the situation of one invoice by its access key and brings
// the component's copy of it up to date.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/component/ws/ws_base.h"
#include "fiscal/formats/cons_sit_nfe.h"
#include "fiscal/formats/proc_nfe.h"

#include <functional>
#include <memory>

namespace fiscal {

class TNotasFiscais;

// Asks the authority for the situation of one invoice by its access key and brings the invoice
// up to date when the component holds it: protocol, nfeProc text, its file and the events file.
class TNFeConsulta : public TNFeWebService {
public:
    TNFeConsulta(TRORuNFe& AOwner, TNotasFiscais& ANotasFiscais);
    ~TNFeConsulta() override;

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TNFeConsulta"); }
    // The key's state, not the configured one.
    QString GerarUFSoap() override;
    // The key, so the copies are key + "-ped-sit.xml" and key + "-sit.xml".
    QString GerarPrefixoArquivo() override;

    const QString& NFeChave() const { return FNFeChave; }
    // Stores the digits; an invalid key raises ERORuNFeException and keeps the previous one.
    void SetNFeChave(const QString& Value);

    // Protocol of the authorisation or, when the invoice was cancelled, of the cancellation.
    const QString& Protocolo() const { return FProtocolo; }
    TDateTime DhRecbto() const { return FDhRecbto; }
    const QString& XMotivo() const { return FXMotivo; }
    const QString& versao() const { return Fversao; }
    TpcnTipoAmbiente TpAmb() const { return FTpAmb; }
    const QString& verAplic() const { return FverAplic; }
    int cStat() const { return FcStat; }
    int cUF() const { return FcUF; }
    // The invoice with its events ("NFeDFe"), or empty.
    const QString& RetNFeDFe() const { return FRetNFeDFe; }
    // The last answer is one consultation result for the key and environment asked, its protocol
    // for that key and, for a held invoice, with the invoice's digest. When it is not, `Executar`
    // is False, `Msg` says why, and neither the protocol nor the invoice is taken from it.
    bool RespostaPropria() const { return FRespostaPropria; }
    TProcNFe& protNFe() const { return *FprotNFe; }
    TRetCancNFe& retCancNFe() const { return *FretCancNFe; }
    TRetEventoNFeCollection& procEventoNFe() const { return *FprocEventoNFe; }

    // Called once an answer for this key with a protocol (authorised or cancelled) is read, before
    // the invoice is written with it.
    std::function<void()> OnRespostaLida;

protected:
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    void DefinirDadosIntegrador() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    QString GerarMsgLog() override;

private:
    void AtualizarNotaFiscal(const TRetConsSitNFe& Ret, bool Resultado);
    // Why the answer is not the one asked for; empty when it is.
    QString Divergencia(const TRetConsSitNFe& Ret, TpcnTipoAmbiente TpAmbPedido) const;

    TNotasFiscais& FNotasFiscais;
    QString FNFeChave;
    QString FProtocolo;
    TDateTime FDhRecbto = 0;
    QString FXMotivo;
    QString Fversao;
    TpcnTipoAmbiente FTpAmb = TpcnTipoAmbiente::taHomologacao;
    QString FverAplic;
    int FcStat = 0;
    int FcUF = 0;
    bool FRespostaPropria = false;
    QString FRetNFeDFe;
    std::unique_ptr<TProcNFe> FprotNFe;
    std::unique_ptr<TRetCancNFe> FretCancNFe;
    std::unique_ptr<TRetEventoNFeCollection> FprocEventoNFe;
};

}  // namespace fiscal
