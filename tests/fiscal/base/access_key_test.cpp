/*
 * Tests the access-key helpers: building a 44-digit key from its fields and refusing fields that
 * do not fit. It also covers the random numeric code drawn through the clock, the check digit,
 * whole-key validation, field extraction and formatting, and the CSRT hash. State and municipality
 * codes are covered too, including lookups in municipality files. Random draws come from
 * ScriptedClock installed with ScopedClock, so each test sees a known sequence. Most checks are
 * case tables run in loops, each failure naming its case.
 */
#include "fiscal/base/access_key.h"

#include "fiscal/base/exception.h"
#include "fiscal/base/utils.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/exception.h"
#include "tests/support/test_support.h"

#include <deque>

using namespace fiscal;

namespace {

// Built by the first test from state 35, year-month 1910, CNPJ 12345678000195, model 65, series
// 001, number 000000123, emission type 1 and code 12345678, with check digit 4.
const QString ExemploChave = QStringLiteral("35191012345678000195650010000001231123456784");

// Replaces the key's last digit with its right check digit.
QString ComDigito(const QString& key43)
{
    // GerarDigito refuses anything but 43 digits, so the expectation catches a helper misused on a
    // full key; the digit is appended to the 43 given.
    int d = 0;
    EXPECT_TRUE(GerarDigito(d, key43));
    return key43 + QString::number(d);
}

// A clock whose random numbers come from a list.
class ScriptedClock : public FixedClock {
public:
    // Time is fixed at noon, 1 January 2024 UTC; only Random behaves differently from FixedClock.
    explicit ScriptedClock(std::deque<std::uint32_t> values)
        : FixedClock(QDateTime(QDate(2024, 1, 1), QTime(12, 0), QTimeZone::utc())), values_(std::move(values)) {}
    std::uint32_t Random(std::uint32_t bound) override
    {
        bounds.push_back(bound);
        // Values are handed out strictly in list order, one per call, so a test must list at least
        // as many as the code will draw.
        const std::uint32_t v = values_.front();
        values_.pop_front();
        return v;
    }
    // Every bound asked for is kept so a test can check the range of the draws afterwards.
    std::vector<std::uint32_t> bounds;

private:
    std::deque<std::uint32_t> values_;
};

}  // namespace

TEST(AccessKey, BuildsTheKey)
{
    const TDateTime emissao = EncodeDate(2019, 10, 14);
    // Arguments run state, date, CNPJ with punctuation, series, number, emission type, code and
    // model; the result must equal ExemploChave digit for digit.
    EXPECT_EQ(GerarChaveAcesso(35, emissao, QStringLiteral("12.345.678/0001-95"), 1, 123, 1, 12345678, 65), ExemploChave);
    EXPECT_TRUE(ValidarChave(ExemploChave));
    EXPECT_EQ(FormatarChaveAcesso(ExemploChave), QStringLiteral("3519 1012 3456 7800 0195 6500 1000 0001 2311 2345 6784"));

    // A CPF stands right-aligned behind three zeros.
    const QString cpf = GerarChaveAcesso(35, emissao, QStringLiteral("123.456.789-09"), 920, 1, 1, 5, 55);
    // Characters 6 to 19 (from zero) hold the issuer: the 11-digit CPF 12345678909 is padded to 14
    // with three leading zeros.
    EXPECT_EQ(cpf.mid(6, 14), QStringLiteral("00012345678909"));
    EXPECT_TRUE(ValidarChave(cpf));

    // -2 and below give code 0.
    EXPECT_EQ(GerarChaveAcesso(35, emissao, QStringLiteral("12345678000195"), 1, 123, 1, -5, 55).mid(35, 8),
              QStringLiteral("00000000"));

    // Every key's last digit equals GerarDigito of the rest.
    for (const int numero : {1, 77, 123456789}) {
        // State 43 is passed as is; the loop checks only the length and that the last digit is the
        // check digit of the first 43.
        const QString k = GerarChaveAcesso(43, emissao, QStringLiteral("12345678000195"), 5, numero, 9, 42, 55);
        EXPECT_EQ(k.size(), 44);
        EXPECT_EQ(k, ComDigito(k.left(43)));
    }
}

TEST(AccessKey, FieldsThatDoNotFitAreRefused)
{
    const TDateTime emissao = EncodeDate(2019, 10, 14);
    // The fields in the order GerarChaveAcesso takes them after the date.
    struct Case { const char* what; int uf; const char* cnpj; int serie, numero, tpEmi, codigo, modelo; };
    const Case cases[] = {
        {"CNPJ of 15 digits", 35, "123456780001950", 1, 1, 1, 5, 55},
        {"number of 10 digits", 35, "12345678000195", 1, 1000000000, 1, 5, 55},
        {"negative number", 35, "12345678000195", 1, -1, 1, 5, 55},
        {"series of 4 digits", 35, "12345678000195", 1000, 1, 1, 5, 55},
        {"emission type of 2 digits", 35, "12345678000195", 1, 1, 10, 5, 55},
        {"code of 9 digits", 35, "12345678000195", 1, 1, 1, 100000000, 55},
        {"state of 3 digits", 350, "12345678000195", 1, 1, 1, 5, 55},
        {"model of 3 digits", 35, "12345678000195", 1, 1, 1, 5, 550},
    };
    // Each case breaks one field's width or sign, so the ERORuDFeException must come from that
    // field alone.
    for (const Case& c : cases)
        EXPECT_THROW(GerarChaveAcesso(c.uf, emissao, QString::fromLatin1(c.cnpj), c.serie, c.numero, c.tpEmi, c.codigo,
                                      c.modelo),
                     ERORuDFeException)
            << c.what;
}

TEST(AccessKey, RandomCodes)
{
    // Zero, a forbidden value and the document number are drawn again.
    ScriptedClock clock({0, 12345678, 1234567, 123, 99999998});
    ScopedClock scoped(&clock);
    // Trace: 0 is refused, 12345678 and 1234567 are refused values, and 123 equals the document
    // number, so the fifth draw, 99999998, is returned.
    EXPECT_EQ(GerarCodigoDFe(123), 99999998);
    // Each of the five draws asked for the same bound, which keeps codes below 99999999.
    for (const std::uint32_t b : clock.bounds)
        EXPECT_EQ(b, 99999999u);

    // The first key draws 123, refused as equal to the number, then 4242. The second draws 77 and
    // keeps it, and 88 is never used.
    ScriptedClock again({123, 4242, 77, 88});
    ScopedClock scoped2(&again);
    for (const int codigo : {-1, 0}) {
        const QString k = GerarChaveAcesso(35, EncodeDate(2019, 10, 14), QStringLiteral("12345678000195"), 1, 123, 1,
                                           codigo, 55);
        // Both -1 and 0 mean a drawn code, unlike -2 and below; the code fills characters 35 to
        // 42.
        EXPECT_EQ(k.mid(35, 8), codigo == -1 ? QStringLiteral("00004242") : QStringLiteral("00000077"));
    }

    // Under a fixed clock every number from 0 to 199 must still get a code that ValidarCodigoDFe
    // accepts for it.
    FixedClock fixed(QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()));
    ScopedClock scoped3(&fixed);
    for (int i = 0; i < 200; ++i) {
        const int c = GerarCodigoDFe(i);
        EXPECT_TRUE(ValidarCodigoDFe(c, i));
        EXPECT_LT(c, 99999999);
    }

    struct Case { int cdf, ndf; bool want; };
    // Refused: a code equal to its number, zero, 11111111, 1234567 and 90123456. Accepted:
    // 12345679, and 5 against number 6.
    const Case cases[] = {
        {5, 5, false}, {0, 1, false}, {11111111, 1, false}, {1234567, 1, false}, {90123456, 1, false},
        {12345679, 1, true}, {5, 6, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidarCodigoDFe(c.cdf, c.ndf), c.want) << c.cdf;
}

TEST(AccessKey, CheckDigit)
{
    struct Case { QString chave; bool ok; int digito; };
    // Anything other than 43 digits makes GerarDigito return false; non-digits such as the dots
    // are dropped before counting.
    const Case cases[] = {
        {QStringLiteral("5206043300991100250655012000000780026730161"), true, 5},
        {ExemploChave.left(43), true, 4},
        {QStringLiteral("3519.1012.3456.7800.0195.6500.1000.0001.2311.2345.678"), true, 4},  // digits only
        {ExemploChave.left(42), false, 0},
        {ExemploChave, false, 4},  // more than 43: the digit of the first 43, but false
        {QStringLiteral("0000000000000000000000000000000000000000000"), true, 0},
        // 1*4 + 4*2 = 12, remainder 1: digit 0
        {QStringLiteral("1000000000000000000000000000000000000000004"), true, 0},
        // 1*4 + 2*2 = 8, remainder 8: digit 3
        {QStringLiteral("1000000000000000000000000000000000000000002"), true, 3},
    };
    // Weights 2 to 9 run from the rightmost digit and repeat, so the 43rd digit from the right
    // weighs 4. Remainders 0 and 1 give digit 0, and any other gives 11 minus the remainder.
    for (const Case& c : cases) {
        // d starts at -1 so the table also proves what a failing call writes: 0 for 42 digits, the
        // real digit for 44.
        int d = -1;
        EXPECT_EQ(GerarDigito(d, c.chave), c.ok) << c.chave.toStdString();
        EXPECT_EQ(d, c.digito) << c.chave.toStdString();
    }
}

TEST(AccessKey, KeyCheck)
{
    // Each variant changes one field of the example and then gets a correct check digit from
    // ComDigito, so only that field can make the key fail.
    const QString base = ExemploChave.left(43);
    // series 920 with a CPF in digits 10-20; digits 7-9 are not looked at
    const QString cpfKey = ComDigito(QStringLiteral("3519109991234567890965920") + ExemploChave.mid(25, 18));
    // Series 919 and 970 bracket the series that may carry a CPF; 969, checked at the end, is
    // still accepted.
    const QString cpfSerie919 = ComDigito(QStringLiteral("3519100001234567890965919") + ExemploChave.mid(25, 18));
    const QString cpfSerie970 = ComDigito(QStringLiteral("3519100001234567890965970") + ExemploChave.mid(25, 18));
    const QString uf91 = ComDigito(QStringLiteral("91") + base.mid(2, 41));
    const QString uf99 = ComDigito(QStringLiteral("99") + base.mid(2, 41));
    const QString mes13 = ComDigito(QStringLiteral("351913") + base.mid(6, 37));
    // Character 19 is the CNPJ's last digit; changing it to 6 leaves the key's own digit right but
    // the CNPJ invalid.
    const QString badCnpj = ComDigito(base.left(19) + QStringLiteral("6") + base.mid(20));

    struct Case { QString chave; bool want; const char* what; };
    // Spaces and an NFe prefix are accepted because only digits count, and there must be exactly
    // 44 of them.
    const Case cases[] = {
        {ExemploChave, true, "example"},
        {FormatarChaveAcesso(ExemploChave), true, "formatted"},
        {QStringLiteral("NFe") + ExemploChave, true, "with prefix"},
        {ExemploChave.left(43) + QStringLiteral("5"), false, "wrong check digit"},
        {ExemploChave.left(42), false, "42 digits"},
        {ExemploChave.left(43), false, "43 digits"},
        {ExemploChave + QStringLiteral("1"), false, "45 digits"},
        {cpfKey, true, "CPF series 920"},
        {cpfSerie919, false, "CPF outside the CPF series"},
        {cpfSerie970, false, "CPF outside the CPF series"},
        {uf91, true, "state code 91"},
        {uf99, false, "state code 99"},
        {mes13, false, "month 13"},
        {badCnpj, false, "CNPJ check digit"},
        {QString(), false, "empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidarChave(c.chave), c.want) << c.what;

    // 969 is the highest series accepted with a CPF, as 920 is the lowest tested.
    const QString cpf969 = ComDigito(QStringLiteral("3519100001234567890965969") + ExemploChave.mid(25, 18));
    EXPECT_TRUE(ValidarChave(cpf969));
}

TEST(AccessKey, Extraction)
{
    // model 59: series in digits 23-31, code in 38-43, no emission type
    const QString sat = ComDigito(QStringLiteral("35191012345678000195") + QStringLiteral("59") +
                                  QStringLiteral("000123456") + QStringLiteral("000042") + QStringLiteral("654321"));
    // This layout has no emission type: state 35, year-month 1910, CNPJ, model 59, series
    // 000123456, six digits 000042, code 654321, then the check digit.
    ASSERT_TRUE(ValidarChave(sat));
    const QString wrongDigit = ExemploChave.left(43) + QStringLiteral("0");

    struct Case { const char* what; QString chave; const char* modelo; int uf, serie, codigo, tpEmis, digito; };
    // With a wrong check digit the model comes back empty and the digit 0, yet state, series, code
    // and emission type are still read; text with no digits gives empty and zeros.
    const Case cases[] = {
        {"example", ExemploChave, "65", 35, 1, 12345678, 1, 4},
        {"model 59", sat, "59", 35, 123456, 654321, 0, sat.right(1).toInt()},
        {"wrong digit", wrongDigit, "", 35, 1, 12345678, 1, 0},
        {"formatted", FormatarChaveAcesso(ExemploChave), "65", 35, 1, 12345678, 1, 4},
        {"no digits", QStringLiteral("abc"), "", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtrairModeloChaveAcesso(c.chave), QLatin1String(c.modelo)) << c.what;
        EXPECT_EQ(ExtrairUFChaveAcesso(c.chave), c.uf) << c.what;
        EXPECT_EQ(ExtrairSerieChaveAcesso(c.chave), c.serie) << c.what;
        EXPECT_EQ(ExtrairCodigoChaveAcesso(c.chave), c.codigo) << c.what;
        EXPECT_EQ(ExtrairTipoEmissaoChaveAcesso(c.chave), c.tpEmis) << c.what;
        EXPECT_EQ(ExtrairDigitoChaveAcesso(c.chave), c.digito) << c.what;
    }

    // A 45th digit starts a group of its own, so the text ends in a space and that digit.
    EXPECT_EQ(FormatarChaveAcesso(ExemploChave + QStringLiteral("7")).right(2), QStringLiteral(" 7"));
    // Eleven groups of four digits plus ten spaces make 54 characters.
    EXPECT_EQ(FormatarChaveAcesso(ExemploChave).size(), 54);
}

TEST(AccessKey, HashCSRT)
{
    // One fixed CSRT and key checked against a precomputed Base64 result, so any change to the
    // hash or its encoding shows here.
    EXPECT_EQ(CalcularHashCSRT(QStringLiteral("G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO"),
                               QStringLiteral("41180678393592000146558900000006041028190697")),
              QStringLiteral("aWv6LeEM4X6u4+qBI2OYZ8grigw="));
}

TEST(StateCodes, BothWays)
{
    // Each of the 27 abbreviations must convert to a valid code and back to itself.
    const char* ufs[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
                         "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
    for (const char* uf : ufs) {
        const int codigo = UFparaCodigo(QString::fromLatin1(uf));
        EXPECT_TRUE(ValidarCodigoUF(codigo)) << uf;
        EXPECT_EQ(CodigoParaUF(codigo), QLatin1String(uf));
        EXPECT_TRUE(ValidarUF(QString::fromLatin1(uf)));
    }
    struct Case { int codigo; const char* uf; };
    // 90 and 91 also read as DF while DF converts back to 53 only, so the mapping is not
    // one-to-one; 99, 0 and negatives are neither named nor valid.
    for (const Case c : {Case{35, "SP"}, Case{53, "DF"}, Case{90, "DF"}, Case{91, "DF"}, Case{99, ""}, Case{0, ""},
                         Case{-35, ""}}) {
        EXPECT_EQ(CodigoParaUF(c.codigo), QLatin1String(c.uf)) << c.codigo;
        EXPECT_EQ(ValidarCodigoUF(c.codigo), *c.uf != 0) << c.codigo;
    }
    EXPECT_EQ(UFparaCodigo(QStringLiteral("DF")), 53);
    // UFparaCodigo wants an exact upper-case abbreviation: lower case, padding, separators and
    // unknown pairs give 0.
    for (const char* bad : {"EX", "sp", "", "S", "XX", "SP.RJ", " SP"})
        EXPECT_EQ(UFparaCodigo(QString::fromLatin1(bad)), 0) << bad;
    // ValidarUF accepts EX even though it has no code, but still refuses lower case, one letter,
    // padding and two states joined.
    EXPECT_TRUE(ValidarUF(QStringLiteral("EX")));
    for (const char* bad : {"sp", "", "S", ".", "AC.AL", "SP "})
        EXPECT_FALSE(ValidarUF(QString::fromLatin1(bad))) << bad;

    struct Aamm { const char* text; bool want; };
    // Exactly four digits with a month from 01 to 12; 00 and 13 are refused.
    for (const Aamm c : {Aamm{"1912", true}, Aamm{"1901", true}, Aamm{"1913", false}, Aamm{"1900", false},
                         Aamm{"191", false}, Aamm{"19123", false}, Aamm{"19a2", false}, Aamm{"", false}})
        EXPECT_EQ(ValidarAAMM(QString::fromLatin1(c.text)), c.want) << c.text;
}

TEST(StateCodes, MunicipalityCodeCheck)
{
    struct Case { int codigo; bool want; };
    // 3550307 differs from 3550308 only in its last digit and is refused; six digits, eight digits
    // and a negative code are refused too.
    const Case cases[] = {
        {9999999, true}, {3550308, true}, {3304557, true}, {5300108, true},
        {3550307, false}, {3500008, false}, {9900007, false}, {355030, false}, {35503080, false}, {-3550308, false},
        // the exceptions are valid whatever their digit; codes that share their first six digits are judged
        // by the list alone
        {2201919, true}, {2202251, true}, {5203962, true}, {2201910, false}, {2201918, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidarMunicipio(c.codigo), c.want) << c.codigo;
}

TEST(StateCodes, MunicipalityLookupsInPublishedFiles)
{
    // Needs the shared state-35 file; the folder is passed explicitly, not looked for under the
    // program folder.
    FISCAL_REQUIRE_SHARED(file, "fixtures/data/MunIBGE/MunIBGE-UF35.txt");
    const QString pasta = test::SharedPath(QStringLiteral("fixtures/data/MunIBGE"));
    EXPECT_EQ(ObterNomeMunicipio(QStringLiteral("SP"), 3550308, pasta), QStringLiteral("São Paulo"));
    // The first line follows a byte order mark, so a lookup that kept the mark would miss 3500105.
    EXPECT_EQ(ObterNomeMunicipio(QStringLiteral("SP"), 3500105, pasta), QStringLiteral("Adamantina"));  // first line, after the BOM
    EXPECT_EQ(ObterNomeMunicipio(QStringLiteral("SP"), 355030, pasta), QString());
    EXPECT_EQ(ObterNomeMunicipio(QStringLiteral("RJ"), 3550308, pasta), QString());
    EXPECT_EQ(ObterCodigoMunicipio(QStringLiteral("São Paulo"), QStringLiteral("SP"), pasta), 3550308);
    // Name lookups ignore case and accents but need the whole name, so Paulo and Adamantin find
    // nothing.
    EXPECT_EQ(ObterCodigoMunicipio(QStringLiteral("SAO PAULO"), QStringLiteral("SP"), pasta), 3550308);
    EXPECT_EQ(ObterCodigoMunicipio(QStringLiteral("águas da prata"), QStringLiteral("SP"), pasta), 3500402);
    EXPECT_EQ(ObterCodigoMunicipio(QStringLiteral("Paulo de Faria"), QStringLiteral("SP"), pasta), 3536604);
    EXPECT_EQ(ObterCodigoMunicipio(QStringLiteral("Paulo"), QStringLiteral("SP"), pasta), 0);
    EXPECT_EQ(ObterCodigoMunicipio(QStringLiteral("Adamantin"), QStringLiteral("SP"), pasta), 0);
    EXPECT_EQ(ObterCodigoMunicipio(QStringLiteral("Rio de Janeiro"), QStringLiteral("RJ"), pasta), 3304557);
}

TEST(StateCodes, MunicipalityLookupsMatchWholeFields)
{
    test::TempDir dir;
    // Lines end in CRLF, LF and a lone CR; one line has no tab and a trailing space, and one code
    // contains a letter.
    WriteFileAtomic(dir.File(QStringLiteral("MunIBGE/MunIBGE-UF35.txt")),
                    QByteArray("3500105\tSanta Rita do Sul\r\n"
                               "3500204\tSanta Rita\r\n"
                               "3500303\tVila 3500204\n"
                               "3500402 \r"
                               "3500402\tCidade Nova\n"
                               "35A0001\tCidade Ruim\n"));
    const QString pasta = dir.File(QStringLiteral("MunIBGE"));
    struct Nome { int codigo; const char* nome; };
    // 3500303's name contains 3500204, yet 3500204 returns Santa Rita, so only the first field is
    // matched; partial codes and 0 find nothing.
    for (const Nome c : {Nome{3500204, "Santa Rita"}, Nome{3500105, "Santa Rita do Sul"}, Nome{3500303, "Vila 3500204"},
                         Nome{3500402, "Cidade Nova"}, Nome{350020, ""}, Nome{500204, ""}, Nome{0, ""}})
        EXPECT_EQ(ObterNomeMunicipio(QStringLiteral("SP"), c.codigo, pasta), QString::fromUtf8(c.nome)) << c.codigo;

    struct Codigo { const char* nome; int codigo; };
    // Names match whole, case aside: Santa Rita does not stop at Santa Rita do Sul, and Santa
    // alone finds nothing.
    for (const Codigo c : {Codigo{"Santa Rita", 3500204}, Codigo{"santa rita do sul", 3500105},
                           Codigo{"Santa", 0}, Codigo{"", 0}, Codigo{"Cidade Nova", 3500402}})
        EXPECT_EQ(ObterCodigoMunicipio(QString::fromUtf8(c.nome), QStringLiteral("SP"), pasta), c.codigo) << c.nome;
    // Reaching the line whose code has a letter raises EConvertError instead of returning 0.
    EXPECT_THROW(ObterCodigoMunicipio(QStringLiteral("Cidade Ruim"), QStringLiteral("SP"), pasta), EConvertError);

    // No file: nothing found; without a folder, MunIBGE under the program folder.
    EXPECT_EQ(ObterNomeMunicipio(QStringLiteral("RJ"), 3304557, pasta), QString());
    // A state with no file under the folder gives 0, not an error.
    EXPECT_EQ(ObterCodigoMunicipio(QStringLiteral("Santa Rita"), QStringLiteral("XX"), pasta), 0);
    // The program folder is pointed at the temporary folder and put back after, so an empty folder
    // argument reads its MunIBGE subfolder.
    const QString saved = ApplicationPath();
    SetApplicationPath(dir.Path());
    EXPECT_EQ(ObterNomeMunicipio(QStringLiteral("SP"), 3500204, QString()), QStringLiteral("Santa Rita"));
    SetApplicationPath(saved);
}
