/*
 * These tests check that the integrador requests serialise into an <Integrador> envelope with this
 * shape: the identifier, component "VFP-e", the method name, a constructor parameter carrying
 * chaveAcessoValidador, then the request's parameters in a fixed order. Decimal values change form
 * depending on whether the request's key equals the process-wide fixed key, which ChaveFixaScope
 * installs for one scope. Text values pass through a field filter, while names in attributes are
 * escaped and CDATA values are copied as they are. The answer classes parse their XML leniently.
 * Input that is not XML or not numeric leaves default fields and raises nothing. Reading a request
 * back with SetAsXMLString, by contrast, throws EConvertError. The builders below fill every
 * field, so each test changes only the field it is about.
 */
#include "fiscal/security/integrador_docs.h"

#include "integrador_xml_helper.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exception.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscal {
namespace {

using test::XmlDoc;

const QString kChaveFixa = QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");

// Installs a fixed validator key for one test.
class ChaveFixaScope {
public:
    // The previous fixed key is saved on construction and restored in the destructor. A test that
    // leaves early through a failed ASSERT therefore does not pass its key on to later tests.
    explicit ChaveFixaScope(const QString& chave) : anterior_(ChaveAcessoValidadorFixa())
    {
        SetChaveAcessoValidadorFixa(chave);
    }
    ~ChaveFixaScope() { SetChaveAcessoValidadorFixa(anterior_); }

private:
    QString anterior_;
};

// The key "outra-chave" differs from kChaveFixa, so the default form applies. ValorTotalVenda is
// 1234.5 so that the two forms differ visibly: "1234.50" against "1234,5".
TEnviarPagamento Pagamento()
{
    TEnviarPagamento p;
    p.Identificador = 4321;
    p.ChaveAcessoValidador = QStringLiteral("outra-chave");
    p.ChaveRequisicao = QStringLiteral("req-1");
    p.Estabelecimento = QStringLiteral("10");
    p.SerialPOS = QStringLiteral("POS-77");
    p.CNPJ = QStringLiteral("11222333000181");
    p.IcmsBase = 18;
    p.ValorTotalVenda = 1234.5;
    p.HabilitarMultiplosPagamentos = true;
    p.HabilitarControleAntiFraude = false;
    p.CodigoMoeda = QStringLiteral("BRL");
    p.EmitirCupomNFCE = true;
    p.OrigemPagamento = QStringLiteral("Mesa 3");
    return p;
}

// ValorPagamento 10.1 is expected back as "10.10", two decimals, in the answer-independent request
// form.
TStatusPagamento StatusPagamento()
{
    TStatusPagamento s;
    s.Identificador = 9;
    s.ChaveAcessoValidador = QStringLiteral("k");
    s.CodigoAutorizacao = QStringLiteral("AUT1");
    s.Bin = QStringLiteral("498765");
    s.DonoCartao = QStringLiteral("MARIA");
    s.DataExpiracao = QStringLiteral("12/29");
    s.InstituicaoFinanceira = QStringLiteral("Banco");
    s.Parcelas = 3;
    s.CodigoPagamento = QStringLiteral("CP");
    s.ValorPagamento = 10.1;
    s.IDFila = 55;
    s.Tipo = QStringLiteral("1");
    s.UltimosQuatroDigitos = 1234;
    return s;
}

// Every field is filled, so GerarXml raises no alert here; the empty-Nsu test removes one field
// from this baseline.
TRespostaFiscal RespostaFiscalCompleta()
{
    TRespostaFiscal r;
    r.Identificador = 3;
    r.ChaveAcessoValidador = QStringLiteral("k");
    r.IDFila = 8;
    r.ChaveAcesso = QStringLiteral("35260311222333000181650010000000011000000010");
    r.Nsu = QStringLiteral("NSU1");
    r.NumerodeAprovacao = QStringLiteral("A1");
    r.Bandeira = QStringLiteral("VISA");
    r.Adquirente = QStringLiteral("ADQ");
    r.CNPJ = QStringLiteral("11222333000181");
    r.ImpressaoFiscal = QStringLiteral("IMP");
    r.NumeroDocumento = QStringLiteral("1");
    return r;
}

// Every request: the envelope parses, its elements come in the order of the frame, and the
// identifier, component, method, constructor and parameter names are where they belong.
TEST(IntegradorEnvelope, RequestsHaveTheFrameAndTheirParametersInOrder)
{
    TVerificarStatusValidador v;
    v.Identificador = 12;
    v.ChaveAcessoValidador = QStringLiteral("k");
    v.IDFila = 4;
    v.CNPJ = QStringLiteral("11222333000181");

    struct Row {
        const char* name;
        std::function<QByteArray()> xml;
        QString identificador;
        QString metodo;
        QStringList parametros;
    };
    // Parameter names do not always match field names: SerialPOS becomes SerialPos, CNPJ becomes
    // Cnpj in the payment and cnpj in the validator request, and IDFila becomes idFila.
    // Identificador and the key never appear in the parameter list.
    const std::vector<Row> rows = {
        {"EnviarPagamento", [] { return Pagamento().AsXMLString(); }, "4321", "EnviarPagamento",
         {"ChaveRequisicao", "Estabelecimento", "SerialPos", "Cnpj", "IcmsBase", "ValorTotalVenda",
          "HabilitarMultiplosPagamentos", "HabilitarControleAntiFraude", "CodigoMoeda", "EmitirCupomNFCE",
          "OrigemPagamento"}},
        {"EnviarStatusPagamento", [] { return StatusPagamento().AsXMLString(); }, "9", "EnviarStatusPagamento",
         {"CodigoAutorizacao", "Bin", "DonoCartao", "DataExpiracao", "InstituicaoFinanceira", "Parcelas",
          "CodigoPagamento", "ValorPagamento", "idFila", "Tipo", "UltimosQuatroDigitos"}},
        {"VerificarStatusValidador", [&] { return v.AsXMLString(); }, "12", "VerificarStatusValidador",
         {"idFila", "cnpj"}},
        {"RespostaFiscal", [] { return RespostaFiscalCompleta().AsXMLString(); }, "3", "RespostaFiscal",
         {"idFila", "ChaveAcesso", "Nsu", "NumerodeAprovacao", "Bandeira", "Adquirente", "CNPJ", "ImpressaoFiscal",
          "NumeroDocumento"}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray bytes = row.xml();
        // The envelope is written without an XML declaration.
        EXPECT_FALSE(bytes.startsWith("<?xml")) << "no declaration";
        const XmlDoc doc(bytes);
        ASSERT_TRUE(doc.Ok()) << bytes.toStdString();

        // This is the document order of every element in the frame. Valor appears twice, once
        // under Identificador and once under the constructor parameter, and the last Parametros is
        // the method's own list. Each parameter then adds three names, so the validator request's
        // 2 parameters give 11 + 6 = 17 elements.
        QStringList esperado = {"Integrador", "Identificador", "Valor", "Componente", "Metodo",
                                "Construtor", "Parametros", "Parametro", "Nome", "Valor", "Parametros"};
        for (qsizetype i = 0; i < row.parametros.size(); ++i)
            esperado << "Parametro" << "Nome" << "Valor";
        EXPECT_EQ(doc.Elements(), esperado);

        EXPECT_EQ(doc.Str("string(/Integrador/Identificador/Valor)"), row.identificador);
        EXPECT_EQ(doc.Str("string(/Integrador/Componente/@Nome)"), "VFP-e");
        EXPECT_EQ(doc.Str("string(/Integrador/Componente/Metodo/@Nome)"), row.metodo);
        EXPECT_EQ(doc.Str("string(/Integrador/Componente/Metodo/Construtor/Parametros/Parametro/Nome)"),
                  "chaveAcessoValidador");
        // Strs gives every matching name in order, so this checks both the set of parameters and
        // their sequence.
        EXPECT_EQ(doc.Strs("/Integrador/Componente/Metodo/Parametros/Parametro/Nome"), row.parametros);
    }
}

TEST(IntegradorEnvelope, PaymentValuesAndTheFixedKeyForm)
{
    // Reads the Valor of the method parameter whose Nome matches. A missing parameter gives an
    // empty string.
    const auto valor = [](const XmlDoc& d, const char* nome) {
        return d.Str(QStringLiteral("string(/Integrador/Componente/Metodo/Parametros/Parametro[Nome='%1']/Valor)")
                         .arg(QLatin1String(nome)));
    };

    struct Row {
        const char* name;
        QString fixa;   // process-wide fixed key
        QString chave;  // the request's key
        QString total;
    };
    // The comma and shortest-number form is used only when the request's key equals a non-empty
    // fixed key. Two empty keys still give the point form. IcmsBase stays "18.00" in all three
    // rows, so only ValorTotalVenda depends on the key.
    const Row rows[] = {
        {"another key: two decimals with a point", kChaveFixa, QStringLiteral("outra-chave"), "1234.50"},
        {"the fixed key: shortest form with a comma", kChaveFixa, kChaveFixa, "1234,5"},
        {"no fixed key set: an empty key never matches", QString(), QString(), "1234.50"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChaveFixaScope escopo(row.fixa);
        TEnviarPagamento p = Pagamento();
        p.ChaveAcessoValidador = row.chave;
        const XmlDoc doc(p.AsXMLString());
        ASSERT_TRUE(doc.Ok());
        EXPECT_EQ(valor(doc, "ValorTotalVenda"), row.total);
        EXPECT_EQ(valor(doc, "IcmsBase"), "18.00");
        // The constructor parameter carries the request's key unchanged, whichever form the values
        // take.
        EXPECT_EQ(doc.Str("string(//Construtor/Parametros/Parametro/Valor)"), row.chave);
    }

    const XmlDoc doc(Pagamento().AsXMLString());
    // Booleans are written as lowercase true and false, and text values pass through unchanged
    // when they need no filtering.
    EXPECT_EQ(valor(doc, "HabilitarMultiplosPagamentos"), "true");
    EXPECT_EQ(valor(doc, "HabilitarControleAntiFraude"), "false");
    EXPECT_EQ(valor(doc, "EmitirCupomNFCE"), "true");
    EXPECT_EQ(valor(doc, "SerialPos"), "POS-77");
    EXPECT_EQ(valor(doc, "OrigemPagamento"), "Mesa 3");

    const XmlDoc status(StatusPagamento().AsXMLString());
    EXPECT_EQ(valor(status, "Parcelas"), "3");
    // ValorPagamento comes out with two decimals, and the integer fields come out as plain digits.
    EXPECT_EQ(valor(status, "ValorPagamento"), "10.10");
    EXPECT_EQ(valor(status, "UltimosQuatroDigitos"), "1234");
}

TEST(IntegradorEnvelope, AnEmptyNsuIsAnEmptyElementAndAnAlertButTheDocumentGoesOut)
{
    TRespostaFiscal r = RespostaFiscalCompleta();
    r.Nsu.clear();

    TRespostaFiscalW w(r);
    // An empty Nsu makes GerarXml return false with exactly one alert carrying ERR_MSG_VAZIO.
    // AsXMLString below still emits the document.
    EXPECT_FALSE(w.GerarXml());
    ASSERT_EQ(w.Gerador.ListaDeAlertas.size(), 1);
    EXPECT_TRUE(w.Gerador.ListaDeAlertas[0].contains(ERR_MSG_VAZIO));

    const XmlDoc doc(r.AsXMLString());
    ASSERT_TRUE(doc.Ok());
    // The empty Nsu still produces exactly one Valor element, and it has no text.
    EXPECT_EQ(doc.Str("count(//Parametros/Parametro[Nome='Nsu']/Valor)"), "1");
    EXPECT_EQ(doc.Str("string(//Parametros/Parametro[Nome='Nsu']/Valor)"), "");
    EXPECT_EQ(doc.Str("string(//Parametros/Parametro[Nome='Bandeira']/Valor)"), "VISA");

    EXPECT_TRUE(TRespostaFiscalW(RespostaFiscalCompleta()).GerarXml());
}

TEST(IntegradorEnvelope, TextValuesGoThroughTheFieldFilter)
{
    TEnviarPagamento p = Pagamento();
    // The filter trims both ends, folds the double space into one, turns CRLF into ";" and strips
    // accents. & < > survive as text, because XML escaping is undone by string().
    p.OrigemPagamento = QStringLiteral("  A & B  <x>\r\nfim ");
    p.Estabelecimento = QStringLiteral("Loja S\u00E3o Jo\u00E3o");
    const XmlDoc doc(p.AsXMLString());
    ASSERT_TRUE(doc.Ok());
    EXPECT_EQ(doc.Str("string(//Parametro[Nome='OrigemPagamento']/Valor)"), "A & B <x>;fim");
    EXPECT_EQ(doc.Str("string(//Parametro[Nome='Estabelecimento']/Valor)"), "Loja Sao Joao");
}

// Component and method names are attribute values: special characters are escaped, the fixed
// names come out as they are.
TEST(IntegradorEnvelope, ComponentAndMethodNamesAreEscapedInTheirAttributes)
{
    // The component holds all four XML specials. The method name tries to close its attribute and
    // add another, so an attribute count of 1 shows the quote was escaped.
    const QString componente = QStringLiteral("a\"b<c&d>e");
    TGerador g;
    TMetodo m(&g);
    m.GerarMetodo(7, componente, QStringLiteral("x\" y=\"z"));
    m.FinalizarMetodo();
    // The generator's text is parsed as UTF-8 explicitly, since ArquivoFormatoXML is a QString.
    const XmlDoc doc(g.ArquivoFormatoXML.toUtf8(), "UTF-8");
    ASSERT_TRUE(doc.Ok()) << g.ArquivoFormatoXML.toStdString();
    EXPECT_EQ(doc.Str("string(/Integrador/Componente/@Nome)"), componente);
    EXPECT_EQ(doc.Str("string(/Integrador/Componente/Metodo/@Nome)"), "x\" y=\"z");
    EXPECT_EQ(doc.Str("count(/Integrador/Componente/Metodo/@*)"), "1");

    TGerador fixo;
    TMetodo m2(&fixo);
    m2.GerarMetodo(0, QStringLiteral("VFP-e"), QStringLiteral("HNfeStatusServico2Soap12"));
    m2.FinalizarMetodo();
    // With plain names, the output is exactly this string: no escaping, no whitespace, and an
    // empty Parametros element because no parameter was added.
    EXPECT_EQ(fixo.ArquivoFormatoXML,
              "<Integrador><Identificador><Valor>0</Valor></Identificador><Componente Nome=\"VFP-e\">"
              "<Metodo Nome=\"HNfeStatusServico2Soap12\"><Parametros></Parametros></Metodo></Componente>"
              "</Integrador>");
}

TEST(IntegradorEnvelope, ParameterValueWithItsOwnCdataIsWrittenUnchanged)
{
    TGerador g;
    TParametro p(&g);
    // A value already wrapped in CDATA is copied as it is, double space included, instead of
    // passing through the text filter.
    p.GerarParametro(QStringLiteral("dados"), QStringLiteral("<![CDATA[<a>  b</a>]]>"), TpcnTipoCampo::tcStr, false);
    EXPECT_EQ(g.ArquivoFormatoXML,
              "<Parametro><Nome>dados</Nome><Valor><![CDATA[<a>  b</a>]]></Valor></Parametro>");
}

TEST(IntegradorDocumentos, ClearRules)
{
    TEnviarPagamento p = Pagamento();
    // Clear resets identity, key, CNPJ and amounts, but leaves the flags, currency and origin as
    // they were.
    p.Clear();
    EXPECT_EQ(p.Identificador, 0);
    EXPECT_TRUE(p.ChaveAcessoValidador.isEmpty());
    EXPECT_TRUE(p.ChaveRequisicao.isEmpty());
    EXPECT_TRUE(p.CNPJ.isEmpty());
    EXPECT_EQ(p.ValorTotalVenda, 0);
    EXPECT_EQ(p.IcmsBase, 0);
    // flags, currency and origin stay
    EXPECT_TRUE(p.HabilitarMultiplosPagamentos);
    EXPECT_FALSE(p.HabilitarControleAntiFraude);
    EXPECT_TRUE(p.EmitirCupomNFCE);
    EXPECT_EQ(p.CodigoMoeda, "BRL");
    EXPECT_EQ(p.OrigemPagamento, "Mesa 3");

    TStatusPagamento s = StatusPagamento();
    // On a status request, Clear also empties the card fields and zeroes the numeric ones.
    s.Clear();
    EXPECT_TRUE(s.Bin.isEmpty());
    EXPECT_EQ(s.UltimosQuatroDigitos, 0);
    EXPECT_EQ(s.ValorPagamento, 0);

    TRespostaPagamento resp;
    resp.SetXML("<Integrador><Identificador><Valor>5</Valor></Identificador></Integrador>");
    // Clear resets the parsed header but keeps the XML text given to SetXML.
    resp.Clear();
    EXPECT_EQ(resp.IntegradorResposta.Identificador, 0);
    EXPECT_FALSE(resp.XML().isEmpty()) << "Clear keeps XML";
}

TEST(IntegradorResposta, ReadsTheHeaderAndLeavesMissingGroupsAlone)
{
    TIntegradorResposta h;
    // The identifier's leaf may be lowercase "valor", and "00123" reads as 123. &amp; in the
    // answer's text comes back as &.
    h.LerResposta(QStringLiteral("<Integrador><Identificador><valor>00123</valor></Identificador>"
                                 "<IntegradorResposta><Codigo>AP</Codigo><Valor>Aprovado &amp; ok</Valor>"
                                 "</IntegradorResposta></Integrador>"));
    EXPECT_EQ(h.Identificador, 123);
    EXPECT_EQ(h.Codigo, "AP");
    EXPECT_EQ(h.Valor, "Aprovado & ok");

    // An answer without the IntegradorResposta group updates Identificador and leaves Codigo from
    // the previous read.
    h.LerResposta(QStringLiteral("<Integrador><Identificador><Valor>9</Valor></Identificador></Integrador>"));
    EXPECT_EQ(h.Identificador, 9);
    EXPECT_EQ(h.Codigo, "AP") << "no IntegradorResposta group: fields kept";

    // A lowercase root is not matched, so nothing is read and Identificador stays 9.
    h.LerResposta(QStringLiteral("<integrador><Identificador><Valor>1</Valor></Identificador></integrador>"));
    EXPECT_EQ(h.Identificador, 9) << "the Integrador group's name is matched exactly";
}

TEST(IntegradorRespostas, StatusAndFiscalAnswersKeepATextWithoutTheirGroupsWhole)
{
    struct Row {
        const char* name;
        QByteArray xml;
        QString retorno;
        QString codigo;
    };
    // Without a retorno element, the whole text, spaces included, becomes Retorno and
    // IdRespostaFiscal. The retorno leaf is found in either case. XML() always returns the bytes
    // exactly as given.
    const Row rows[] = {
        {"plain text", "  123456 ", "  123456 ", ""},
        {"unrelated XML", "<a>x</a>", "<a>x</a>", ""},
        {"retorno in other case", "<Retorno>ok</Retorno>", "ok", ""},
        {"full answer",
         "<Integrador><Identificador><Valor>2</Valor></Identificador><IntegradorResposta><Codigo>AP</Codigo>"
         "<Valor>v</Valor></IntegradorResposta><Resposta><retorno>R1</retorno></Resposta></Integrador>",
         "R1", "AP"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TRespostaStatusPagamento s;
        s.SetXML(row.xml);
        EXPECT_EQ(s.XML(), row.xml);
        EXPECT_EQ(s.Retorno, row.retorno);
        EXPECT_EQ(s.IntegradorResposta.Codigo, row.codigo);

        TRetornoRespostaFiscal f;
        f.SetXML(row.xml);
        EXPECT_EQ(f.IdRespostaFiscal, row.retorno);
        EXPECT_EQ(f.IntegradorResposta.Codigo, row.codigo);
    }
}

TEST(IntegradorRespostas, PaymentAndValidatorAnswersReadTheirLeaves)
{
    TRespostaPagamento p;
    // The message holds a single-byte accented character and is expected to read back as "não".
    // "x991" reads as IDPagamento 991.
    p.SetXML("<Integrador><Identificador><Valor>77</Valor></Identificador><IntegradorResposta>"
             "<Codigo>AP</Codigo><Valor>ok</Valor></IntegradorResposta><Resposta><IdPagamento>x991</IdPagamento>"
             "<mensagem>Pagamento n\xE3o autorizado</mensagem><StatusPagamento>NEGADO</StatusPagamento>"
             "<retorno>r</retorno></Resposta></Integrador>");
    EXPECT_EQ(p.IDPagamento, 991);
    EXPECT_EQ(p.Mensagem, QStringLiteral("Pagamento não autorizado"));
    EXPECT_EQ(p.StatusPagamento, "NEGADO");
    EXPECT_EQ(p.Retorno, "r");
    EXPECT_EQ(p.IntegradorResposta.Identificador, 77);

    TRespostaVerificarStatusValidador v;
    // These leaves are read even though the document has no Identificador or IntegradorResposta
    // group. IdFila is read into IDFila.
    v.SetXML("<Integrador><Resposta><CodigoAutorizacao>A9</CodigoAutorizacao><Bin>498765</Bin>"
             "<DonoCartao>MARIA</DonoCartao><DataExpiracao>12/29</DataExpiracao><InstituicaoFinanceira>B"
             "</InstituicaoFinanceira><Parcelas>2</Parcelas><UltimosQuatroDigitos>4321</UltimosQuatroDigitos>"
             "<CodigoPagamento>C</CodigoPagamento><ValorPagamento>12.34</ValorPagamento><IdFila>66</IdFila>"
             "<Tipo>1</Tipo><retorno>R</retorno></Resposta></Integrador>");
    EXPECT_EQ(v.CodigoAutorizacao, "A9");
    EXPECT_EQ(v.Bin, "498765");
    EXPECT_EQ(v.DonoCartao, "MARIA");
    EXPECT_EQ(v.DataExpiracao, "12/29");
    EXPECT_EQ(v.InstituicaoFinanceira, "B");
    EXPECT_EQ(v.Parcelas, 2);
    EXPECT_EQ(v.UltimosQuatroDigitos, 4321);
    EXPECT_EQ(v.CodigoPagamento, "C");
    EXPECT_DOUBLE_EQ(v.ValorPagamento, 12.34);
    EXPECT_EQ(v.IDFila, 66);
    EXPECT_EQ(v.Tipo, "1");
    EXPECT_EQ(v.Retorno, "R");
}

TEST(IntegradorRespostas, AnswersThatAreNotXmlGiveEmptyFieldsAndRaiseNothing)
{
    // The inputs are empty bytes, binary bytes with a NUL, an unclosed tag and non-numeric values.
    // Each gives default fields and no exception; even the text of an unclosed <Bin> is not taken.
    for (const QByteArray& lixo : {QByteArray(), QByteArray("\x00\x01<<<>>>", 8), QByteArray("<Bin>abc"),
                                   QByteArray("<Parcelas>x</Parcelas><ValorPagamento>1,2,3</ValorPagamento>")}) {
        SCOPED_TRACE(lixo.toStdString());
        TRespostaVerificarStatusValidador v;
        EXPECT_NO_THROW(v.SetXML(lixo));
        EXPECT_TRUE(v.Bin.isEmpty());
        EXPECT_EQ(v.Parcelas, 0);
        EXPECT_EQ(v.ValorPagamento, 0);
        TRespostaPagamento p;
        EXPECT_NO_THROW(p.SetXML(lixo));
        EXPECT_EQ(p.IDPagamento, 0);
        EXPECT_EQ(p.IntegradorResposta.Identificador, 0);
    }
}

TEST(IntegradorDocumentos, APaymentRequestReadsBack)
{
    // The fixed key is installed in both iterations and only the request's key changes. In the
    // comma form, ValorTotalVenda must therefore still read back as 1234.5.
    for (const bool comChaveFixa : {false, true}) {
        SCOPED_TRACE(comChaveFixa ? "fixed key" : "another key");
        ChaveFixaScope escopo(kChaveFixa);
        TEnviarPagamento original = Pagamento();
        if (comChaveFixa)
            original.ChaveAcessoValidador = kChaveFixa;

        TEnviarPagamento lido;
        lido.SetAsXMLString(original.AsXMLString());
        EXPECT_EQ(lido.Identificador, original.Identificador);
        EXPECT_EQ(lido.ChaveAcessoValidador, original.ChaveAcessoValidador);
        EXPECT_EQ(lido.ChaveRequisicao, original.ChaveRequisicao);
        EXPECT_EQ(lido.Estabelecimento, original.Estabelecimento);
        EXPECT_EQ(lido.SerialPOS, original.SerialPOS);
        EXPECT_EQ(lido.CNPJ, original.CNPJ);
        EXPECT_DOUBLE_EQ(lido.IcmsBase, original.IcmsBase);
        EXPECT_DOUBLE_EQ(lido.ValorTotalVenda, original.ValorTotalVenda);
        // Flags, currency and origin are not read back, so they keep their defaults.
        EXPECT_FALSE(lido.HabilitarMultiplosPagamentos) << "flags, currency and origin are not read";
        EXPECT_TRUE(lido.CodigoMoeda.isEmpty());
    }

    TEnviarPagamento folhas;
    // Leaves are found under any root, with the lowercase names identificador,
    // chaveAcessoValidador and chaveRequisicao.
    folhas.SetAsXMLString("<x><identificador>15</identificador><chaveAcessoValidador>K</chaveAcessoValidador>"
                          "<chaveRequisicao>R</chaveRequisicao><Estabelecimento>E</Estabelecimento>"
                          "<CNPJ>C</CNPJ><SerialPOS>S</SerialPOS><IcmsBase>1.5</IcmsBase>"
                          "<ValorTotalVenda>9.99</ValorTotalVenda></x>");
    EXPECT_EQ(folhas.Identificador, 15);
    EXPECT_EQ(folhas.ChaveAcessoValidador, "K");
    EXPECT_EQ(folhas.SerialPOS, "S");
    EXPECT_DOUBLE_EQ(folhas.ValorTotalVenda, 9.99);

    TEnviarPagamento ruim;
    // Unlike the answer classes, reading a request throws EConvertError, both for a non-numeric
    // identifier and for a missing one.
    EXPECT_THROW(ruim.SetAsXMLString("<identificador>12a</identificador>"), EConvertError);
    EXPECT_THROW(ruim.SetAsXMLString("<x/>"), EConvertError);
}

}  // namespace
}  // namespace fiscal
