#pragma once

// The document distribution client, which files the documents and events addressed to a party,
// and the client that sends a caller-given XML to a caller-given address.

#include "fiscal/component/ws/ws_base.h"
#include "fiscal/formats/dist_dfe_int.h"

#include <QStringList>

#include <memory>

namespace fiscal {

// Fetches the documents and events addressed to a party from the national distribution service
// and files them.
class TDistribuicaoDFe : public TNFeWebService {
public:
    explicit TDistribuicaoDFe(TRORuNFe& AOwner);

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TDistribuicaoDFe"); }

    int cUFAutor = 0;
    QString CNPJCPF;
    QString ultNSU;
    QString NSU;
    QString chNFe;

    // The name of the last document handled.
    const QString& NomeArq() const { return FNomeArq; }
    // The file names of the documents of the last answer, written or not.
    const QStringList& ListaArqs() const { return FListaArqs; }
    TRetDistDFeInt& retDistDFeInt() const { return *FretDistDFeInt; }

    // The folder of one document of the answer; empty for a schema that has none.
    QString GerarPathDistribuicao(const TdocZipCollectionItem& AItem);

protected:
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    QString GerarMsgLog() override;
    QString GerarMsgErro(const std::exception& E) override;

private:
    QString FNomeArq;
    QStringList FListaArqs;
    std::unique_ptr<TRetDistDFeInt> FretDistDFeInt;
};

// Sends a caller-given XML to a caller-given address and action; RetWS holds the answer's body.
class TNFeEnvioWebService : public TNFeWebService {
public:
    explicit TNFeEnvioWebService(TRORuNFe& AOwner);

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TNFeEnvioWebService"); }
    bool Executar() override;
    QString GerarVersaoDadosSoap() override;

    QString XMLEnvio;
    QString URLEnvio;
    QString SoapActionEnvio;
    // The versao attribute of the request's root element.
    const QString& Versao() const { return FVersao; }

protected:
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    QString GerarMsgErro(const std::exception& E) override;

private:
    QString FVersao;
};

}  // namespace fiscal
