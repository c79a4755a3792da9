#pragma once

// The voiding client: voids a range of never-used invoice numbers and writes the result document.

#include "fiscal/base/code_tables.h"
#include "fiscal/base/date_time.h"
#include "fiscal/component/ws/ws_base.h"

#include <functional>

namespace fiscal {

class TinutNFe;
class TRetInutNFe;

// Reads a stored voiding result into `inut` (TinutNFe::LerXML: false when the file is not one; a
// missing or unreadable file raises). `prova` tells whether it proves its numbers voided: the text
// is whole (well-formed XML), holds the request and the authority's answer, its groups where the
// layout puts them (ResultadoForaDoLeiaute), and the answer accepts
// the voiding with a protocol (102) or says the range was voided already (563, 256).
bool LerResultadoDeInutilizacao(const QString& arquivo, TinutNFe& inut, bool& prova);
// The same from the file's bytes, already read.
bool LerResultadoDeInutilizacao(const QByteArray& bytes, TinutNFe& inut, bool& prova);

// Why a voiding answer is not the answer to the request of this environment, CNPJ, model, series,
// year (compared in two digits) and range; empty when it is. A field the answer leaves out is
// taken as the request's, except in an acceptance (102), which must carry them all.
QString DivergenciaDaInutilizacao(const TRetInutNFe& ret, TpcnTipoAmbiente tpAmb, const QString& cnpj, int modelo,
                                  int serie, int ano, int inicial, int final);

// The file a voiding result (`bytes`, when known) is stored in: `arquivo` itself unless it holds
// another voiding result with its protocol (of any environment), or is no regular file; then the
// first of "<arquivo without .xml>-2.xml", "-3.xml", ... that is free. A name holding these very
// bytes is the result's own.
QString NomeDoResultado(const QString& arquivo, const QByteArray& bytes = QByteArray());

// Voids a range of never-used invoice numbers of one model and series.
class TNFeInutilizacao : public TNFeWebService {
public:
    explicit TNFeInutilizacao(TRORuNFe& AOwner);

    void Clear() override;
    QString ClassName() const override { return QStringLiteral("TNFeInutilizacao"); }
    // The digits of ID.
    QString GerarPrefixoArquivo() override;

    const QString& Justificativa() const { return FJustificativa; }
    // Trimmed; empty or shorter than 15 characters is reported through the component.
    void SetJustificativa(const QString& Value);

    QString ID;
    QString Protocolo;
    int Modelo = 0;
    int Serie = 0;
    QString CNPJ;
    int Ano = 0;
    int NumeroInicial = 0;
    int NumeroFinal = 0;
    // Full path of the written result document; empty when none was written.
    QString NomeArquivo;

    const QString& versao() const { return FVersao; }
    TpcnTipoAmbiente TpAmb() const { return FTpAmb; }
    const QString& verAplic() const { return FverAplic; }
    int cStat() const { return FcStat; }
    const QString& xMotivo() const { return FxMotivo; }
    int cUF() const { return FcUF; }
    TDateTime dhRecbto() const { return FdhRecbto; }
    const QString& XML_ProcInutNFe() const { return FXML_ProcInutNFe; }
    // The last answer is one voiding result for the request's environment, CNPJ, model, series,
    // year and range. When it is not, `Executar` is False, `Msg` names what differs, and nothing
    // is kept or stored from it.
    bool RespostaPropria() const { return FRespostaPropria; }
    // Called once an answer of the request's own accepting the voiding (102, with its protocol)
    // has been read, before its result is written: what it says, and XML_ProcInutNFe, are in hand.
    std::function<void()> OnRespostaLida;
    // Called once the request is made, before it goes, with the file its accepted result would be
    // stored in. What it raises ends the call, the request unsent.
    std::function<void(const QString& arquivo)> OnPedidoPronto;

protected:
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    void DefinirDadosIntegrador() override;
    void DefinirDadosMsg() override;
    void SalvarEnvio() override;
    bool TratarResposta() override;
    void SalvarResposta() override;
    QString GerarMsgLog() override;

    QString GerarPathPorCNPJ();
    // The result stored under this file name (or the names NomeDoResultado gives beside it) in the
    // voiding folder of today or of an earlier day (up to two years back) that proves the voiding in
    // the configured environment: one holding a protocol before one without; empty when none.
    QString ResultadoGravado(const QString& arquivo);

private:
    QString FJustificativa;
    QString FVersao;
    TpcnTipoAmbiente FTpAmb = TpcnTipoAmbiente::taHomologacao;
    QString FverAplic;
    int FcStat = 0;
    QString FxMotivo;
    int FcUF = 0;
    TDateTime FdhRecbto = 0;
    QString FXML_ProcInutNFe;
    bool FRespostaPropria = false;
};

}  // namespace fiscal
