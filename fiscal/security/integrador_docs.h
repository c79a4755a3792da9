#pragma once

// The integrator's documents: writers of the command envelope (constructor, method, parameters),
// the reply header, and the payment and fiscal-answer messages with their replies.

#include "fiscal/base/xml_utils.h"
#include "fiscal/formats/gerador.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/tipo_campo.h"

#include <QByteArray>
#include <QString>

namespace fiscal {

// ---------------------------------------------------------------------------------------------
// Command envelope writers. Each is bound to a writer core it does not own and only appends to
// its XML text.

class TConstrutor {
public:
    explicit TConstrutor(TGerador* AOwner) : FGerador(AOwner) {}
    // <Construtor><Parametros><Parametro><Nome/><Valor/></Parametro></Parametros></Construtor>
    void GerarConstructor(const QString& Nome, const QString& Valor);

private:
    TGerador* FGerador;
};

class TMetodo {
public:
    explicit TMetodo(TGerador* AOwner) : FGerador(AOwner) {}
    bool AdicionarParametros = true;
    // Opens Integrador, writes Identificador/Valor, opens Componente and Metodo (their Nome
    // attributes escaped) and, with AdicionarParametros, Parametros.
    void GerarMetodo(int Valor, const QString& Componente, const QString& Metodo);
    // Closes what GerarMetodo opened, Parametros only with AdicionarParametros.
    void FinalizarMetodo();

private:
    TGerador* FGerador;
};

class TParametro {
public:
    explicit TParametro(TGerador* AOwner) : FGerador(AOwner) {}
    // One <Parametro> with Nome (always filtered) and Valor (typed, filtered only with
    // ParseTextoXML; a value carrying its own CDATA section is passed with it False).
    void GerarParametro(const QString& Nome, const FieldValue& Valor, TpcnTipoCampo Tipo, bool ParseTextoXML = true);

private:
    TGerador* FGerador;
};

// ---------------------------------------------------------------------------------------------
// Reply header carried by every answer of the integrator.

class TIntegradorResposta {
public:
    TIntegradorResposta() { Clear(); }
    int Identificador = 0;
    QString Codigo;
    QString Valor;

    void Clear();
    // Reads Integrador/Identificador/valor and Integrador/IntegradorResposta/{Codigo,Valor};
    // groups that are missing leave their fields as they were.
    void LerResposta(const QString& Resposta);

private:
    TLeitor FLeitor;
};

// ---------------------------------------------------------------------------------------------
// The payment validator's fixed access key. A request whose ChaveAcessoValidador equals it
// writes ValorTotalVenda with "," and no fixed decimals. Process-wide; empty (never matching)
// unless the deployment sets it.
QString ChaveAcessoValidadorFixa();
void SetChaveAcessoValidadorFixa(const QString& chave);

// ---------------------------------------------------------------------------------------------
// Payment-validator requests.

class TEnviarPagamento {
public:
    TEnviarPagamento() { Clear(); }
    int Identificador = 0;
    QString ChaveAcessoValidador;
    QString ChaveRequisicao;
    QString Estabelecimento;
    QString SerialPOS;
    QString CNPJ;
    double IcmsBase = 0;
    double ValorTotalVenda = 0;
    bool HabilitarMultiplosPagamentos = false;
    bool HabilitarControleAntiFraude = false;
    QString CodigoMoeda;
    bool EmitirCupomNFCE = false;
    QString OrigemPagamento;

    // Keeps the three flags, CodigoMoeda and OrigemPagamento.
    void Clear();
    // The command envelope in Windows-1252 bytes.
    QByteArray AsXMLString() const;
    // Reads a request back (TEnviarPagamentoR).
    void SetAsXMLString(const QByteArray& AValue);
};

class TStatusPagamento {
public:
    TStatusPagamento() { Clear(); }
    int Identificador = 0;
    QString ChaveAcessoValidador;
    QString CodigoAutorizacao;
    QString Bin;
    QString DonoCartao;
    QString DataExpiracao;
    QString InstituicaoFinanceira;
    int Parcelas = 0;
    QString CodigoPagamento;
    double ValorPagamento = 0;
    int IDFila = 0;
    QString Tipo;
    int UltimosQuatroDigitos = 0;

    void Clear();
    QByteArray AsXMLString() const;
};

class TVerificarStatusValidador {
public:
    TVerificarStatusValidador() { Clear(); }
    int Identificador = 0;
    QString ChaveAcessoValidador;
    int IDFila = 0;
    QString CNPJ;

    void Clear();
    QByteArray AsXMLString() const;
};

class TRespostaFiscal {
public:
    TRespostaFiscal() { Clear(); }
    int Identificador = 0;
    QString ChaveAcessoValidador;
    int IDFila = 0;
    QString ChaveAcesso;
    QString Nsu;
    QString NumerodeAprovacao;
    QString Bandeira;
    QString Adquirente;
    QString CNPJ;
    QString ImpressaoFiscal;
    QString NumeroDocumento;

    void Clear();
    QByteArray AsXMLString() const;
};

// ---------------------------------------------------------------------------------------------
// Request writers: GerarXml fills Gerador.ArquivoFormatoXML and returns true when no alert was
// recorded (the envelope is written either way).

class TEnviarPagamentoW {
public:
    explicit TEnviarPagamentoW(const TEnviarPagamento& AOwner) : FDoc(AOwner) {}
    TGerador Gerador;
    TGeradorOpcoes& Opcoes() { return Gerador.Opcoes; }
    bool GerarXml();

private:
    const TEnviarPagamento& FDoc;
};

class TStatusPagamentoW {
public:
    explicit TStatusPagamentoW(const TStatusPagamento& AOwner) : FDoc(AOwner) {}
    TGerador Gerador;
    TGeradorOpcoes& Opcoes() { return Gerador.Opcoes; }
    bool GerarXml();

private:
    const TStatusPagamento& FDoc;
};

class TVerificarStatusValidadorW {
public:
    explicit TVerificarStatusValidadorW(const TVerificarStatusValidador& AOwner) : FDoc(AOwner) {}
    TGerador Gerador;
    TGeradorOpcoes& Opcoes() { return Gerador.Opcoes; }
    bool GerarXml();

private:
    const TVerificarStatusValidador& FDoc;
};

class TRespostaFiscalW {
public:
    explicit TRespostaFiscalW(const TRespostaFiscal& AOwner) : FDoc(AOwner) {}
    TGerador Gerador;
    TGeradorOpcoes& Opcoes() { return Gerador.Opcoes; }
    bool GerarXml();

private:
    const TRespostaFiscal& FDoc;
};

// ---------------------------------------------------------------------------------------------
// Payment-validator answers. Setting XML (Windows-1252 bytes) stores it and reads it.

class TRespostaPagamento {
public:
    TRespostaPagamento() { Clear(); }
    TIntegradorResposta IntegradorResposta;
    int IDPagamento = 0;
    QString Mensagem;
    QString StatusPagamento;
    QString Retorno;

    // Empties every field but XML.
    void Clear();
    const QByteArray& XML() const { return FXML; }
    void SetXML(const QByteArray& AValue);

private:
    QByteArray FXML;
};

class TRespostaStatusPagamento {
public:
    TRespostaStatusPagamento() { Clear(); }
    TIntegradorResposta IntegradorResposta;
    QString Retorno;

    void Clear();
    const QByteArray& XML() const { return FXML; }
    void SetXML(const QByteArray& AValue);

private:
    QByteArray FXML;
};

class TRespostaVerificarStatusValidador {
public:
    TRespostaVerificarStatusValidador() { Clear(); }
    TIntegradorResposta IntegradorResposta;
    QString CodigoAutorizacao;
    QString Bin;
    QString DonoCartao;
    QString DataExpiracao;
    QString InstituicaoFinanceira;
    int Parcelas = 0;
    int UltimosQuatroDigitos = 0;
    QString CodigoPagamento;
    double ValorPagamento = 0;
    int IDFila = 0;
    QString Tipo;
    QString Retorno;

    void Clear();
    const QByteArray& XML() const { return FXML; }
    void SetXML(const QByteArray& AValue);

private:
    QByteArray FXML;
};

class TRetornoRespostaFiscal {
public:
    TRetornoRespostaFiscal() { Clear(); }
    TIntegradorResposta IntegradorResposta;
    QString IdRespostaFiscal;

    void Clear();
    const QByteArray& XML() const { return FXML; }
    void SetXML(const QByteArray& AValue);

private:
    QByteArray FXML;
};

// ---------------------------------------------------------------------------------------------
// Readers: Leitor.Arquivo is set to the whole text before LerXml. They never raise, except the
// request read-back on an identifier that is not a bare integer (EConvertError).

class TRespostaPagamentoR {
public:
    explicit TRespostaPagamentoR(TRespostaPagamento& AOwner) : FDoc(AOwner) {}
    TLeitor Leitor;
    bool LerXml();

private:
    TRespostaPagamento& FDoc;
};

class TRespostaStatusPagamentoR {
public:
    explicit TRespostaStatusPagamentoR(TRespostaStatusPagamento& AOwner) : FDoc(AOwner) {}
    TLeitor Leitor;
    bool LerXml();

private:
    TRespostaStatusPagamento& FDoc;
};

class TRespostaVerificarStatusValidadorR {
public:
    explicit TRespostaVerificarStatusValidadorR(TRespostaVerificarStatusValidador& AOwner) : FDoc(AOwner) {}
    TLeitor Leitor;
    bool LerXml();

private:
    TRespostaVerificarStatusValidador& FDoc;
};

class TRetornoRespostaFiscalR {
public:
    explicit TRetornoRespostaFiscalR(TRetornoRespostaFiscal& AOwner) : FDoc(AOwner) {}
    TLeitor Leitor;
    bool LerXml();

private:
    TRetornoRespostaFiscal& FDoc;
};

// Reads a payment request: either bare leaves (identificador, chaveAcessoValidador, ...) or the
// command envelope itself (Identificador/Valor and the Parametro Nome/Valor pairs).
class TEnviarPagamentoR {
public:
    explicit TEnviarPagamentoR(TEnviarPagamento& AOwner) : FDoc(AOwner) {}
    TLeitor Leitor;
    bool LerXml();

private:
    TEnviarPagamento& FDoc;
};

}  // namespace fiscal
