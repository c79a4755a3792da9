/*
 * Checks the fixed-layout formatters, the phone formatter, the digit mask and the validator's
 * Formatar for each document kind. Results are compared as exact strings, so padding, truncation
 * and the empty result for unusable input are all part of what is pinned. The last test also
 * checks that formatting leaves the validated text unchanged.
 */
#include "fiscal/base/formatting.h"
#include "fiscal/base/validador.h"

#include "tests/support/test_support.h"

using namespace fiscal;

TEST(Formatting, FixedLayouts)
{
    // Short input is zero-filled on the left and long input cut; FormatarCNPJouCPF picks its
    // layout by digit count, treating 11 to 13 digits as a CPF from the first 11 and 14 as a CNPJ,
    // and returns empty when no digits remain.
    const struct {
        QString got;
        const char* want;
    } casos[] = {
        {FormatarCPF(QStringLiteral("191")), "000.000.001-91"},
        {FormatarCPF(QStringLiteral("529.982.247-25")), "529.982.247-25"},
        {FormatarCPF(QStringLiteral("5299822472599")), "529.982.247-25"},  // cut to the first 11
        {FormatarCNPJ(QStringLiteral("11222333000181")), "11.222.333/0001-81"},
        {FormatarCAEPF(QStringLiteral("11222333000181")), "112.223.330/001-81"},
        {FormatarCNPJouCPF(QString()), ""},
        {FormatarCNPJouCPF(QStringLiteral("abc")), ""},
        {FormatarCNPJouCPF(QStringLiteral("52998224725")), "529.982.247-25"},
        {FormatarCNPJouCPF(QStringLiteral("529982247251")), "529.982.247-25"},
        {FormatarCNPJouCPF(QStringLiteral("5299822472512")), "529.982.247-25"},
        {FormatarCNPJouCPF(QStringLiteral("11.222.333/0001-81")), "11.222.333/0001-81"},
        {FormatarCEP(QStringLiteral("1310100")), "01310-100"},
        {FormatarCEP(1310100), "01310-100"},
        {FormatarCEP(QStringLiteral("12345")), "12345-000"},
        {FormatarCEP(QStringLiteral("123")), "00123-000"},
        {FormatarCEP(QStringLiteral("01310-100")), "01310-100"},
        {FormatarPlaca(QStringLiteral(" abc1d23 ")), "ABC-1D23"},
        {FormatarCheque(QStringLiteral("123")), "000012-3"},
        {FormatarPIS(QStringLiteral("12345678901")), "12.34567.890.1"},
        {FormatarSUFRAMA(QStringLiteral(" 200012347")), " 200012347"},
    };
    // For CEP, seven digits are left-filled, while five or fewer are filled to five on the left
    // and followed by 000, so 123 becomes 00123-000.
    for (const auto& c : casos)
        EXPECT_EQ(c.got, QString::fromUtf8(c.want));
}

TEST(Formatting, PhonesAndMask)
{
    // Rows pair a raw number with an optional area code, which is added to the eight-digit local
    // number but ignored for the 0800 number; a leading 55 becomes +55, and input with no usable
    // number gives an empty text.
    const struct {
        const char* fone;
        const char* ddd;
        const char* want;
    } fones[] = {
        {"11987654321", "", "(11)98765-4321"},
        {"(11) 98765-4321", "", "(11)98765-4321"},
        {"33334444", "11", "(11)3333-4444"},
        {"3333-4444", "", "3333-4444"},
        {"987654321", "", "98765-4321"},
        {"1133334444", "", "(11)3333-4444"},
        {"0800 123 4567", "", "0800-123-4567"},
        {"08001234567", "11", "0800-123-4567"},
        {"011 3333 4444", "", "(11)3333-4444"},  // a leading 0 alone is not toll-free
        {"5511987654321", "", "+55(11)98765-4321"},
        {"+55 (11) 3333-4444", "", "+55(11)3333-4444"},
        {"55011987654321", "", "+55(11)98765-4321"},
        {"0", "11", ""},
        {"000", "", ""},
        {"", "11", ""},
    };
    for (const auto& c : fones)
        EXPECT_EQ(FormatarFone(QString::fromUtf8(c.fone), QString::fromUtf8(c.ddd)), QString::fromUtf8(c.want))
            << c.fone;

    // Each asterisk takes a digit counted from the right end of the input, missing ones become 0
    // and surplus leading digits are dropped: 123456789 under five asterisks keeps 56789.
    EXPECT_EQ(FormatarMascaraNumerica(QStringLiteral("1234"), QStringLiteral("(**)****-****")),
              QStringLiteral("(00)0000-1234"));
    EXPECT_EQ(FormatarMascaraNumerica(QStringLiteral("123456789"), QStringLiteral("*****")), QStringLiteral("56789"));
    EXPECT_EQ(FormatarMascaraNumerica(QStringLiteral(" 12 "), QStringLiteral("*-*")), QStringLiteral("1-2"));
    EXPECT_EQ(FormatarMascaraNumerica(QString(), QStringLiteral("**")), QStringLiteral("00"));
}

TEST(Formatting, ValidatorFormatsByKind)
{
    using T = TRORuValTipoDocto;
    const struct {
        T tipo;
        const char* documento;
        const char* complemento;
        const char* want;
    } casos[] = {
        {T::docCPF, "00000000191", "", "000.000.001-91"},
        {T::docCNPJ, "11222333000181", "", "11.222.333/0001-81"},
        {T::docCAEPF, "11222333000181", "", "112.223.330/001-81"},
        {T::docInscEst, "123.456.785.909", "SP", "123.456.785.909"},
        {T::docInscEst, "isento", "SP", "ISENTO"},
        {T::docNumCheque, "123", "", "000012-3"},
        {T::docPIS, "12345678901", "", "12.34567.890.1"},
        {T::docCEP, "01310-100", "", "01310-100"},
        {T::docSuframa, "200012347", "", "200012347"},
        {T::docPlacaMercosul, "abc-1d23", "", "ABC-1D23"},
        {T::docGTIN, "789.1000.31550-7", "", "7891000315507"},
        {T::docEmail, " Fulano@Empresa.com ", "", "Fulano@Empresa.com"},
        {T::docUF, "sp", "", "SP"},
    };
    for (const auto& c : casos) {
        // A fresh validator per row keeps one row's type or complement from leaking into the next.
        TRORuValidador v;
        v.TipoDocto = c.tipo;
        v.SetDocumento(QString::fromUtf8(c.documento));
        v.SetComplemento(QString::fromUtf8(c.complemento));
        // Captured before Formatar, so the check after it shows that formatting only returns text
        // and does not rewrite the validated document.
        const QString antes = v.DoctoValidado();
        EXPECT_EQ(v.Formatar(), QString::fromUtf8(c.want)) << c.documento;
        EXPECT_EQ(v.DoctoValidado(), antes);
    }
}
