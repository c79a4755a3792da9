/*
 * Checks the numbers and codes that document fields carry, returning a Boolean or a small code
 * without throwing. Check digits are computed through Digito, so each check first proves or
 * extracts digits (StrIsNumber, OnlyNumber) before weighing them. The foreign-trade checks also
 * test an embedded two-digit year against today's year through AnoNaJanela. The Boolean twins wrap
 * the validator functions, and the last few helpers are small string utilities the writers share.
 */
#include "fiscal/base/field_checks.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/validador.h"

namespace fiscal::checks {

namespace {

// Bar-delimited list of four-digit codes. Each entry is enclosed in bars, so ValidarCodigoPais
// matches a whole entry by searching for "|code|" and never matches part of a neighbouring entry.
const QString kCodigosPais = QStringLiteral(
    "|0132|7560|0175|0230|0370|0400|0418|0434|0477|0531|0590|0639|0647|0655|0698|0728|0736|0779|0809|0817|"
    "0833|0850|0876|0884|2291|0906|0973|0981|1015|1058|1082|1112|0310|1155|1198|1279|1457|1414|1490|1511|"
    "1546|1376|1538|7889|1589|1600|1635|5118|7412|1651|1694|1732|1775|8885|1830|1872|1902|1937|1961|1988|"
    "1953|1996|2321|7838|2356|2402|6874|2445|2399|2437|2470|2461|2453|2496|2518|2534|2550|2593|8702|2674|"
    "2712|1619|2755|2810|2852|2895|2917|2933|2976|3018|3050|3093|3131|3174|1504|3379|3255|3298|3344|3310|"
    "3417|3450|3514|3557|3573|3611|3654|3727|3697|3751|3794|3832|3867|3913|3999|1508|3964|4030|4111|4200|"
    "4235|4260|4278|4316|4340|4383|4405|4421|4456|4472|4499|4502|4525|4553|4588|4618|4642|4677|3595|4723|"
    "4740|4766|4774|4855|4880|4936|0930|4995|4901|5053|4944|4952|4979|4985|5010|5070|5088|5177|5215|5258|"
    "5282|5312|5355|5380|5428|5487|5568|5665|5738|5754|5800|5452|5762|5860|5894|5932|5991|6033|6114|6076|"
    "6238|6254|6289|6408|6475|6602|6700|6750|6769|6858|6781|6777|6904|6912|6971|7102|7153|6955|7005|7056|"
    "7285|7358|7370|7315|7447|7480|7501|7544|7595|7641|7676|7706|7722|7765|7803|7919|7820|7951|8001|8109|"
    "8052|8150|8206|8230|8249|8273|8281|8311|8338|8451|8478|5517|8486|8508|8583|8630|8664|8737|8907|6653|");

// Inclusive range of service-list items, both ends written without the dot.
struct Faixa {
    int ini;
    int fim;
};

// Service-list items without the dot (1.01 is 101).
constexpr Faixa kItensServico[] = {
    {101, 108},   {201, 201},   {302, 305},   {401, 423},   {501, 509},   {601, 605},   {701, 713},
    {716, 722},   {801, 802},   {901, 903},   {1001, 1010}, {1101, 1104}, {1201, 1217}, {1302, 1305},
    {1401, 1413}, {1501, 1518}, {1601, 1601}, {1701, 1706}, {1708, 1724}, {1801, 1801}, {1901, 1901},
    {2001, 2003}, {2101, 2101}, {2201, 2201}, {2301, 2301}, {2401, 2401}, {2501, 2504}, {2601, 2601},
    {2701, 2701}, {2801, 2801}, {2901, 2901}, {3001, 3001}, {3101, 3101}, {3201, 3201}, {3301, 3301},
    {3401, 3401}, {3501, 3501}, {3601, 3601}, {3701, 3701}, {3801, 3801}, {3901, 3901}, {4001, 4001},
};

// Numeric value of a digit character; callers pass only characters already known to be digits.
int Digito(QChar c) { return c.unicode() - '0'; }

// Two-digit year of today's date.
int AnoAtual() { return YearOf(Date()) % 100; }

// True when the two-digit year lies within folga years of today's two-digit year, compared as
// plain integers: with today's year 25 and folga 1, years 24 to 26 pass. Text that is not a number
// reads as 0.
bool AnoNaJanela(const QString& doisDigitos, int folga)
{
    const int ano = doisDigitos.toInt();
    const int atual = AnoAtual();
    return ano >= atual - folga && ano <= atual + folga;
}

}  // namespace

int ValidarCodigoPais(int iPais)
{
    // Left-pads to four characters and keeps the rightmost four, so 58 becomes "0058" and 12345
    // becomes "2345". A negative number leaves a "-" in the text and fails the digit test below.
    const QString codigo = (QStringLiteral("0000") + QString::number(iPais)).right(4);
    if (kCodigosPais.contains(QLatin1Char('|') + codigo + QLatin1Char('|')))
        return 1;
    if (!StrIsNumber(codigo))
        return -1;
    // Weights 4, 3 and 2 go over the first three digits, and the fourth is the check digit.
    // Example 1234: 4+6+6 = 16, remainder 5, expected digit 11-5 = 6, found 4, so -1.
    const int soma = Digito(codigo[0]) * 4 + Digito(codigo[1]) * 3 + Digito(codigo[2]) * 2;
    const int resto = soma % 11;
    const int dv = Digito(codigo[3]);
    // Remainders 0 and 1 would give 11 or 10, which are not single digits, so they demand a check
    // digit of 0.
    if (resto < 2)
        return dv == 0 ? 0 : -1;
    return 11 - resto == dv ? 0 : -1;
}

bool ValidarCListServ(int cListServ)
{
    // Linear scan of the ranges. Gaps between ranges are rejected, so 714 and 715 fail while 716
    // passes.
    for (const Faixa& f : kItensServico)
        if (cListServ >= f.ini && cListServ <= f.fim)
            return true;
    return false;
}

bool ValidarMod(int modelo, double versao)
{
    return modelo == 1 || (modelo == 2 && versao >= 4.0);
}

bool ValidarISUF(const QString& ISUF)
{
    const QString digitos = OnlyNumber(ISUF);
    if (digitos.size() < 9)
        return false;
    // Weights 9 to 2 over the first eight digits; the ninth is the check digit.
    int soma = 0;
    for (int i = 0; i < 8; ++i)
        soma += Digito(digitos[i]) * (9 - i);
    // Remainders 0 and 1 give 11 and 10, which are folded to 0. Example 123456789: the weighted
    // sum is 156, remainder 2, check digit 9, which matches. Digits beyond the ninth are ignored.
    int dv = 11 - soma % 11;
    if (dv > 9)
        dv = 0;
    return dv == Digito(digitos[8]);
}

bool ValidarCNPJ(const QString& numero) { return fiscal::ValidarCNPJ(numero).isEmpty(); }
bool ValidarCPF(const QString& numero) { return fiscal::ValidarCPF(numero).isEmpty(); }
bool ValidarGTIN(const QString& numero) { return fiscal::ValidarGTIN(numero).isEmpty(); }
bool ValidarPrefixoGTIN(const QString& numero) { return fiscal::ValidarPrefixoGTIN(numero).isEmpty(); }
bool ValidarCNPJouCPF(const QString& numero) { return fiscal::ValidarCNPJouCPF(numero).isEmpty(); }
bool ValidarIE(const QString& IE, const QString& UF) { return fiscal::ValidarIE(IE, UF).isEmpty(); }
bool ValidarNumeros(const QString& s) { return StrIsNumber(s); }

bool ValidaDIDSI(const QString& value)
{
    const QString d = OnlyNumber(value);
    // Digits are taken with OnlyNumber, so separators in the input are allowed. Eleven or twelve
    // digits must remain, starting with 2 or 4, with the year in digits two and three.
    if (d.size() != 11 && d.size() != 12)
        return false;
    if (d[0] != QLatin1Char('2') && d[0] != QLatin1Char('4'))
        return false;
    if (!AnoNaJanela(d.mid(1, 2), 1))
        return false;
    // The last digit must equal Modulo11 of all the preceding digits.
    return d.right(1) == Modulo11(d.left(d.size() - 1), 2, 9);
}

bool ValidaDIRE(const QString& value)
{
    // Unlike DI/DSI, the raw text is checked, so any separator makes it fail. The year is the
    // first two characters.
    return value.size() == 12 && StrIsNumber(value) && AnoNaJanela(value.left(2), 1);
}

bool ValidaRE(const QString& value)
{
    if (value.size() != 12 || !StrIsNumber(value) || !AnoNaJanela(value.left(2), 1))
        return false;
    // Characters 10 to 12 form a sequence that must be non-zero: "000" fails and "001" passes.
    const int sequencia = value.mid(9, 3).toInt();
    return sequencia >= 1 && sequencia <= 999;
}

bool ValidaDrawback(const QString& value)
{
    QString d = OnlyNumber(value);
    // An 11-digit number drops its first two digits and is then checked in the 9-digit form, whose
    // year window is two years wide either way.
    if (d.size() == 11)
        d = d.mid(2);
    if (d.size() != 9 || !AnoNaJanela(d.left(2), 2))
        return false;
    return d.right(1) == Modulo11(d.left(8), 2, 9);
}

bool ValidaRECOPI(const QString& value)
{
    const QString d = OnlyNumber(value);
    if (d.size() != 20)
        return false;
    // There are two check digits: the 19th is Modulo11 over the first 18, and the 20th is Modulo11
    // over the first 19, so it covers the 19th as well.
    return d.mid(18, 1) == Modulo11(d.left(18), 1, 18) && d.mid(19, 1) == Modulo11(d.left(19), 1, 19);
}

bool ValidaNVE(const QString& value)
{
    // Exactly six characters: two ASCII letters of either case, then four digits. "AB1234" passes
    // and "A12345" fails.
    if (value.size() != 6)
        return false;
    for (int i = 0; i < 2; ++i) {
        const QChar c = value[i];
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    }
    for (int i = 2; i < 6; ++i)
        if (!CharIsNum(value[i]))
            return false;
    return true;
}

// Both values are evaluated by the caller before the choice, unlike a conditional expression.
QVariant IIf(bool condicao, const QVariant& verdadeiro, const QVariant& falso)
{
    return condicao ? verdadeiro : falso;
}

QString IntToStrZero(qint64 numero, int tamanho)
{
    // A zero or negative width yields an empty string rather than a cut number.
    if (tamanho <= 0)
        return QString();
    return (QString(tamanho, QLatin1Char('0')) + QString::number(numero)).right(tamanho);
}

bool SubStrEmSubStr(const QString& subStr1, const QString& subStr2)
{
    // A bar goes in front of subStr1, so its first word is preceded by a bar like every later one.
    // Example: with subStr1 "ab|cd" and subStr2 "|x|cd|", item "x" is not found, and item "cd"
    // matches "|cd", so the result is true.
    const QString texto = QLatin1Char('|') + subStr1;
    QString resto = subStr2;
    while (!resto.isEmpty()) {
        // Drops the bar before the next item. resto.mid(fim) below keeps the closing bar, so that
        // bar becomes the opening bar of the following item.
        resto.remove(0, 1);
        const qsizetype fim = resto.indexOf(QLatin1Char('|'));
        if (fim < 0)
            break;  // an item without its closing bar is not tested
        const QString item = resto.left(fim);
        resto = resto.mid(fim);
        if (!item.isEmpty() && texto.contains(QLatin1Char('|') + item))
            return true;
    }
    return false;
}

int RetornarPosEx(const QString& subStr, const QString& s, unsigned offset)
{
    // offset is 1-based and must fall inside s; zero, or a value past the end, returns 0.
    if (subStr.isEmpty() || offset < 1 || offset > static_cast<unsigned>(s.size()))
        return 0;
    // Converts to a 0-based start and back, so indexOf's -1 for no match becomes 0. Example:
    // searching "b" in "abcb" from offset 3 returns 4.
    return static_cast<int>(s.indexOf(subStr, static_cast<qsizetype>(offset) - 1)) + 1;
}

QString ExecutarAjusteTagNro(bool corrigir, const QString& nro)
{
    const QString t = nro.trimmed();
    // Examples with corrigir: "7" gives "007" and " 42 " gives "042", while "1234" or "12A" come
    // back only trimmed.
    if (corrigir && StrIsNumber(t)) {
        if (t.size() == 1)
            return QStringLiteral("00") + t;
        if (t.size() == 2)
            return QLatin1Char('0') + t;
    }
    return t;
}

}  // namespace fiscal::checks
