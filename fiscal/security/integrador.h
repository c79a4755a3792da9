#pragma once

// The fiscal integrator: commands written into its input folder with their answers taken from its
// output folder (TComandoIntegrador), and the component that sends them (TRORuIntegrador).

#include "fiscal/base/component.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/security/integrador_docs.h"
#include "platform/core/exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace fiscal {

// May replace a new command number; a value of 0 or less is ignored.
using TRORuIntegradorGetNumeroSessao = std::function<void(int& NumeroSessao)>;

// Raised by the file exchange.
class EComandoIntegradorException : public Exception {
public:
    using Exception::Exception;
};

// Raised by the integrator component.
class EIntegradorException : public Exception {
public:
    using Exception::Exception;
};

class TRORuIntegrador;

// One command written into the integrator's input folder and its answer taken from the output
// folder. Waits and "now" come from the clock seam.
class TComandoIntegrador {
public:
    // Largest answer file read; bigger ones are left in place and skipped.
    static constexpr qint64 TamanhoMaximoResposta = 64 * 1024 * 1024;

    explicit TComandoIntegrador(TRORuIntegrador* AOwner = nullptr);
    ~TComandoIntegrador();
    TComandoIntegrador(const TComandoIntegrador&) = delete;
    TComandoIntegrador& operator=(const TComandoIntegrador&) = delete;

    // Folders: a new value is trimmed and ends with a delimiter ("/" added unless it already ends
    // in "/" or "\"), unless it is empty.
    const QString& PastaInput() const { return FPastaInput; }
    void SetPastaInput(const QString& AValue);
    const QString& PastaOutput() const { return FPastaOutput; }
    void SetPastaOutput(const QString& AValue);
    int Timeout = 30;  // seconds

    const QString& Erro() const { return FErro; }
    bool ErroTimeout() const { return FErroTimeout; }
    const QString& Resposta() const { return FResposta; }
    TIntegradorResposta& IntegradorResposta() { return *FIntegradorResposta; }

    // Empties Erro and Resposta, clears ErroTimeout and the reply header; folders and Timeout stay.
    void Clear();

    // Writes Comando (bytes as given) under Nome and waits for the answer of numeroSessao.
    // Returns the whole answer when its header code is "EE", else the extracted answer.
    QString EnviaComando(int numeroSessao, const QString& Nome, const QByteArray& Comando, int TimeOutComando = 0);

    // The content of the first retorno (else Resposta) element; Erro receives the Erro group whole.
    // With neither content nor Erro, the whole answer.
    QString PegaResposta(const QString& Resposta);

private:
    void DoLog(const QString& line);
    [[noreturn]] void DoException(const QString& msg);
    // Writes "<base>.tmp", renames it to "<base>.xml" and returns that name.
    QString CriarXml(const QString& base, const QByteArray& comando);
    // One look at the output folder; read retries end at prazo (ms since the epoch).
    QString AguardaArqResposta(int numeroSessao, qint64 prazo);
    enum class Leitura { Lido, Ignorar, Falhou };
    // The file's text. Ignorar: no answer can be there (gone, a link, not a regular file, too
    // big); Falhou: a regular file that could not be read now (worth another try).
    static Leitura LerArquivo(const QString& path, QString& texto);

    TRORuIntegrador* FOwner;
    QString FPastaInput = QStringLiteral("C:\\Integrador\\Input\\");
    QString FPastaOutput = QStringLiteral("C:\\Integrador\\Output\\");
    QString FErro;
    bool FErroTimeout = false;
    QString FResposta;
    std::unique_ptr<TIntegradorResposta> FIntegradorResposta;
    TLeitor FLeitor;
};

// Non-visual component that sends commands to a local fiscal integrator through its folders.
class TRORuIntegrador : public TRORuComponent {
public:
    explicit TRORuIntegrador(TRORuComponent* AOwner = nullptr);
    ~TRORuIntegrador() override;

    // Settings (the folders and the time-out are held by the exchange object).
    QString PastaInput() const { return FComandoIntegrador->PastaInput(); }
    void SetPastaInput(const QString& AValue) { FComandoIntegrador->SetPastaInput(AValue); }
    QString PastaOutput() const { return FComandoIntegrador->PastaOutput(); }
    void SetPastaOutput(const QString& AValue) { FComandoIntegrador->SetPastaOutput(AValue); }
    int Timeout() const { return FComandoIntegrador->Timeout; }
    void SetTimeout(int AValue) { FComandoIntegrador->Timeout = AValue; }
    QString ArqLOG;
    TRORuGravarLog OnGravarLog;
    TRORuIntegradorGetNumeroSessao OnGetNumeroSessao;

    bool ErroTimeout() const { return FComandoIntegrador->ErroTimeout(); }
    TComandoIntegrador& ComandoIntegrador() { return *FComandoIntegrador; }

    QString NomeComponente;
    const QString& NomeMetodo() const { return FNomeMetodo; }
    // "H" in front in homologation.
    void SetNomeMetodo(const QString& ANomeMetodo, bool Homologacao);
    QStringList Parametros;  // Name=Value lines, in order
    // Replaces the value of the first line named Nome, or appends a line.
    void SetParametro(const QString& Nome, const QString& Valor);
    const QStringList& Respostas() const { return FRespostas; }
    int NumeroSessao() const { return FNumeroSessao; }
    QString UltimaResposta() const { return FComandoIntegrador->Resposta(); }
    QString ErroResposta() const { return FComandoIntegrador->Erro(); }

    // NumeroSessao 0, NomeMetodo and NomeComponente empty, Parametros cleared.
    void Clear();
    // Sends NomeComponente, NomeMetodo and Parametros as one command; returns the extracted
    // answer and fills Respostas with it split on "|".
    QString Enviar(bool AdicionarNumeroSessao);

    // Payment-validator commands; each answer is a new document owned by the caller.
    std::unique_ptr<TRespostaPagamento> EnviarPagamento(TEnviarPagamento& Pagamento);
    std::unique_ptr<TRespostaStatusPagamento> EnviarStatusPagamento(TStatusPagamento& Status);
    std::unique_ptr<TRespostaVerificarStatusValidador> VerificarStatusValidador(
        TVerificarStatusValidador& Verificar);
    std::unique_ptr<TRetornoRespostaFiscal> RespostaFiscal(TRespostaFiscal& Resposta);

    // Asks for the answer to an earlier command number.
    QString ConsultarNumeroSessaoIntegrador(int ANumeroSessao);

    // Sends a line to OnGravarLog and, unless handled, to ArqLOG. The values of the validator's
    // access key and of the card holder's name, expiry date and BIN are masked.
    void DoLog(const QString& AString);
    [[noreturn]] void DoException(const QString& AMessage);

    // Line of the log with the confidential values masked.
    static QString MascararLog(const QString& linha);

private:
    void GerarNumeroSessao();
    QString GerarArquivo();
    template <typename Resp, typename Req>
    std::unique_ptr<Resp> EnviarValidador(Req& doc, const QString& nomeComando);

    std::unique_ptr<TGerador> FGerador;
    std::unique_ptr<TMetodo> FMetodo;
    std::unique_ptr<TParametro> FParametro;
    std::unique_ptr<TComandoIntegrador> FComandoIntegrador;
    QString FNomeMetodo;
    QStringList FRespostas;
    int FNumeroSessao = 0;
};

}  // namespace fiscal
