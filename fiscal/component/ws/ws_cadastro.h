#pragma once

// The taxpayer registry client and the CSC administration client.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/base/event_types.h"
#include "fiscal/component/ws/ws_base.h"
#include "fiscal/formats/adm_csc_nfce.h"
#include "fiscal/formats/cons_cad.h"

#include <memory>

namespace fiscal {

// Asks a state's taxpayer registry about one taxpayer by CNPJ, CPF or state registration.
class TNFeConsultaCadastro : public TNFeWebService {
public:
    explicit TNFeConsultaCadastro(TRORuNFe& AOwner);

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TNFeConsultaCadastro"); }
    QString GerarUFSoap() override;

    // The state asked; empty takes the configured one.
    QString UF;
    const QString& IE() const { return FIE; }
    const QString& CNPJ() const { return FCNPJ; }
    const QString& CPF() const { return FCPF; }
    // Only one identifier is set: a non-empty value empties the other two.
    void SetIE(const QString& AValue);
    void SetCNPJ(const QString& AValue);
    void SetCPF(const QString& AValue);

    const QString& versao() const { return Fversao; }
    const QString& verAplic() const { return FverAplic; }
    int cStat() const { return FcStat; }
    const QString& xMotivo() const { return FxMotivo; }
    int cUF() const { return FcUF; }
    TDateTime DhCons() const { return FDhCons; }
    TRetConsCad& RetConsCad() const { return *FRetConsCad; }

protected:
    void InicializarServico() override;
    void FinalizarServico() override;
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    void DefinirDadosIntegrador() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    QString GerarMsgLog() override;

private:
    bool MatoGrosso400() const;

    QString FOldBodyElement;
    QString Fversao;
    QString FverAplic;
    int FcStat = 0;
    QString FxMotivo;
    QString FIE;
    QString FCNPJ;
    QString FCPF;
    int FcUF = 0;
    TDateTime FDhCons = 0;
    std::unique_ptr<TRetConsCad> FRetConsCad;
};

// Queries, requests or revokes the consumer-invoice security code (CSC) of a taxpayer.
class TAdministrarCSCNFCe : public TNFeWebService {
public:
    explicit TAdministrarCSCNFCe(TRORuNFe& AOwner);

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TAdministrarCSCNFCe"); }

    QString RaizCNPJ;
    TpcnIndOperacao indOP = TpcnIndOperacao::ioConsultaCSC;
    int idCsc = 0;
    // A secret: it travels in the request only.
    QString codigoCsc;
    TRetAdmCSCNFCe& retAdmCSCNFCe() const { return *FretAdmCSCNFCe; }

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    // Request and answer carry security codes: their copies are readable by the owner only.
    void SalvarEnvio() override;
    void SalvarResposta() override;
    bool TratarResposta() override;
    QString GerarMsgLog() override;
    QString GerarMsgErro(const std::exception& E) override;

private:
    std::unique_ptr<TRetAdmCSCNFCe> FretAdmCSCNFCe;
};

}  // namespace fiscal
