/*
 * Builds the payment validator's command envelopes and reads its answers. Each request's
 * AsXMLString runs a writer that uses TGerador to nest Integrador, Identificador, Componente,
 * Metodo, Construtor and Parametros, then returns the text as Windows-1252 bytes. Each answer's
 * SetXML keeps the raw bytes, decodes them and runs a reader; the reader clears the document,
 * pulls tags with TLeitor, and fills the shared reply header through TIntegradorResposta. A
 * process-wide fixed access key, guarded by a mutex, changes how one amount is written.
 * TEnviarPagamentoR reads a payment request back from either of two shapes.
 */
#include "fiscal/security/integrador_docs.h"

#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exception.h"

#include <QMutex>
#include <QMutexLocker>

namespace fiscal {

using enum TpcnTipoCampo;

namespace {

// Written as the Componente Nome attribute of every validator request that IniciarRequisicao
// opens.
const QString kComponenteValidador = QStringLiteral("VFP-e");

}  // namespace

// ---------------------------------------------------------------------------------------------
// Envelope writers

void TConstrutor::GerarConstructor(const QString& Nome, const QString& Valor)
{
    // Groups are closed in the reverse order they were opened, so the single Nome/Valor pair sits
    // three levels deep.
    FGerador->wGrupo(QStringLiteral("Construtor"));
    FGerador->wGrupo(QStringLiteral("Parametros"));
    FGerador->wGrupo(QStringLiteral("Parametro"));
    FGerador->wCampo(tcStr, QString(), QStringLiteral("Nome"), 1, 99, 1, Nome, QStringLiteral("Nome do Construtor"));
    FGerador->wCampo(tcStr, QString(), QStringLiteral("Valor"), 1, 99, 1, Valor, QStringLiteral("Valor do Construtor"));
    FGerador->wGrupo(QStringLiteral("/Parametro"));
    FGerador->wGrupo(QStringLiteral("/Parametros"));
    FGerador->wGrupo(QStringLiteral("/Construtor"));
}

// The identifier is written as plain decimal text, so a Valor of 42 becomes "42".
void TMetodo::GerarMetodo(int Valor, const QString& Componente, const QString& Metodo)
{
    FGerador->wGrupo(QStringLiteral("Integrador"));
    FGerador->wGrupo(QStringLiteral("Identificador"));
    FGerador->wCampo(tcStr, QString(), QStringLiteral("Valor"), 1, 99, 1, QString::number(Valor),
                     QStringLiteral("Valor do Identificador"));
    FGerador->wGrupo(QStringLiteral("/Identificador"));
    // The attribute is part of the group string itself, so escaping stops a quote in Componente or
    // Metodo from ending the attribute early.
    FGerador->wGrupo(QStringLiteral("Componente Nome=\"") + EscaparAtributoXML(Componente) + QLatin1Char('"'));
    FGerador->wGrupo(QStringLiteral("Metodo Nome=\"") + EscaparAtributoXML(Metodo) + QLatin1Char('"'));
    if (AdicionarParametros)
        FGerador->wGrupo(QStringLiteral("Parametros"));
}

// AdicionarParametros must have the same value here as when the Parametros group was opened, or
// the envelope is left unbalanced; IniciarRequisicao and FinalizarRequisicao rely on this.
void TMetodo::FinalizarMetodo()
{
    if (AdicionarParametros)
        FGerador->wGrupo(QStringLiteral("/Parametros"));
    FGerador->wGrupo(QStringLiteral("/Metodo"));
    FGerador->wGrupo(QStringLiteral("/Componente"));
    FGerador->wGrupo(QStringLiteral("/Integrador"));
}

// Nome is always written as plain text; Valor uses the caller's Tipo, and ParseTextoXML is passed
// through so the value may keep its own markup.
void TParametro::GerarParametro(const QString& Nome, const FieldValue& Valor, TpcnTipoCampo Tipo, bool ParseTextoXML)
{
    FGerador->wGrupo(QStringLiteral("Parametro"));
    FGerador->wCampo(tcStr, QString(), QStringLiteral("Nome"), 1, 99, 1, Nome, QStringLiteral("Nome do Parâmetro"));
    FGerador->wCampo(Tipo, QString(), QStringLiteral("Valor"), 1, 99, 1, Valor, QStringLiteral("Valor do Parâmetro"),
                     ParseTextoXML);
    FGerador->wGrupo(QStringLiteral("/Parametro"));
}

// ---------------------------------------------------------------------------------------------
// Reply header

void TIntegradorResposta::Clear()
{
    Identificador = 0;
    Codigo.clear();
    Valor.clear();
}

// Fields are only overwritten when their group is found. The readers below call Clear first, so a
// missing header leaves 0 and empty strings rather than an earlier answer's values.
void TIntegradorResposta::LerResposta(const QString& Resposta)
{
    FLeitor.Arquivo = Resposta;
    // The level-2 lookups run only after the level-1 Integrador block has been found.
    if (FLeitor.rExtrai(1, QStringLiteral("Integrador")).isEmpty())
        return;
    if (!FLeitor.rExtrai(2, QStringLiteral("Identificador")).isEmpty())
        Identificador = FLeitor.rCampo(tcInt, QStringLiteral("valor"));
    if (!FLeitor.rExtrai(2, QStringLiteral("IntegradorResposta")).isEmpty()) {
        Codigo = FLeitor.rCampo(tcStr, QStringLiteral("Codigo")).AsString();
        Valor = FLeitor.rCampo(tcStr, QStringLiteral("Valor")).AsString();
    }
}

// ---------------------------------------------------------------------------------------------
// Fixed validator key

namespace {

// Function-local statics are created on first use and that creation is thread-safe, so the mutex
// and the key exist before any caller locks them.
QMutex& ChaveMutex()
{
    static QMutex m;
    return m;
}

QString& ChaveFixa()
{
    static QString chave;
    return chave;
}

// An empty fixed key never matches, so nothing takes the comma path until a key is set, not even
// an empty ChaveAcessoValidador.
bool EhChaveFixa(const QString& chave)
{
    const QString fixa = ChaveAcessoValidadorFixa();
    return !fixa.isEmpty() && chave == fixa;
}

// Opens the request frame: Integrador, Identificador, Componente, Metodo, Construtor, Parametros.
void IniciarRequisicao(TGerador& g, TMetodo& metodo, int identificador, const QString& nomeMetodo,
                       const QString& chaveAcessoValidador)
{
    // Clears the generator's output so the envelope starts from empty text.
    g.ArquivoFormatoXML.clear();
    g.ArquivoFormatoTXT.clear();
    g.LayoutArquivoTXT.clear();
    // Turned off so GerarMetodo does not open Parametros straight after Metodo. The Construtor
    // must come first, and Parametros is then opened by hand below it.
    metodo.AdicionarParametros = false;
    metodo.GerarMetodo(identificador, kComponenteValidador, nomeMetodo);
    TConstrutor(&g).GerarConstructor(QStringLiteral("chaveAcessoValidador"), chaveAcessoValidador);
    g.wGrupo(QStringLiteral("Parametros"));
}

void FinalizarRequisicao(TMetodo& metodo)
{
    // Turned back on so FinalizarMetodo closes the Parametros group opened in IniciarRequisicao
    // before it closes Metodo, Componente and Integrador.
    metodo.AdicionarParametros = true;
    metodo.FinalizarMetodo();
}

// A fresh writer is built for each call and indentation is turned off. GerarXml's result is
// ignored, so the bytes are returned even when alerts were recorded.
template <typename Writer, typename Doc>
QByteArray EnvelopeAnsi(const Doc& doc)
{
    Writer w(doc);
    w.Opcoes().IdentarXML = false;
    w.GerarXml();
    return StringToCp1252(w.Gerador.ArquivoFormatoXML);
}

// A bare decimal integer (optional sign); raises EConvertError otherwise.
int InteiroEstrito(const QString& texto)
{
    // Only base 10 is accepted. For example, "12" gives 12, while "", "1.5" or "0x0C" raise
    // EConvertError.
    bool ok = false;
    const int v = texto.toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(texto));
    return v;
}

}  // namespace

QString ChaveAcessoValidadorFixa()
{
    // The copy is made while the lock is held, so a concurrent SetChaveAcessoValidadorFixa never
    // hands back a half-written value.
    QMutexLocker lock(&ChaveMutex());
    return ChaveFixa();
}

void SetChaveAcessoValidadorFixa(const QString& chave)
{
    QMutexLocker lock(&ChaveMutex());
    ChaveFixa() = chave;
}

// ---------------------------------------------------------------------------------------------
// Requests

void TEnviarPagamento::Clear()
{
    Identificador = 0;
    ChaveAcessoValidador.clear();
    ChaveRequisicao.clear();
    Estabelecimento.clear();
    SerialPOS.clear();
    CNPJ.clear();
    IcmsBase = 0;
    ValorTotalVenda = 0;
}

QByteArray TEnviarPagamento::AsXMLString() const { return EnvelopeAnsi<TEnviarPagamentoW>(*this); }

// The reader clears the document first, so fields it does not find end up empty or zero. This call
// can raise EConvertError for a bad identifier.
void TEnviarPagamento::SetAsXMLString(const QByteArray& AValue)
{
    TEnviarPagamentoR r(*this);
    r.Leitor.Arquivo = Cp1252ToString(AValue);
    r.LerXml();
}

void TStatusPagamento::Clear()
{
    Identificador = 0;
    ChaveAcessoValidador.clear();
    CodigoAutorizacao.clear();
    Bin.clear();
    DonoCartao.clear();
    DataExpiracao.clear();
    InstituicaoFinanceira.clear();
    Parcelas = 0;
    CodigoPagamento.clear();
    ValorPagamento = 0;
    IDFila = 0;
    Tipo.clear();
    UltimosQuatroDigitos = 0;
}

QByteArray TStatusPagamento::AsXMLString() const { return EnvelopeAnsi<TStatusPagamentoW>(*this); }

void TVerificarStatusValidador::Clear()
{
    Identificador = 0;
    ChaveAcessoValidador.clear();
    IDFila = 0;
    CNPJ.clear();
}

QByteArray TVerificarStatusValidador::AsXMLString() const
{
    return EnvelopeAnsi<TVerificarStatusValidadorW>(*this);
}

void TRespostaFiscal::Clear()
{
    Identificador = 0;
    ChaveAcessoValidador.clear();
    IDFila = 0;
    ChaveAcesso.clear();
    Nsu.clear();
    NumerodeAprovacao.clear();
    Bandeira.clear();
    Adquirente.clear();
    CNPJ.clear();
    ImpressaoFiscal.clear();
    NumeroDocumento.clear();
}

QByteArray TRespostaFiscal::AsXMLString() const { return EnvelopeAnsi<TRespostaFiscalW>(*this); }

// ---------------------------------------------------------------------------------------------
// Request writers

bool TEnviarPagamentoW::GerarXml()
{
    TMetodo metodo(&Gerador);
    TParametro p(&Gerador);
    IniciarRequisicao(Gerador, metodo, FDoc.Identificador, QStringLiteral("EnviarPagamento"), FDoc.ChaveAcessoValidador);
    p.GerarParametro(QStringLiteral("ChaveRequisicao"), FDoc.ChaveRequisicao, tcStr);
    p.GerarParametro(QStringLiteral("Estabelecimento"), FDoc.Estabelecimento, tcStr);
    p.GerarParametro(QStringLiteral("SerialPos"), FDoc.SerialPOS, tcStr);
    p.GerarParametro(QStringLiteral("Cnpj"), FDoc.CNPJ, tcStr);
    p.GerarParametro(QStringLiteral("IcmsBase"), FDoc.IcmsBase, tcDe2);
    // When the key matches, the amount is sent as tcStr text built by FloatToString with a comma
    // separator; otherwise it goes through the tcDe2 typed path.
    if (EhChaveFixa(FDoc.ChaveAcessoValidador))
        p.GerarParametro(QStringLiteral("ValorTotalVenda"), FloatToString(FDoc.ValorTotalVenda, QLatin1Char(',')), tcStr);
    else
        p.GerarParametro(QStringLiteral("ValorTotalVenda"), FDoc.ValorTotalVenda, tcDe2);
    p.GerarParametro(QStringLiteral("HabilitarMultiplosPagamentos"), FDoc.HabilitarMultiplosPagamentos, tcBoolStr);
    p.GerarParametro(QStringLiteral("HabilitarControleAntiFraude"), FDoc.HabilitarControleAntiFraude, tcBoolStr);
    p.GerarParametro(QStringLiteral("CodigoMoeda"), FDoc.CodigoMoeda, tcStr);
    p.GerarParametro(QStringLiteral("EmitirCupomNFCE"), FDoc.EmitirCupomNFCE, tcBoolStr);
    p.GerarParametro(QStringLiteral("OrigemPagamento"), FDoc.OrigemPagamento, tcStr);
    FinalizarRequisicao(metodo);
    // All four writers follow this pattern and differ only in the method name and the parameter
    // list.
    return Gerador.ListaDeAlertas.isEmpty();
}

bool TStatusPagamentoW::GerarXml()
{
    TMetodo metodo(&Gerador);
    TParametro p(&Gerador);
    IniciarRequisicao(Gerador, metodo, FDoc.Identificador, QStringLiteral("EnviarStatusPagamento"),
                      FDoc.ChaveAcessoValidador);
    p.GerarParametro(QStringLiteral("CodigoAutorizacao"), FDoc.CodigoAutorizacao, tcStr);
    p.GerarParametro(QStringLiteral("Bin"), FDoc.Bin, tcStr);
    p.GerarParametro(QStringLiteral("DonoCartao"), FDoc.DonoCartao, tcStr);
    p.GerarParametro(QStringLiteral("DataExpiracao"), FDoc.DataExpiracao, tcStr);
    p.GerarParametro(QStringLiteral("InstituicaoFinanceira"), FDoc.InstituicaoFinanceira, tcStr);
    p.GerarParametro(QStringLiteral("Parcelas"), FDoc.Parcelas, tcInt);
    p.GerarParametro(QStringLiteral("CodigoPagamento"), FDoc.CodigoPagamento, tcStr);
    p.GerarParametro(QStringLiteral("ValorPagamento"), FDoc.ValorPagamento, tcDe2);
    p.GerarParametro(QStringLiteral("idFila"), FDoc.IDFila, tcInt);
    p.GerarParametro(QStringLiteral("Tipo"), FDoc.Tipo, tcStr);
    p.GerarParametro(QStringLiteral("UltimosQuatroDigitos"), FDoc.UltimosQuatroDigitos, tcInt);
    FinalizarRequisicao(metodo);
    return Gerador.ListaDeAlertas.isEmpty();
}

bool TVerificarStatusValidadorW::GerarXml()
{
    TMetodo metodo(&Gerador);
    TParametro p(&Gerador);
    IniciarRequisicao(Gerador, metodo, FDoc.Identificador, QStringLiteral("VerificarStatusValidador"),
                      FDoc.ChaveAcessoValidador);
    // Parameter names are written exactly as given, so the lower-case "cnpj" here and the "CNPJ"
    // in RespostaFiscal reach the envelope as they are.
    p.GerarParametro(QStringLiteral("idFila"), FDoc.IDFila, tcInt);
    p.GerarParametro(QStringLiteral("cnpj"), FDoc.CNPJ, tcStr);
    FinalizarRequisicao(metodo);
    return Gerador.ListaDeAlertas.isEmpty();
}

bool TRespostaFiscalW::GerarXml()
{
    TMetodo metodo(&Gerador);
    TParametro p(&Gerador);
    IniciarRequisicao(Gerador, metodo, FDoc.Identificador, QStringLiteral("RespostaFiscal"), FDoc.ChaveAcessoValidador);
    p.GerarParametro(QStringLiteral("idFila"), FDoc.IDFila, tcInt);
    p.GerarParametro(QStringLiteral("ChaveAcesso"), FDoc.ChaveAcesso, tcStr);
    p.GerarParametro(QStringLiteral("Nsu"), FDoc.Nsu, tcStr);
    p.GerarParametro(QStringLiteral("NumerodeAprovacao"), FDoc.NumerodeAprovacao, tcStr);
    p.GerarParametro(QStringLiteral("Bandeira"), FDoc.Bandeira, tcStr);
    p.GerarParametro(QStringLiteral("Adquirente"), FDoc.Adquirente, tcStr);
    p.GerarParametro(QStringLiteral("CNPJ"), FDoc.CNPJ, tcStr);
    p.GerarParametro(QStringLiteral("ImpressaoFiscal"), FDoc.ImpressaoFiscal, tcStr);
    p.GerarParametro(QStringLiteral("NumeroDocumento"), FDoc.NumeroDocumento, tcStr);
    FinalizarRequisicao(metodo);
    return Gerador.ListaDeAlertas.isEmpty();
}

// ---------------------------------------------------------------------------------------------
// Answers

void TRespostaPagamento::Clear()
{
    IntegradorResposta.Clear();
    IDPagamento = 0;
    Mensagem.clear();
    StatusPagamento.clear();
    Retorno.clear();
}

void TRespostaPagamento::SetXML(const QByteArray& AValue)
{
    // The raw bytes are stored before parsing, so XML() returns what was given even when the
    // reader finds none of its tags.
    FXML = AValue;
    TRespostaPagamentoR r(*this);
    r.Leitor.Arquivo = Cp1252ToString(AValue);
    r.LerXml();
}

void TRespostaStatusPagamento::Clear()
{
    IntegradorResposta.Clear();
    Retorno.clear();
}

void TRespostaStatusPagamento::SetXML(const QByteArray& AValue)
{
    FXML = AValue;
    TRespostaStatusPagamentoR r(*this);
    r.Leitor.Arquivo = Cp1252ToString(AValue);
    r.LerXml();
}

void TRespostaVerificarStatusValidador::Clear()
{
    IntegradorResposta.Clear();
    CodigoAutorizacao.clear();
    Bin.clear();
    DonoCartao.clear();
    DataExpiracao.clear();
    InstituicaoFinanceira.clear();
    Parcelas = 0;
    UltimosQuatroDigitos = 0;
    CodigoPagamento.clear();
    ValorPagamento = 0;
    IDFila = 0;
    Tipo.clear();
    Retorno.clear();
}

void TRespostaVerificarStatusValidador::SetXML(const QByteArray& AValue)
{
    FXML = AValue;
    TRespostaVerificarStatusValidadorR r(*this);
    r.Leitor.Arquivo = Cp1252ToString(AValue);
    r.LerXml();
}

void TRetornoRespostaFiscal::Clear()
{
    IntegradorResposta.Clear();
    IdRespostaFiscal.clear();
}

void TRetornoRespostaFiscal::SetXML(const QByteArray& AValue)
{
    FXML = AValue;
    TRetornoRespostaFiscalR r(*this);
    r.Leitor.Arquivo = Cp1252ToString(AValue);
    r.LerXml();
}

// ---------------------------------------------------------------------------------------------
// Readers

namespace {

// These helpers search the reader's current Grupo, which each LerXml sets to the whole text; each
// reads the tag as the given type.
QString Texto(TLeitor& l, const QString& tag) { return l.rCampo(tcStr, tag).AsString(); }
int Inteiro(TLeitor& l, const QString& tag) { return l.rCampo(tcInt, tag).AsInteger(); }
double Decimal(TLeitor& l, const QString& tag) { return l.rCampo(tcDe2, tag).AsFloat(); }

// This is a case-insensitive substring test, so the word anywhere in the text counts, even inside
// a value. For example, a bare "123" fails the test, while anything mentioning "Retorno" passes.
bool TemRetornoOuIntegrador(const QString& texto)
{
    return texto.contains(QLatin1String("retorno"), Qt::CaseInsensitive) ||
           texto.contains(QLatin1String("Integrador"), Qt::CaseInsensitive);
}

}  // namespace

bool TRespostaPagamentoR::LerXml()
{
    // Setting Grupo to the whole text makes every tag lookup search the entire answer instead of a
    // sub-block.
    Leitor.Grupo = Leitor.Arquivo;
    // Clearing first means a tag missing from this answer yields empty or zero instead of a value
    // left over from the previous answer.
    FDoc.Clear();
    FDoc.IDPagamento = Inteiro(Leitor, QStringLiteral("IDPagamento"));
    FDoc.Mensagem = Texto(Leitor, QStringLiteral("Mensagem"));
    FDoc.StatusPagamento = Texto(Leitor, QStringLiteral("StatusPagamento"));
    FDoc.Retorno = Texto(Leitor, QStringLiteral("retorno"));
    FDoc.IntegradorResposta.LerResposta(Leitor.Arquivo);
    return true;
}

bool TRespostaStatusPagamentoR::LerXml()
{
    Leitor.Grupo = Leitor.Arquivo;
    FDoc.Clear();
    // Text without those words is treated as a plain answer: it is kept whole in Retorno, and the
    // reply header stays cleared.
    if (!TemRetornoOuIntegrador(Leitor.Arquivo)) {
        FDoc.Retorno = Leitor.Arquivo;
        return true;
    }
    FDoc.Retorno = Texto(Leitor, QStringLiteral("retorno"));
    FDoc.IntegradorResposta.LerResposta(Leitor.Arquivo);
    return true;
}

bool TRespostaVerificarStatusValidadorR::LerXml()
{
    Leitor.Grupo = Leitor.Arquivo;
    FDoc.Clear();
    FDoc.CodigoAutorizacao = Texto(Leitor, QStringLiteral("CodigoAutorizacao"));
    FDoc.Bin = Texto(Leitor, QStringLiteral("Bin"));
    FDoc.DonoCartao = Texto(Leitor, QStringLiteral("DonoCartao"));
    FDoc.DataExpiracao = Texto(Leitor, QStringLiteral("DataExpiracao"));
    FDoc.InstituicaoFinanceira = Texto(Leitor, QStringLiteral("InstituicaoFinanceira"));
    FDoc.Parcelas = Inteiro(Leitor, QStringLiteral("Parcelas"));
    FDoc.UltimosQuatroDigitos = Inteiro(Leitor, QStringLiteral("UltimosQuatroDigitos"));
    FDoc.CodigoPagamento = Texto(Leitor, QStringLiteral("CodigoPagamento"));
    FDoc.ValorPagamento = Decimal(Leitor, QStringLiteral("ValorPagamento"));
    FDoc.IDFila = Inteiro(Leitor, QStringLiteral("idFila"));
    FDoc.Tipo = Texto(Leitor, QStringLiteral("Tipo"));
    FDoc.Retorno = Texto(Leitor, QStringLiteral("retorno"));
    FDoc.IntegradorResposta.LerResposta(Leitor.Arquivo);
    return true;
}

bool TRetornoRespostaFiscalR::LerXml()
{
    Leitor.Grupo = Leitor.Arquivo;
    FDoc.Clear();
    // A plain answer becomes IdRespostaFiscal as it is; otherwise the retorno tag supplies the
    // value and the header is read.
    if (!TemRetornoOuIntegrador(Leitor.Arquivo)) {
        FDoc.IdRespostaFiscal = Leitor.Arquivo;
        return true;
    }
    FDoc.IdRespostaFiscal = Texto(Leitor, QStringLiteral("retorno"));
    FDoc.IntegradorResposta.LerResposta(Leitor.Arquivo);
    return true;
}

bool TEnviarPagamentoR::LerXml()
{
    // Neither branch reads the three flags, CodigoMoeda or OrigemPagamento, and Clear keeps them,
    // so those keep the values the object already had.
    FDoc.Clear();
    // Saved so the bare-leaf branch can point Grupo back at the whole text after the Integrador
    // lookup fails.
    const QString arquivo = Leitor.Arquivo;

    if (Leitor.rExtrai(1, QStringLiteral("Integrador")).isEmpty()) {
        // bare leaves
        Leitor.Grupo = arquivo;
        // Unlike the other fields, the identifier cannot default. A missing or non-numeric
        // identificador raises EConvertError.
        FDoc.Identificador = InteiroEstrito(Texto(Leitor, QStringLiteral("identificador")));
        FDoc.ChaveAcessoValidador = Texto(Leitor, QStringLiteral("chaveAcessoValidador"));
        FDoc.ChaveRequisicao = Texto(Leitor, QStringLiteral("chaveRequisicao"));
        FDoc.Estabelecimento = Texto(Leitor, QStringLiteral("Estabelecimento"));
        FDoc.CNPJ = Texto(Leitor, QStringLiteral("CNPJ"));
        FDoc.SerialPOS = Texto(Leitor, QStringLiteral("SerialPOS"));
        FDoc.IcmsBase = Decimal(Leitor, QStringLiteral("IcmsBase"));
        FDoc.ValorTotalVenda = Decimal(Leitor, QStringLiteral("ValorTotalVenda"));
        return true;
    }

    // the command envelope: Identificador/Valor, then the Nome/Valor pairs of every Parametro
    // (the constructor's included), first of each name wins
    QString identificador;
    // Without an Identificador group the text stays empty, so InteiroEstrito raises EConvertError.
    if (!Leitor.rExtrai(2, QStringLiteral("Identificador")).isEmpty())
        identificador = Texto(Leitor, QStringLiteral("Valor"));
    FDoc.Identificador = InteiroEstrito(identificador);

    QStringList nomes, valores;
    // The i-th Parametro is extracted until the first index that yields nothing. Names and values
    // are kept in matching positions so that lookup is by name, not by order.
    for (int i = 1;; ++i) {
        if (Leitor.rExtrai(2, QStringLiteral("Parametro"), QString(), i).isEmpty())
            break;
        nomes << Texto(Leitor, QStringLiteral("Nome"));
        valores << Texto(Leitor, QStringLiteral("Valor"));
    }
    // Matching ignores case through SameText, so "cnpj" finds "Cnpj". The earliest pair wins and
    // an absent name gives an empty string.
    const auto valor = [&](const QString& nome) {
        for (qsizetype i = 0; i < nomes.size(); ++i)
            if (SameText(nomes[i], nome))
                return valores[i];
        return QString();
    };
    FDoc.ChaveAcessoValidador = valor(QStringLiteral("chaveAcessoValidador"));
    FDoc.ChaveRequisicao = valor(QStringLiteral("ChaveRequisicao"));
    FDoc.Estabelecimento = valor(QStringLiteral("Estabelecimento"));
    FDoc.CNPJ = valor(QStringLiteral("Cnpj"));
    FDoc.SerialPOS = valor(QStringLiteral("SerialPos"));
    // StringToFloatDef falls back to 0, so an absent or unparsable amount reads as 0 instead of
    // raising.
    FDoc.IcmsBase = StringToFloatDef(valor(QStringLiteral("IcmsBase")), 0);
    FDoc.ValorTotalVenda = StringToFloatDef(valor(QStringLiteral("ValorTotalVenda")), 0);
    return true;
}

}  // namespace fiscal
