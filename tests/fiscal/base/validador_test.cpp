/*
 * Tests the document validator. ValidarDocumento maps a kind, the text and a complement to an
 * error message, empty when valid. TRORuValidador exposes the same check as an object with
 * switches for empty input, length adjusting, showing the computed digit, raising, and an error
 * callback. TRORuCalcDigito is the weighted-sum check-digit engine the validator relies on, with a
 * configurable multiplier cycle and formula. SetDocumento stores the text, Validar runs the check
 * and sets MsgErro and DigitoCalculado, and before Validar runs MsgErro says it has not been
 * called.
 */
#include "fiscal/base/validador.h"

#include "platform/core/exception.h"
#include "tests/support/test_support.h"

#include <QStringList>

#include <cstring>

using namespace fiscal;
using Tipo = TRORuValTipoDocto;

namespace {

// One table row; the complement carries the state for CEP checks and is empty for the other kinds.
struct Caso {
    Tipo tipo;
    const char* documento;
    const char* complemento;
    const char* mensagem;  // empty: valid
};

// Expected messages contain accented letters, so literals are decoded as UTF-8.
QString U(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TEST(Validador, MessagesPerKind)
{
    // A wrong CPF digit gives "CPF inválido." but eleven equal digits get "CPF inválido !", while
    // fourteen zeros fail as an ordinary invalid CNPJ. Separators are stripped but other
    // non-digits count against the length. A CEP must lie in the national ranges, with a gap from
    // 78900000 that includes 78950000, and inside the given state's range when one is supplied.
    // The state is trimmed, and an unknown state gets the UF message. In plates the hyphen is
    // stripped but an inner blank is not, and lowercase letters are accepted.
    const Caso casos[] = {
        // CPF
        {Tipo::docCPF, "000.000.001-91", "", ""},
        {Tipo::docCPF, "529.982.247-25", "", ""},
        {Tipo::docCPF, "12345678909", "", ""},
        {Tipo::docCPF, "00000000192", "", "CPF inválido."},
        {Tipo::docCPF, "11111111111", "", "CPF inválido !"},
        {Tipo::docCPF, "1234567890", "", "CPF deve ter 11 dígitos. (Apenas números)"},
        {Tipo::docCPF, "1234567890a", "", "CPF deve ter 11 dígitos. (Apenas números)"},
        {Tipo::docCPF, "   ", "", "CPF não pode ser vazio."},
        // CNPJ and CAEPF
        {Tipo::docCNPJ, "11.222.333/0001-81", "", ""},
        {Tipo::docCNPJ, "12345678000195", "", ""},
        {Tipo::docCNPJ, "11222333000182", "", "CNPJ inválido."},
        {Tipo::docCNPJ, "00000000000000", "", "CNPJ inválido."},
        {Tipo::docCNPJ, "1122233300018", "", "CNPJ deve ter 14 dígitos. (Apenas números)"},
        {Tipo::docCNPJ, " ", "", "CNPJ não pode ser vazio."},
        {Tipo::docCAEPF, "11222333000181", "", ""},
        {Tipo::docCAEPF, "11222333000180", "", "CAEPF inválido."},
        {Tipo::docCAEPF, "123", "", "CAEPF deve ter 14 dígitos. (Apenas números)"},
        // UF
        {Tipo::docUF, "sp", "", ""},  // cleaning upper-cases
        {Tipo::docUF, "EX", "", ""},
        {Tipo::docUF, "XX", "", "UF inválido: XX"},
        {Tipo::docUF, "AC,AL", "", "UF inválido: AC,AL"},
        // cheque
        {Tipo::docNumCheque, "0", "", ""},
        {Tipo::docNumCheque, "1236", "", ""},
        {Tipo::docNumCheque, "1235", "", "Número de Cheque inválido."},
        {Tipo::docNumCheque, "12A", "", "Digite apenas os números do Cheque"},
        // PIS
        {Tipo::docPIS, "120.12345.67-2", "", ""},
        {Tipo::docPIS, "12345678900", "", ""},
        {Tipo::docPIS, "12345678901", "", "PIS inválido."},
        {Tipo::docPIS, "1234567890", "", "PIS deve ter 11 dígitos. (Apenas números)"},
        // CEP at the range edges
        {Tipo::docCEP, "01310-100", "SP", ""},
        {Tipo::docCEP, "01000000", "", ""},
        {Tipo::docCEP, "00999999", "", "CEP inválido !"},
        {Tipo::docCEP, "99999999", "RS", ""},
        {Tipo::docCEP, "78899999", "MT", ""},
        {Tipo::docCEP, "78900000", "", "CEP inválido !"},
        {Tipo::docCEP, "78950000", "", "CEP inválido !"},
        {Tipo::docCEP, "76800000", "RO", ""},
        {Tipo::docCEP, "76799999", "GO", ""},
        {Tipo::docCEP, "69400000", "AM", ""},
        {Tipo::docCEP, "01310100", "RJ", "CEP inválido para RJ !"},
        {Tipo::docCEP, "01310100", " SP ", ""},
        {Tipo::docCEP, "01310100", "XX", "UF inválido: XX"},
        {Tipo::docCEP, "0131010", "", "CEP deve ter 8 dígitos. (Apenas números)"},
        // credit card: the check digit counts from the right whatever the length
        {Tipo::docCartaoCredito, "4532015112830366", "", ""},
        {Tipo::docCartaoCredito, "79927398713", "", ""},
        {Tipo::docCartaoCredito, "79927398714", "", "Numero do Cartão Inválido."},
        {Tipo::docCartaoCredito, "4532 0151", "", "Cartão deve ter apenas Números"},
        // SUFRAMA
        {Tipo::docSuframa, "200012347", "", ""},
        {Tipo::docSuframa, "2000123479", "", ""},  // characters after the ninth are not examined
        {Tipo::docSuframa, "200012348", "", "Número SUFRAMA inválido."},
        {Tipo::docSuframa, "20001234", "", "Código SUFRAMA deve ter no mínimo 9 dígitos. (Apenas números)"},
        // GTIN
        {Tipo::docGTIN, "00012348", "", ""},
        {Tipo::docGTIN, "036000291452", "", ""},
        {Tipo::docGTIN, "7891000315507", "", ""},
        {Tipo::docGTIN, "17891000315504", "", ""},
        {Tipo::docGTIN, "7891000315508", "", "Código GTIN inválido."},
        {Tipo::docGTIN, "78910003155", "", "Código GTIN inválido, o código GTIN deve ter 8, 12, 13 ou 14 caracteres."},
        {Tipo::docGTIN, "789A", "", "Código GTIN inválido, o código GTIN deve conter somente números."},
        // GTIN prefix
        {Tipo::docPrefixoGTIN, "7891000315507", "", ""},
        {Tipo::docPrefixoGTIN, "17891000315504", "", ""},
        {Tipo::docPrefixoGTIN, "00012348", "", "Prefixo do código GTIN inválido!"},
        {Tipo::docPrefixoGTIN, "1400000000007", "", "Prefixo \"140\" do GTIN \"1400000000007\" informado inválido"},
        {Tipo::docPrefixoGTIN, "7891000315508", "", "Código GTIN inválido."},
        // RENAVAM
        {Tipo::docRenavam, "00639471471", "", ""},
        {Tipo::docRenavam, "639471471", "", "RENAVAM deve ter 11 dígitos. (Apenas números)"},
        {Tipo::docRenavam, "00639471472", "", "RENAVAM inválido."},
        // CNH: 987654321 leaves remainder 10, so the second digit takes the discount of 2
        {Tipo::docCNH, "98765432109", "", ""},
        {Tipo::docCNH, "98765432100", "", "C.N.H. Inválida !!"},
        {Tipo::docCNH, "12345678900", "", ""},
        {Tipo::docCNH, "22222222222", "", "C.N.H. não deve conter números repetidos !"},
        {Tipo::docCNH, "1234567890", "", "C.N.H. deve ter 11 dígitos. (Apenas números)"},
        // plates
        {Tipo::docPlacaMercosul, "abc1d23", "", ""},
        {Tipo::docPlacaMercosul, "ABC-1234", "", ""},
        {Tipo::docPlacaMercosul, "ABC123", "", "Placa deve ter 7 dígitos. (Somente letras e números)"},
        {Tipo::docPlacaMercosul, "ABC 1234", "", "Placa deve ter 7 dígitos. (Somente letras e números)"},
    };
    // The kind's display name goes into the failure message to tell similar rows apart.
    for (const Caso& c : casos)
        EXPECT_EQ(ValidarDocumento(c.tipo, U(c.documento), U(c.complemento)), U(c.mensagem))
            << NomeTipoDocto(c.tipo).toStdString() << " " << c.documento << " / " << c.complemento;
}

TEST(Validador, EmailRules)
{
    struct E {
        const char* email;
        bool valido;
    };
    // Addresses below 8 characters get their own message. Beyond that, the cases here reject a dot
    // next to '@' or at either end, doubled dots or '@', a domain without a dot, and characters
    // such as '+', backslash or non-ASCII letters.
    const E casos[] = {
        {"fulano@empresa.com.br", true},
        {"a@b.com", false},  // seven characters
        {" fulano@empresa.com", false},  // reads the text as entered: the blank fails
        {"fulano.@empresa.com", false},
        {"fulano@.empresa.com", false},
        {"fulano@empresa", false},
        {"fu.lano@empresacom", false},
        {"fulano@@empresa.com", false},
        {"fulano@emp@resa.com", false},
        {"fulano@empresa..com", false},
        {".fulano@empresa.com", false},
        {"fulano@empresa.com.", false},
        {"joão@empresa.com", false},
        {"fulano+x@empresa.com", false},
        {"ful\\ano@empresa.com", false},
        {"fulano²@empresa.com", false},
    };
    for (const E& c : casos) {
        // A fresh validator per case keeps one row's outcome from carrying into the next.
        TRORuValidador v;
        v.TipoDocto = Tipo::docEmail;
        v.SetDocumento(U(c.email));
        EXPECT_EQ(v.Validar(), c.valido) << c.email;
        if (!c.valido) {
            // strlen counts UTF-8 bytes, but every non-ASCII address here is long enough that the
            // count does not change which message is expected.
            EXPECT_EQ(v.MsgErro(), QString::fromUtf8(std::strlen(c.email) < 8
                                                         ? "e-mail não pode conter menos do que 8 caracteres!"
                                                         : "e-mail inválido!"))
                << c.email;
        }
    }
}

TEST(Validador, ComputedDigitSuffixes)
{
    struct S {
        Tipo tipo;
        const char* documento;
        const char* mensagem;
        const char* digito;
    };
    // With ExibeDigitoCorreto set, the message gains the computed digit, worded differently per
    // kind, and CNH gets no suffix and an empty digit. CPF 000000001: weights 10..2 give sum 2,
    // remainder 2, first digit 11 - 2 = 9; weights 11..2 over 0000000019 give 3 + 18 = 21,
    // remainder 10, second digit 1, so 91. GTIN 789100031550 with weights 1 and 3 from the left
    // sums to 73, and 80 - 73 = 7.
    const S casos[] = {
        {Tipo::docCPF, "00000000192", "CPF inválido... Dígito calculado: 91", "91"},
        {Tipo::docCNPJ, "11222333000182", "CNPJ inválido... Digito calculado: 81", "81"},
        {Tipo::docNumCheque, "1235", "Número de Cheque inválido... Dígito correto: 6", "6"},
        {Tipo::docSuframa, "200012348", "Número SUFRAMA inválido. Dígito calculado: 7", "7"},
        {Tipo::docGTIN, "7891000315508", "Código GTIN inválido. Dígito calculado: 7", "7"},
        {Tipo::docRenavam, "00639471472", "RENAVAM inválido... Dígito calculado: 1", "1"},
        {Tipo::docCNH, "98765432100", "C.N.H. Inválida !!", ""},
    };
    for (const S& c : casos) {
        TRORuValidador v;
        v.TipoDocto = c.tipo;
        v.ExibeDigitoCorreto = true;
        v.SetDocumento(U(c.documento));
        EXPECT_FALSE(v.Validar());
        EXPECT_EQ(v.MsgErro(), U(c.mensagem));
        EXPECT_EQ(v.DigitoCalculado(), U(c.digito));
    }
}

TEST(Validador, CleaningAdjustingAndEmpty)
{
    TRORuValidador v;
    v.SetDocumento(QStringLiteral("000.000.001-91"));
    EXPECT_EQ(v.MsgErro(), U("Função Validar não foi chamada"));
    // The cleaned text is available right after SetDocumento, and the default kind is CPF.
    EXPECT_EQ(v.DoctoValidado(), QStringLiteral("00000000191"));
    EXPECT_TRUE(v.Validar());
    EXPECT_TRUE(v.MsgErro().isEmpty());
    EXPECT_EQ(v.DigitoCalculado(), QStringLiteral("91"));
    // Setting identical text does not reset the previous result.
    v.SetDocumento(QStringLiteral("000.000.001-91"));  // same text: the outcome stays
    EXPECT_TRUE(v.MsgErro().isEmpty());

    // Clearing IgnorarChar makes the separators count on the next Validar, so stripping uses the
    // IgnorarChar current at validation time.
    v.IgnorarChar.clear();
    EXPECT_FALSE(v.Validar());
    EXPECT_EQ(v.MsgErro(), U("CPF deve ter 11 dígitos. (Apenas números)"));

    // Adjusting: a short CPF gains zeros, a long CNPJ is cut to its first 14 characters.
    TRORuValidador a;
    a.AjustarTamanho = true;
    a.SetDocumento(QStringLiteral("0000000191"));
    EXPECT_TRUE(a.Validar());
    EXPECT_EQ(a.DoctoValidado(), QStringLiteral("00000000191"));
    a.TipoDocto = Tipo::docCNPJ;
    a.SetDocumento(QStringLiteral("112223330001819"));
    EXPECT_TRUE(a.Validar());
    EXPECT_EQ(a.DoctoValidado(), QStringLiteral("11222333000181"));

    TRORuValidador e;
    e.TipoDocto = Tipo::docCNPJ;
    e.SetDocumento(QStringLiteral("   "));
    // PermiteVazio lets blank text pass for any kind; without it the CNH message uses the
    // document's full name.
    e.PermiteVazio = true;
    EXPECT_TRUE(e.Validar());
    e.TipoDocto = Tipo::docCNH;
    e.PermiteVazio = false;
    EXPECT_FALSE(e.Validar());
    EXPECT_EQ(e.MsgErro(), U("Carteira Nacional de Habilitação não pode ser vazio."));

    // The CEP check trims the state in place.
    TRORuValidador c;
    c.TipoDocto = Tipo::docCEP;
    c.SetDocumento(QStringLiteral("01310100"));
    c.SetComplemento(QStringLiteral(" SP "));
    EXPECT_TRUE(c.Validar());
    EXPECT_EQ(c.Complemento(), QStringLiteral("SP"));
}

TEST(Validador, GtinPrefixReadsTheCleanedDigits)
{
    // As entered the text holds separators; the prefix is taken from the digits.
    EXPECT_EQ(ValidarPrefixoGTIN(QStringLiteral("789.1000.31550-7")), QString());
    TRORuValidador v;
    v.TipoDocto = Tipo::docPrefixoGTIN;
    v.SetDocumento(QStringLiteral("140-0000000007"));
    // RaiseExcept is off, so an invalid prefix only sets the message, which quotes the text as
    // entered while the prefix is read from the digits.
    EXPECT_NO_THROW(v.Validar());
    EXPECT_EQ(v.MsgErro(), U("Prefixo \"140\" do GTIN \"140-0000000007\" informado inválido"));
}

TEST(Validador, EventAndException)
{
    TRORuValidador v;
    QStringList recebidas;
    // The callback fires on every failure, including one that then raises, and not on success, so
    // the count stays at 2 afterwards.
    v.OnMsgErro = [&](const QString& m) { recebidas << m; };
    v.SetDocumento(QStringLiteral("11111111111"));
    EXPECT_FALSE(v.Validar());
    v.RaiseExcept = true;
    try {
        v.Validar();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), U("CPF inválido !"));
    }
    EXPECT_EQ(recebidas, QStringList({U("CPF inválido !"), U("CPF inválido !")}));

    v.SetDocumento(QStringLiteral("52998224725"));
    EXPECT_TRUE(v.Validar());
    EXPECT_EQ(recebidas.size(), 2);

    // A kind value the validator has no branch for raises even before any document check, because
    // RaiseExcept is still on.
    v.TipoDocto = static_cast<Tipo>(16);
    try {
        v.Validar();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), U("Tipo de documento informado inválido!"));
    }
}

TEST(Validador, FreeRoutines)
{
    // The routine picks CPF or CNPJ from the cleaned length, and empty text is reported as an
    // empty CPF.
    EXPECT_EQ(ValidarCNPJouCPF(QStringLiteral("529.982.247-25")), QString());
    EXPECT_EQ(ValidarCNPJouCPF(QStringLiteral("529.982.247-26")), U("CPF inválido."));
    EXPECT_EQ(ValidarCNPJouCPF(QStringLiteral("11.222.333/0001-81")), QString());
    EXPECT_EQ(ValidarCNPJouCPF(QStringLiteral("11.222.333/0001-80")), U("CNPJ inválido."));
    EXPECT_EQ(ValidarCNPJouCPF(QStringLiteral("")), U("CPF não pode ser vazio."));
    EXPECT_EQ(ValidarGTIN(QStringLiteral("7891000315507")), QString());
    EXPECT_EQ(ValidarCPF(QStringLiteral("00000000191")), QString());
    EXPECT_EQ(ValidarCNPJ(QStringLiteral("11222333000181")), QString());
}

TEST(CalcDigito, CyclesAndFormulas)
{
    // The result is 11 minus the remainder, with remainders 0 and 1 both giving 0. "123" weighs
    // 3*2 + 2*3 + 1*4 = 16, remainder 5, digit 6; "5" gives remainder 10 and digit 1; empty text
    // sums to 0.
    EXPECT_EQ(Modulo11(QStringLiteral("123"), 2, 9), QStringLiteral("6"));
    EXPECT_EQ(Modulo11(QStringLiteral("0"), 2, 9), QStringLiteral("0"));    // remainder 0
    EXPECT_EQ(Modulo11(QStringLiteral("6"), 2, 9), QStringLiteral("0"));    // remainder 1
    EXPECT_EQ(Modulo11(QStringLiteral("5"), 2, 9), QStringLiteral("1"));    // remainder 10
    EXPECT_EQ(Modulo11(QString(), 2, 9), QStringLiteral("0"));

    // c is reused, so each setting stays in place until changed or reset by CalculoPadrao.
    TRORuCalcDigito c;
    // Multipliers cycle 2..9 then restart: the ninth digit from the right weighs 2 again.
    c.Documento = QStringLiteral("100000000");
    c.Calcular();
    EXPECT_EQ(c.SomaDigitos(), 2);
    // A starting multiplier inside the cycle is used; outside it is ignored.
    c.Documento = QStringLiteral("11");
    c.MultiplicadorAtual = 5;
    c.Calcular();
    EXPECT_EQ(c.SomaDigitos(), 5 + 6);
    // Outside 2..9 the start falls back to 2 (weights 2 and 3), and the out-of-range value is left
    // in MultiplicadorAtual.
    c.MultiplicadorAtual = 12;
    c.Calcular();
    EXPECT_EQ(c.SomaDigitos(), 2 + 3);
    EXPECT_EQ(c.MultiplicadorAtual, 12);
    // Descending cycle 4..2 always starts at the first multiplier.
    c.MultiplicadorInicial = 4;
    c.MultiplicadorFinal = 2;
    c.MultiplicadorAtual = 3;
    c.Documento = QStringLiteral("1111");
    c.Calcular();
    // Descending from 4 the weights run 4, 3, 2 and then wrap to 4, ignoring the
    // MultiplicadorAtual of 3.
    EXPECT_EQ(c.SomaDigitos(), 4 + 3 + 2 + 4);
    // Modulo 10 sums the digits of products above 9; non-digits count as 0.
    c.CalculoPadrao();
    c.FormulaDigito = TRORuCalcDigFormula::frModulo10;
    c.Documento = QStringLiteral("9x9");
    c.Calcular();  // 9*2 = 18 -> 9; 0; 9*4 = 36 -> 9
    EXPECT_EQ(c.SomaDigitos(), 18);
    // ModuloFinal is 18 % 10 = 8 and the digit is 10 - 8 = 2.
    EXPECT_EQ(c.ModuloFinal(), 8);
    EXPECT_EQ(c.DigitoFinal(), 2);
    c.FormulaDigito = TRORuCalcDigFormula::frModulo10PIS;
    c.Documento = QStringLiteral("5");  // 10 % 11 = 10 -> 11 - 10 = 1
    c.Calcular();
    EXPECT_EQ(c.DigitoFinal(), 1);
    c.Documento = QStringLiteral("0");  // 11 - 0 = 11 -> 0
    c.Calcular();
    EXPECT_EQ(c.DigitoFinal(), 0);
}

TEST(CalcDigito, CpfCheckLeavesMultipliersTwoToEleven)
{
    TRORuValidador v;
    v.SetDocumento(QStringLiteral("52998224725"));
    ASSERT_TRUE(v.Validar());
    // After a CPF check the validator's calculator is left with the 2..11 cycle; passing nullptr
    // to SetModulo leaves one with the default cycle ending at 9.
    EXPECT_EQ(v.Modulo().MultiplicadorInicial, 2);
    EXPECT_EQ(v.Modulo().MultiplicadorFinal, 11);
    v.SetModulo(nullptr);
    EXPECT_EQ(v.Modulo().MultiplicadorFinal, 9);
}
