/*
 * Exercises state registration numbers through the document validator, with the state code passed
 * as the complement. A local helper builds a validator per call with the sizing, digit-display and
 * ignored-character options, runs Validar and gathers its answer, message, validated text and
 * computed digit. The tests cover a valid number for each listed state, exact error messages,
 * zero-filling and adjusting, and the per-state masks of FormatarIE.
 */
#include "fiscal/base/ie_rules.h"
#include "fiscal/base/validador.h"

#include "tests/support/test_support.h"

using namespace fiscal;

namespace {

// Turns UTF-8 literals, including accented message text, into QStrings.
QString U(const char* s) { return QString::fromUtf8(s); }

// Snapshot of one Validar run, so a test can check several of its outputs together.
struct Resultado {
    bool valido;
    QString msg;
    QString docto;
    QString digito;
};

// Options are set before the document and complement and Validar runs last; ignored characters
// default to dot, slash and hyphen, which covers the punctuated inputs used here.
Resultado Checar(const char* ie, const char* uf, bool ajustar = false, bool exibe = false, const char* ignorar = "./-")
{
    TRORuValidador v;
    v.TipoDocto = TRORuValTipoDocto::docInscEst;
    v.AjustarTamanho = ajustar;
    v.ExibeDigitoCorreto = exibe;
    v.IgnorarChar = U(ignorar);
    v.SetDocumento(U(ie));
    v.SetComplemento(U(uf));
    const bool ok = v.Validar();
    // Message, validated text and digit are read only after Validar has filled them.
    return {ok, v.MsgErro(), v.DoctoValidado(), v.DigitoCalculado()};
}

}  // namespace

TEST(InscricaoEstadual, ValidPerState)
{
    const struct {
        const char* uf;
        const char* ie;
    } casos[] = {
        {"SP", "123456785909"}, {"SP", "P123456785001"}, {"SP", "110.042.490.114"},
        {"MG", "1234567890179"}, {"MG", "062.307.904/0081"},
        {"BA", "123456748"},  // second digit 2: modulus 10
        {"BA", "163456793"},  // second digit 6: modulus 11
        {"GO", "101031051"},  // remainder 1 inside the special range gives 1
        {"GO", "102040605"},
        {"AP", "030100009"}, {"AP", "030170011"}, {"AP", "030190240"},
        {"RR", "241234568"},
        {"RN", "201234564"}, {"RN", "2012345670"},
        {"RO", "101234567"}, {"RO", "01234567890123"},
        {"MT", "123456789"},  // nine characters, zero-filled to eleven
        {"MT", "12345678900"},
        {"TO", "290112346"}, {"TO", "29011234569"},
        {"DF", "0712345678042"},
        {"AC", "011234563"}, {"AC", "0112345678001"},
        {"PE", "123456797"}, {"PE", "18123456789011"},
        {"PR", "1234567850"},
        {"RJ", "10123453"},
        {"RS", "0123456789"},
        {"MS", "281234566"},
        {"PA", "151234566"},
        {"SC", "123456789"},
        {"SE", "123456789"},
        {"AL", "240000048"},
        {"AM", "123456789"},
        {"CE", "012345679"},
        {"ES", "123456789"},
        {"MA", "120000385"},
        {"PB", "160000009"},
        {"PI", "190000007"},
    };
    for (const auto& c : casos) {
        const Resultado r = Checar(c.ie, c.uf);
        // The message is printed on failure so a rejected state shows which rule refused it.
        EXPECT_TRUE(r.valido) << c.uf << " " << c.ie << ": " << r.msg.toStdString();
    }
}

TEST(InscricaoEstadual, Messages)
{
    // Shared by the AC rows; it ends in a space before the specific reason.
    const QString prefixoAC = U("Insc.Estadual inválida para AC ");
    const struct {
        const char* ie;
        const char* uf;
        bool ajustar;
        const char* ignorar;
        QString msg;
    } casos[] = {
        {"ISENTO", "", false, "./-", QString()},
        {" isento ", "XX", false, "./-", QString()},
        {"123456789", "", false, "./-", U("Informe a UF no campo Complemento")},
        {"123456789", "sp", false, "./-", U("UF inválido: sp")},
        {"12345-6789", "SP", false, "", U("Caracteres inválidos na Inscrição Estadual")},
        {"1", "SP", false, "./-", U("Caracteres inválidos na Inscrição Estadual")},
        {"X23456789", "SP", false, "./-", U("Caracteres inválidos na Inscrição Estadual")},
        {"123456789", "AC", false, "./-", prefixoAC + U("Dígito 1 deveria ser 0 ")},
        {"01123456", "AC", false, "./-",
         prefixoAC + U("Tamanho inválido: Esperado 13 caracteres, mas foram digitados somente 8 caracteres.")},
        {"12345", "EX", false, "./-",
         U("Insc.Estadual inválida para EX Tamanho inválido: Esperado 0 caracteres, mas foram digitados somente 5 "
           "caracteres.")},
        {"011234564", "AC", false, "./-", prefixoAC + U("Dígito verificador inválido.")},
        {"P12345678500", "SP", false, "./-",
         U("Insc.Estadual inválida para SP Tamanho inválido: Esperado 13 caracteres, mas foram digitados somente 12 "
           "caracteres.")},
        {"291112346", "TO", false, "./-", U("Insc.Estadual inválida para TO Dígito verificador inválido.")},
        {"29411234569", "TO", false, "./-", U("Insc.Estadual inválida para TO Dígito 3 deveria ser 0,9 ")},
        {"0912345678", "RS", false, "./-", U("Insc.Estadual inválida para RS Dígito verificador inválido.")},
        {"5123456789", "RS", false, "./-", U("Insc.Estadual inválida para RS Dígito 1 deveria ser 0-4 ")},
        {"P123456785001", "MG", false, "./-",
         U("Insc.Estadual inválida para MG Dígito 1 deveria ser 0-9 ")},
    };
    // The rows show that ISENTO passes whatever its case, spacing or state, a missing or lowercase
    // state is reported, a hyphen is an invalid character when nothing is ignored, a one-character
    // number is reported as invalid characters, an unknown state such as EX expects length 0, and
    // the P prefix fails for MG.
    for (const auto& c : casos) {
        const Resultado r = Checar(c.ie, c.uf, c.ajustar, false, c.ignorar);
        EXPECT_EQ(r.msg, c.msg) << c.uf << " " << c.ie;
        // Validar is true exactly when the message is empty, checked for every row.
        EXPECT_EQ(r.valido, c.msg.isEmpty()) << c.uf << " " << c.ie;
    }
}

TEST(InscricaoEstadual, FillingAdjustingAndDigits)
{
    // BA: seven characters are zero-filled to nine with or without adjusting.
    Resultado r = Checar("3456748", "BA");
    EXPECT_EQ(r.docto, QStringLiteral("003456748"));
    // Setting AjustarTamanho changes nothing for this BA number.
    EXPECT_EQ(Checar("3456748", "BA", true).docto, QStringLiteral("003456748"));

    // MT: nine characters are zero-filled to eleven.
    r = Checar("123456789", "MT");
    EXPECT_TRUE(r.valido);
    EXPECT_EQ(r.docto, QStringLiteral("00123456789"));

    // Longer than 14: length message, the validated text keeps its first 14 characters.
    r = Checar("1234567890123456", "SP");
    // The message reports the typed length, 16, while the validated text is cut to 14 characters.
    EXPECT_EQ(r.msg, U("Insc.Estadual inválida para SP Tamanho inválido: Esperado 12 caracteres, mas foram "
                       "digitados somente 16 caracteres."));
    EXPECT_EQ(r.docto, QStringLiteral("12345678901234"));

    // Adjusting zero-fills to the state's length, then the digit step judges it.
    r = Checar("12345", "SP", true, true);
    // With adjusting and digit display both on, the twelve zero-filled characters fail the digit
    // step, and the message ends with the computed digit 0, which DigitoCalculado also returns.
    EXPECT_EQ(r.docto, QStringLiteral("000000012345"));
    EXPECT_EQ(r.msg, U("Insc.Estadual inválida para SP Dígito verificador inválido... Calculado: 0"));
    EXPECT_EQ(r.digito, QStringLiteral("0"));

    // The second pass reports its own digit.
    r = Checar("123456785908", "SP", false, true);
    // The number ends in 8 and the message names 9, the final digit of the valid form checked
    // next.
    EXPECT_EQ(r.msg, U("Insc.Estadual inválida para SP Dígito verificador inválido... Calculado: 9"));
    r = Checar("123456785909", "SP");
    EXPECT_EQ(r.digito, QStringLiteral("9"));

    // A state without a rule is not emptied by adjusting.
    r = Checar("12345", "EX", true);
    // An unknown state leaves the text as typed even with adjusting on, and the number stays
    // invalid.
    EXPECT_EQ(r.docto, QStringLiteral("12345"));
    EXPECT_FALSE(r.valido);

    // The free routine answers the same messages.
    EXPECT_EQ(ValidarIE(QStringLiteral("110.042.490.114"), QStringLiteral("SP")), QString());
    // Success is an empty text, as with the validator's message.
    EXPECT_EQ(ValidarIE(QStringLiteral("ISENTO"), QString()), QString());
}

TEST(InscricaoEstadual, Masks)
{
    const struct {
        const char* ie;
        const char* uf;
        const char* formatado;
    } casos[] = {
        {"123456785909", "SP", "123.456.785.909"},
        {"P123456785001", "SP", "P-12345678.5/001"},
        {"011234563", "AC", "00.000.112/345-63"},
        {"1234567890179", "mg", "123.456.789/0179"},
        {"18123456789011", "PE", "18.1.234.5678901-1"},
        {"123456797", "PE", "1234567-97"},
        {"2012345670", "RN", "20.1.234.567-0"},
        {"201234564", "RN", "20.123.456-4"},
        {"01234567890123", "RO", "0123456789012-3"},
        {"101234567", "RO", "101.23456-7"},
        {"29011234569", "TO", "29.01.123456-9"},
        {"290112346", "TO", "29.011.234-6"},
        {"10123453", "RJ", "10.123.45-3"},
        {"0123456789", "RS", "012/3456789"},
        {"12345", "EX", "12345"},
        {" isento ", "SP", " isento "},
        {"123.456.785-909", "SP", "123.456.785.909"},
    };
    // FormatarIE accepts a lowercase state, leaves unknown states and ISENTO as typed, spaces
    // included, and re-punctuates a valid number; PE, RN, RO and TO use a different mask for each
    // of their two lengths.
    for (const auto& c : casos)
        EXPECT_EQ(FormatarIE(U(c.ie), U(c.uf)), U(c.formatado)) << c.uf << " " << c.ie;
}
