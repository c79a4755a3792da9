/*
 * Validates a state tax registration (IE) against a table of per-state rules and lays it out with
 * a per-state display mask. ValidarIE picks the state's row with RegraPara and expands it with
 * Aplicar into an Estado: one pattern per place, plus the settings of up to two check-digit
 * passes. It then adjusts a few states by hand, right-aligns the text in 14 places, matches each
 * place with AtendePadrao and recomputes the check digits with CalcularPasso. The hand adjustments
 * must follow Aplicar, which overwrites the pass settings. MascaraIE and FormatarIE share nothing
 * with the check.
 */
#include "fiscal/base/ie_rules.h"

#include "fiscal/base/formatting.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/validador.h"

#include <array>

namespace fiscal {

namespace {

// Every IE is right-aligned in this many places, so the place array and the weight columns count
// from the right and short numbers carry leading blanks.
constexpr int kCasas = 14;

// Weight rows; column k applies to the k-th place from the right.
constexpr int cPesos[14][14] = {
    {0, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5, 6},
    {0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5},
    {2, 0, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5, 6},
    {0, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0},
    {0, 2, 3, 4, 5, 6, 7, 0, 0, 8, 9, 0, 0, 0},
    {0, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5},
    {0, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7, 8},
    {0, 0, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7},
    {0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 1, 2, 1, 0},
    {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2, 3, 0},
    {0, 0, 0, 0, 10, 8, 7, 6, 5, 4, 3, 1, 0, 0},
    {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2, 3, 0, 0},
    {0, 0, 2, 3, 4, 5, 6, 7, 8, 3, 4, 5, 6, 7},
};

// The pattern Aplicar stores for a "d" token; AtendePadrao recognizes it by equality and accepts
// any digit.
const QString c0_9 = QStringLiteral("0-9");

// Sempre always matches, Tamanho when the typed length equals valor, ComecaComP when the text
// starts with 'P'.
enum class Condicao { Sempre, Tamanho, ComecaComP };

// Settings of one check-digit pass. CalcularPasso reads these letters in rot: A adds the tens of
// each product, B multiplies the sum by 10, C adds 5 + 4*FatorF and E replaces the remainder with
// md minus it. Other letters have no branch. md is the modulus.
struct Passo {
    const char* rot;
    int md;
    int tp;  // weight row; 0: no pass
};

// One state's rule. Positions are read left to right: d is a digit, X and Y the check digits,
// [..] a pattern as it stands, any other token that character.
struct RegraIE {
    const char* uf;
    Condicao condicao;
    int valor;  // the length for Condicao::Tamanho
    int tamanho;
    const char* posicoes;
    Passo x;
    Passo y;
    // Copied to Estado::FatorF; the C letter uses it, and so does a pass whose remainder works out
    // to 11.
    int fatorF;
};

// RegraPara returns the first row of the state whose condition holds, so each conditional row must
// precede that state's Sempre row. For example, a 9-character AC number takes the first AC row and
// any other length takes the 13-place one.
const RegraIE kRegras[] = {
    {"AC", Condicao::Tamanho, 9, 9, "0 1 d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"AC", Condicao::Sempre, 0, 13, "0 1 d d d d d d d d d X Y", {"E", 11, 2}, {"E", 11, 1}, 0},
    {"AL", Condicao::Sempre, 0, 9, "2 4 d d d d d d X", {"BD", 11, 1}, {"", 0, 0}, 0},
    {"AP", Condicao::Sempre, 0, 9, "0 3 d d d d d d X", {"CE", 11, 1}, {"", 0, 0}, 0},
    {"AM", Condicao::Sempre, 0, 9, "d d d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"BA", Condicao::Sempre, 0, 9, "d d d d d d d Y X", {"E", 11, 2}, {"E", 11, 3}, 0},
    {"CE", Condicao::Sempre, 0, 9, "0 d d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"DF", Condicao::Sempre, 0, 13, "0 7 d d d d d d d d d X Y", {"E", 11, 2}, {"E", 11, 1}, 0},
    {"ES", Condicao::Sempre, 0, 9, "d d d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"GO", Condicao::Sempre, 0, 9, "1 [0,1,5] d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"MA", Condicao::Sempre, 0, 9, "1 2 d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"MT", Condicao::Sempre, 0, 11, "d d d d d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"MS", Condicao::Sempre, 0, 9, "2 8 d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"MG", Condicao::Sempre, 0, 13, "d d d d d d d d d d d X Y", {"AE", 10, 10}, {"E", 11, 11}, 0},
    {"PA", Condicao::Sempre, 0, 9, "1 5 d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"PB", Condicao::Sempre, 0, 9, "1 6 d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"PR", Condicao::Sempre, 0, 10, "d d d d d d d d X Y", {"E", 11, 9}, {"E", 11, 8}, 0},
    {"PE", Condicao::Tamanho, 14, 14, "1 8 [1-9] d d d d d d d d d d X", {"E", 11, 7}, {"", 0, 0}, 1},
    {"PE", Condicao::Sempre, 0, 9, "d d d d d d d X Y", {"E", 11, 14}, {"E", 11, 7}, 0},
    {"PI", Condicao::Sempre, 0, 9, "1 9 d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"RJ", Condicao::Sempre, 0, 8, "[1,7,8,9] d d d d d d X", {"E", 11, 8}, {"", 0, 0}, 0},
    {"RN", Condicao::Tamanho, 9, 9, "2 0 d d d d d d X", {"BD", 11, 1}, {"", 0, 0}, 0},
    {"RN", Condicao::Sempre, 0, 10, "2 0 d d d d d d d X", {"BD", 11, 11}, {"", 0, 0}, 0},
    {"RS", Condicao::Sempre, 0, 10, "[0-4] d d d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"RO", Condicao::Tamanho, 9, 9, "[1-9] d d d d d d d X", {"E", 11, 4}, {"", 0, 0}, 1},
    {"RO", Condicao::Sempre, 0, 14, "d d d d d d d d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 1},
    {"RR", Condicao::Sempre, 0, 9, "2 4 d d d d d d X", {"D", 9, 5}, {"", 0, 0}, 0},
    {"SC", Condicao::Sempre, 0, 9, "d d d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"SE", Condicao::Sempre, 0, 9, "d d d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
    {"SP", Condicao::ComecaComP, 0, 13, "P d d d d d d d d X d d d", {"D", 11, 12}, {"", 0, 0}, 0},
    {"SP", Condicao::Sempre, 0, 12, "d d d d d d d d X d d Y", {"D", 11, 12}, {"D", 11, 13}, 0},
    {"TO", Condicao::Tamanho, 11, 11, "2 9 [0,9] [1,2,3,9] d d d d d d X", {"E", 11, 6}, {"", 0, 0}, 0},
    {"TO", Condicao::Sempre, 0, 9, "d d d d d d d d X", {"E", 11, 1}, {"", 0, 0}, 0},
};

// The locals of one check, with their values before any state rule.
struct Estado {
    // Stays 0 when no rule applies, and ValidarIE reports a length of 0 as invalid.
    int tamanho = 0;
    // Places beyond the rule's tokens stay empty, and AtendePadrao accepts only a blank there.
    std::array<QString, kCasas> vDigitos;  // index 0 is the rightmost place
    QString xROT = QStringLiteral("E");
    int xMD = 11;
    int xTP = 1;
    QString yROT;
    int yMD = 0;
    int yTP = 0;
    int FatorF = 0;
    // Digit used when a pass's remainder works out to 10; only the GO adjustment changes it.
    int FatorG = 0;
    int DVX = 0;
    int DVY = 0;
};

// Sees the text as typed, before the BA and MT padding; both of those states have a single Sempre
// row, so padding cannot change the choice. Returns nullptr for a state with no row.
const RegraIE* RegraPara(const QString& uf, const QString& ie)
{
    for (const RegraIE& r : kRegras) {
        if (uf != QLatin1String(r.uf))
            continue;
        switch (r.condicao) {
        case Condicao::Sempre: return &r;
        case Condicao::Tamanho:
            if (ie.size() == r.valor)
                return &r;
            break;
        case Condicao::ComecaComP:
            if (ie.startsWith(QLatin1Char('P')))
                return &r;
            break;
        }
    }
    return nullptr;
}

// Token i from the left goes to place tokens.size()-1-i. For example, the 9-token AC rule puts "0"
// at index 8, "1" at 7, "0-9" at 6 down to 1 and "DVX" at 0, leaving 9 to 13 empty. A bracketed
// token loses its first and last characters.
void Aplicar(const RegraIE& r, Estado& e)
{
    e.tamanho = r.tamanho;
    const QStringList tokens = QString::fromLatin1(r.posicoes).split(QLatin1Char(' '));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString& t = tokens[i];
        QString padrao;
        if (t == QLatin1String("d"))
            padrao = c0_9;
        else if (t == QLatin1String("X"))
            padrao = QStringLiteral("DVX");
        else if (t == QLatin1String("Y"))
            padrao = QStringLiteral("DVY");
        else if (t.startsWith(QLatin1Char('[')))
            padrao = t.mid(1, t.size() - 2);
        else
            padrao = t;
        e.vDigitos[tokens.size() - 1 - i] = padrao;
    }
    e.xROT = QLatin1String(r.x.rot);
    e.xMD = r.x.md;
    e.xTP = r.x.tp;
    e.yROT = QLatin1String(r.y.rot);
    e.yMD = r.y.md;
    e.yTP = r.y.tp;
    e.FatorF = r.fatorF;
}

// Branches in order: an empty pattern wants a blank; digit and check-digit patterns want any
// digit; a pattern with commas accepts any character it contains; a pattern with '-' is a range
// from its first to its third character ("1-9" rejects '0'); anything else wants that exact
// character.
bool AtendePadrao(QChar c, const QString& padrao)
{
    if (padrao.isEmpty())
        return c == QLatin1Char(' ');
    if (padrao == c0_9 || padrao == QLatin1String("DVX") || padrao == QLatin1String("DVY"))
        return CharIsNum(c);
    if (padrao.contains(QLatin1Char(',')))
        return padrao.contains(c);
    if (padrao.contains(QLatin1Char('-')))
        return padrao.size() >= 3 && padrao[0] <= c && c <= padrao[2];
    return padrao == QString(c);
}

// One check-digit pass over the 14 places; answers the computed digit.
int CalcularPasso(const QString& casas, const QString& rot, int md, int tp, const Estado& e)
{
    int soma = 0;
    int dezenas = 0;
    // Blanks and a leading 'P' are skipped. Character i from the left has k = 14 - i, so the
    // rightmost one uses column 0 of row tp - 1, which needs tp from 1 to 14.
    for (int i = 0; i < kCasas; ++i) {
        const QChar c = casas[i];
        if (!CharIsNum(c))
            continue;
        const int k = kCasas - i;
        const int produto = (c.unicode() - '0') * cPesos[tp - 1][k - 1];
        soma += produto;
        // With A, the tens of every product are also summed; products 14 and 6 add 14 + 6 + 1.
        if (rot.contains(QLatin1Char('A')))
            dezenas += produto / 10;
    }
    // A, B and C exclude each other in this order, so a rot holding A ignores B and C.
    if (rot.contains(QLatin1Char('A')))
        soma += dezenas;
    else if (rot.contains(QLatin1Char('B')))
        soma *= 10;
    else if (rot.contains(QLatin1Char('C')))
        soma += 5 + 4 * e.FatorF;

    // Worked case with md 11 and E: soma 25 gives 3, then 8. Soma 22 gives 0, then 11, read as
    // FatorF. Soma 23 gives 1, then 10, read as FatorG. Without E, the remainder itself is the
    // digit.
    int r = soma % md;
    if (rot.contains(QLatin1Char('E')))
        r = md - r;
    if (r == 10)
        r = e.FatorG;
    else if (r == 11)
        r = e.FatorF;
    return r;
}

}  // namespace

// Checks doctoValidado_ against the state in complemento_ and stops at the first failure with
// msgErro_ set. Past the character test it always writes the aligned text back.
void TRORuValidador::ValidarIE()
{
    QString ie = doctoValidado_;
    // An exempt registration, in any case and with surrounding blanks, passes with no message and
    // doctoValidado_ untouched.
    if (UpperAscii(ie.trimmed()) == QLatin1String("ISENTO"))
        return;
    if (complemento_.isEmpty()) {
        msgErro_ = QStringLiteral("Informe a UF no campo Complemento");
        return;
    }
    // ValidarUF reports through msgErro_, so an unknown state stops here.
    ValidarUF(complemento_);
    if (!msgErro_.isEmpty())
        return;
    // Only digits are accepted, except that the first character may be 'P'. The text is not
    // trimmed here, so a leading blank fails.
    if (ie.size() < 2 || !StrIsNumber(ie.mid(1)) || !(CharIsNum(ie[0]) || ie[0] == QLatin1Char('P'))) {
        msgErro_ = QStringLiteral("Caracteres inválidos na Inscrição Estadual");
        return;
    }

    const QString& uf = complemento_;
    Estado e;
    const RegraIE* regra = RegraPara(uf, ie);
    // BA numbers shorter than 9 get leading zeros and a 9-character MT number is widened to 11,
    // before any length check.
    if (uf == QLatin1String("BA") && ie.size() < 9)
        ie = PadLeft(ie, 9, QLatin1Char('0'));
    if (uf == QLatin1String("MT") && ie.size() == 9)
        ie = PadLeft(ie, 11, QLatin1Char('0'));
    if (regra)
        Aplicar(*regra, e);

    // These comparisons are lexicographic, which orders same-length digit strings numerically. In
    // AP's first range FatorF becomes 1, so the C step adds 9 instead of 5 and a remainder of 11
    // gives 1. From the second bound up, the C step is dropped.
    if (uf == QLatin1String("AP")) {
        if (QLatin1String("030170010") <= ie && ie <= QLatin1String("030190229"))
            e.FatorF = 1;
        else if (ie >= QLatin1String("030190230"))
            e.xROT = QStringLiteral("E");
    } else if (uf == QLatin1String("BA")) {
        // Both BA passes use modulus 10 when the second digit is one of 0123458, else 11; ie[1]
        // exists because the text was padded to 9.
        const int md = QStringLiteral("0123458").contains(ie[1]) ? 10 : 11;
        e.xMD = md;
        e.yMD = md;
    } else if (uf == QLatin1String("GO")) {
        if (QLatin1String("101031050") <= ie && ie <= QLatin1String("101199979"))
            e.FatorG = 1;
    }

    // A state without a rule keeps its text: there is no length to adjust to.
    if (AjustarTamanho && e.tamanho > 0)
        ie = PadLeft(ie, e.tamanho, QLatin1Char('0'));

    // Leading blanks fill the 14 places and match the empty patterns beyond the rule's length.
    const QString casas = PadLeft(ie, kCasas, QLatin1Char(' '));
    QString msg;
    // A state with no rule leaves tamanho 0 and always ends here. The place loop runs only on text
    // of the expected length.
    if (e.tamanho <= 0 || e.tamanho != ie.size()) {
        msg = QStringLiteral("Tamanho inválido: Esperado %1 caracteres, mas foram digitados somente %2 caracteres.")
                  .arg(e.tamanho)
                  .arg(ie.size());
    } else {
        // Walks places left to right: index counts from the right, so casas[13 - index] is that
        // place's character. The message numbers digits from the left; with tamanho 9, index 8 is
        // digit 1.
        for (int index = kCasas - 1; index >= 0; --index) {
            const QChar c = casas[kCasas - 1 - index];
            const QString& padrao = e.vDigitos[index];
            if (!AtendePadrao(c, padrao)) {
                msg = QStringLiteral("Dígito %1 deveria ser %2 ").arg(e.tamanho - index).arg(padrao);
                break;
            }
            if (padrao == QLatin1String("DVX"))
                e.DVX = c.unicode() - '0';
            else if (padrao == QLatin1String("DVY"))
                e.DVY = c.unicode() - '0';
        }

        if (msg.isEmpty()) {
            // Y runs only when X matched and the rule has a second pass; digitoCalculado_ keeps
            // the digit of the last pass run.
            int r = CalcularPasso(casas, e.xROT, e.xMD, e.xTP, e);
            digitoCalculado_ = QString::number(r);
            bool ok = r == e.DVX;
            if (ok && e.yTP > 0) {
                r = CalcularPasso(casas, e.yROT, e.yMD, e.yTP, e);
                digitoCalculado_ = QString::number(r);
                ok = r == e.DVY;
            }
            if (!ok) {
                msg = QStringLiteral("Dígito verificador inválido.");
                if (ExibeDigitoCorreto)
                    msg += QStringLiteral(".. Calculado: ") + digitoCalculado_;
            }
        }
    }

    // Written back even on failure, carrying any zero padding but not the blanks.
    doctoValidado_ = casas.trimmed();
    if (!msg.isEmpty())
        msgErro_ = QStringLiteral("Insc.Estadual inválida para ") + uf + QLatin1Char(' ') + msg;
}

// Chosen by the upper-cased state and, for PE, RN, RO, SP and TO, by the length of ie as given, so
// separators count. An unlisted state gets one '*' per character.
QString MascaraIE(const QString& ie, const QString& uf)
{
    const QString estado = UpperAscii(uf);
    const qsizetype n = ie.size();
    const auto e = [&](std::initializer_list<const char*> ufs) {
        for (const char* u : ufs)
            if (estado == QLatin1String(u))
                return true;
        return false;
    };
    if (e({"AC"}))
        return QStringLiteral("**.***.***/***-**");
    if (e({"AL", "AP", "ES", "MA", "PI"}))
        return QStringLiteral("*********");
    if (e({"AM", "GO", "MS", "SE"}))
        return QStringLiteral("**.***.***-*");
    if (e({"BA"}))
        return QStringLiteral("*******-**");
    if (e({"CE", "PB", "RR"}))
        return QStringLiteral("********-*");
    if (e({"DF"}))
        return QStringLiteral("***********-**");
    if (e({"MT"}))
        return QStringLiteral("**********-*");
    if (e({"MG"}))
        return QStringLiteral("***.***.***/****");
    if (e({"PA"}))
        return QStringLiteral("**-******-*");
    if (e({"PR"}))
        return QStringLiteral("***.*****-**");
    if (e({"PE"}))
        return n > 9 ? QStringLiteral("**.*.***.*******-*") : QStringLiteral("*******-**");
    if (e({"RJ"}))
        return QStringLiteral("**.***.**-*");
    if (e({"RN"}))
        return n > 9 ? QStringLiteral("**.*.***.***-*") : QStringLiteral("**.***.***-*");
    if (e({"RS"}))
        return QStringLiteral("***/*******");
    if (e({"RO"}))
        return n > 13 ? QStringLiteral("*************-*") : QStringLiteral("***.*****-*");
    if (e({"SC"}))
        return QStringLiteral("***.***.***");
    if (e({"SP"}))
        return n > 1 && ie.startsWith(QLatin1Char('P')) ? QStringLiteral("*-********.*/***")
                                                        : QStringLiteral("***.***.***.***");
    if (e({"TO"}))
        return n == 11 ? QStringLiteral("**.**.******-*") : QStringLiteral("**.***.***-*");
    return QString(n, QLatin1Char('*'));
}

QString FormatarIE(const QString& aIE, const QString& aUF)
{
    if (UpperAscii(aIE.trimmed()) == QLatin1String("ISENTO"))
        return aIE;
    // The mask comes from the raw text but is applied to OnlyAlphaNum of it.
    return FormatarMascaraNumerica(OnlyAlphaNum(aIE), MascaraIE(aIE, aUF));
}

}  // namespace fiscal
