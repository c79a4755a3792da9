/*
 * Builds and checks the 44-digit access key of an invoice, reads its fields back, and maps state
 * and municipality codes. GerarChaveAcesso lays out UF(2), year-month(4), CNPJ/CPF(14), model(2),
 * series(3), number(9), emission type(1) and code(8), then appends a check digit. ValidarChave and
 * the Extrair functions read those same positions. For series, code and emission type, the Extrair
 * functions switch to another layout when ValidarChave accepts the key and its model is 59.
 * Municipality names and codes come from one text file per state, read in full on every lookup; no
 * state is kept between calls.
 */
#include "fiscal/base/access_key.h"

#include "fiscal/base/exception.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/validador.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>

namespace fiscal {

namespace {

struct EstadoCodigo {
    int codigo;
    const char* uf;
};

// In the order of the code list; 90 and 91 also belong to DF.
constexpr std::array<EstadoCodigo, 29> CODIGOS_UFS = {{
    {12, "AC"}, {27, "AL"}, {16, "AP"}, {13, "AM"}, {29, "BA"}, {23, "CE"}, {53, "DF"}, {32, "ES"},
    {52, "GO"}, {21, "MA"}, {51, "MT"}, {50, "MS"}, {31, "MG"}, {15, "PA"}, {25, "PB"}, {41, "PR"},
    {26, "PE"}, {22, "PI"}, {33, "RJ"}, {24, "RN"}, {43, "RS"}, {11, "RO"}, {14, "RR"}, {42, "SC"},
    {35, "SP"}, {28, "SE"}, {17, "TO"}, {90, "DF"}, {91, "DF"},
}};

// ValidarCodigoDFe rejects these codes: zero, runs of one repeated digit, and ascending runs.
// 1234567 becomes 01234567 once Campo pads it to eight digits.
constexpr std::array<int, 20> CCodigosDFeInvalidos = {
    0,        11111111, 22222222, 33333333, 44444444, 55555555, 66666666, 77777777, 88888888, 99999999,
    12345678, 23456789, 34567890, 45678901, 56789012, 67890123, 78901234, 89012345, 90123456, 1234567,
};

// Municipality codes valid whatever their check digit.
const QString NAO_VALIDAR = QStringLiteral("|2201919|2202251|2201988|2611533|3117836|3152131|4305871|5203939|5203962|");

// One weight per position for the first 43 digits. Read from the right end they cycle 2 to 9, so
// the first digit gets 4.
const QString PesosChave = QStringLiteral("4329876543298765432987654329876543298765432");

// Only meaningful for '0' to '9'; every caller passes text already reduced to digits by
// OnlyNumber.
int Digit(QChar c) { return c.unicode() - '0'; }

// Digits as a number, 0 when there are none.
int ToIntDef0(const QString& digits)
{
    bool ok = false;
    const int v = digits.toInt(&ok);
    return ok ? v : 0;
}

// The value zero-padded to its width; raises when it does not fit.
QString Campo(qint64 valor, int tamanho, const QString& nome)
{
    const QString texto = QString::number(valor);
    // Negative values are refused too. Campo(1234, 3, "Série") raises because "1234" has four
    // digits, while Campo(5, 3, ...) gives 005.
    if (valor < 0 || texto.size() > tamanho)
        throw ERORuDFeException(QStringLiteral("Não é possível gerar a chave de acesso: %1 \"%2\" não cabe em %3 dígitos")
                                    .arg(nome, texto)
                                    .arg(tamanho));
    return Poem_Zeros(valor, tamanho);
}

// This runs the full ValidarChave, so an invalid key never counts as model 59 and is read with the
// common layout.
bool IsModelo59(const QString& digitos) { return ExtrairModeloChaveAcesso(digitos) == QLatin1String("59"); }

QString ArquivoMunicipios(const QString& AxUF, const QString& APathArqMun)
{
    // The UF enters the file name as its numeric code; an unknown UF gives code 0 and so names
    // MunIBGE-UF0.txt.
    const QString pasta = EstaVazio(APathArqMun) ? ApplicationPath() + QStringLiteral("MunIBGE") : APathArqMun;
    return PathWithDelim(pasta) + QStringLiteral("MunIBGE-UF") + QString::number(UFparaCodigo(AxUF)) +
           QStringLiteral(".txt");
}

// The file's lines, or none when the file does not exist.
QStringList LinhasMunicipios(const QString& arquivo)
{
    if (!QFileInfo(arquivo).isFile())
        return {};
    // \r\n is tried first, so a CRLF ending splits once instead of leaving an empty line between
    // the two characters.
    static const QRegularExpression quebra(QStringLiteral("\r\n|\n|\r"));
    return DecodeText(ReadFileBytes(arquivo)).split(quebra);
}

QString NomeComparavel(const QString& nome) { return UpperAscii(TiraAcentos(nome)).trimmed(); }

}  // namespace

QString GerarChaveAcesso(int AUF, TDateTime ADataEmissao, const QString& ACNPJ, int ASerie, int ANumero,
                         int AtpEmi, int ACodigo, int AModelo)
{
    // ACodigo -1 and 0 both reach the random draw, which avoids the document number; -2 and below
    // give the code 0.
    int codigo = ACodigo;
    if (codigo == -1)
        codigo = 0;
    if (codigo == 0)
        codigo = GerarCodigoDFe(ANumero);
    else if (codigo <= -2)
        codigo = 0;

    const QString cnpj = OnlyNumber(ACNPJ);
    if (cnpj.size() > 14)
        throw ERORuDFeException(
            QStringLiteral("Não é possível gerar a chave de acesso: CNPJ/CPF \"%1\" tem mais de 14 dígitos").arg(cnpj));

    // The widths add to 2+4+14+2+3+9+1+8 = 43 digits, and the check digit makes 44. An 11-digit
    // CPF is padded on the left to fill the 14-digit field.
    const QString chave = Campo(AUF, 2, QStringLiteral("UF")) +
                          FormatDateTime(QStringLiteral("yymm"), ADataEmissao) +
                          PadLeft(cnpj, 14, QLatin1Char('0')) + Campo(AModelo, 2, QStringLiteral("Modelo")) +
                          Campo(ASerie, 3, QStringLiteral("Série")) + Campo(ANumero, 9, QStringLiteral("Número")) +
                          Campo(AtpEmi, 1, QStringLiteral("Tipo de emissão")) +
                          Campo(codigo, 8, QStringLiteral("Código numérico"));
    return chave + Modulo11(chave, 2, 9);
}

int GerarCodigoDFe(int ACodigo)
{
    int codigo;
    do {
        codigo = static_cast<int>(RandomNumber(99999999));
    } while (!ValidarCodigoDFe(codigo, ACodigo));
    return codigo;
}

bool ValidarCodigoDFe(int AcDF, int AnDF)
{
    if (AcDF == AnDF)
        return false;
    for (const int invalido : CCodigosDFeInvalidos)
        if (AcDF == invalido)
            return false;
    return true;
}

bool GerarDigito(int& Digito, const QString& chave)
{
    // Digito is reset first, so a short input never leaves a stale value. A longer input still
    // gets a digit from its first 43 digits, but the function returns false.
    Digito = 0;
    const QString digitos = OnlyNumber(chave);
    if (digitos.size() < 43)
        return false;
    int soma = 0;
    for (int i = 0; i < 43; ++i)
        soma += Digit(digitos[i]) * Digit(PesosChave[i]);
    const int resto = soma % 11;
    // A remainder of 0 or 1 gives digit 0, otherwise 11 minus the remainder. For example, a sum of
    // 250 leaves 250 % 11 = 8, so the digit is 3.
    Digito = resto <= 1 ? 0 : 11 - resto;
    return digitos.size() == 43;
}

bool ValidarChave(const QString& aChave)
{
    try {
        const QString chave = OnlyNumber(aChave);
        if (chave.size() != 44)
            return false;
        int digito = 0;
        if (!GerarDigito(digito, chave.left(43)) || digito != Digit(chave[43]))
            return false;
        if (!ValidarCodigoUF(chave.left(2).toInt()))
            return false;
        if (!ValidarAAMM(chave.mid(2, 4)))
            return false;
        const int serie = chave.mid(22, 3).toInt();
        // Series 920 to 969 carry a CPF, whose 11 digits are the right end of the issuer field
        // (positions 9 to 19); every other series carries a CNPJ in positions 6 to 19.
        if (serie >= 920 && serie <= 969)
            return checks::ValidarCPF(chave.mid(9, 11));
        return checks::ValidarCNPJ(chave.mid(6, 14));
    } catch (...) {
        return false;
    }
}

QString ExtrairModeloChaveAcesso(const QString& AChave)
{
    const QString chave = OnlyNumber(AChave);
    return ValidarChave(chave) ? chave.mid(20, 2) : QString();
}

int ExtrairUFChaveAcesso(const QString& AChave) { return ToIntDef0(OnlyNumber(AChave).left(2)); }

int ExtrairSerieChaveAcesso(const QString& AChave)
{
    const QString chave = OnlyNumber(AChave);
    // A model 59 key holds a nine-digit field at position 22 and a six-digit code at 37; other
    // keys hold a three-digit series and an eight-digit code at 35.
    return ToIntDef0(IsModelo59(chave) ? chave.mid(22, 9) : chave.mid(22, 3));
}

int ExtrairCodigoChaveAcesso(const QString& AChave)
{
    const QString chave = OnlyNumber(AChave);
    return ToIntDef0(IsModelo59(chave) ? chave.mid(37, 6) : chave.mid(35, 8));
}

int ExtrairTipoEmissaoChaveAcesso(const QString& AChave)
{
    const QString chave = OnlyNumber(AChave);
    // Model 59 keys have no emission type field, so 0 is returned.
    return IsModelo59(chave) ? 0 : ToIntDef0(chave.mid(34, 1));
}

int ExtrairDigitoChaveAcesso(const QString& AChave) { return ToIntDef0(OnlyNumber(AChave).right(1)); }

QString FormatarChaveAcesso(const QString& AChave)
{
    const QString chave = OnlyNumber(AChave);
    QString result;
    // A 44-digit key gives eleven groups; trimmed drops the blank after the last one.
    for (int i = 0; i < chave.size(); i += 4)
        result += chave.mid(i, 4) + QLatin1Char(' ');
    return result.trimmed();
}

QString CalcularHashCSRT(const QString& ACSRT, const QString& AChave)
{
    // The SHA-1 digest has 20 bytes, so the result is always 28 Base64 characters.
    const QByteArray digest = QCryptographicHash::hash(StringToCp1252(ACSRT + AChave), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toBase64());
}

QString CodigoParaUF(int codigo)
{
    // Codes 90 and 91 also return DF. The reverse lookup in UFparaCodigo stops at the first match,
    // so DF gives 53.
    for (const EstadoCodigo& e : CODIGOS_UFS)
        if (e.codigo == codigo)
            return QString::fromLatin1(e.uf);
    return QString();
}

int UFparaCodigo(const QString& UF)
{
    for (const EstadoCodigo& e : CODIGOS_UFS)
        if (UF == QLatin1String(e.uf))
            return e.codigo;
    return 0;
}

bool ValidarCodigoUF(int codigo) { return !CodigoParaUF(codigo).isEmpty(); }

bool ValidarUF(const QString& UF) { return UF == QLatin1String("EX") || UFparaCodigo(UF) != 0; }

bool ValidarAAMM(const QString& AAMM)
{
    // Only the month is range-checked and any two-digit year passes: 0013 fails, 9912 passes.
    if (AAMM.size() != 4 || !StrIsNumber(AAMM))
        return false;
    const int mes = AAMM.mid(2, 2).toInt();
    return mes >= 1 && mes <= 12;
}

bool ValidarMunicipio(int Municipio)
{
    // 9999999 is accepted before any other check.
    if (Municipio == 9999999)
        return true;
    const QString codigo = QString::number(Municipio);
    // When the first six digits start a listed code, only the exact listed code passes. So 2201919
    // passes, while 2201910 fails without reaching the digit check.
    if (NAO_VALIDAR.contains(QLatin1Char('|') + codigo.left(6)))
        return NAO_VALIDAR.contains(QLatin1Char('|') + codigo + QLatin1Char('|'));
    if (codigo.size() != 7 || !StrIsNumber(codigo))
        return false;
    if (!ValidarCodigoUF(codigo.left(2).toInt()))
        return false;
    if (codigo.mid(2, 4) == QLatin1String("0000"))
        return false;
    // The seventh weight is 0, so the check digit adds nothing to the sum, and a two-digit product
    // counts as the sum of its digits. For 3550308 the products are 3, 10, 5, 0, 3, 0, 0; the 10
    // counts as 1, so the sum is 12. That leaves remainder 2 and digit 8, which matches the last
    // digit.
    static const QString pesos = QStringLiteral("1212120");
    int soma = 0;
    for (int i = 0; i < 7; ++i) {
        const int produto = Digit(codigo[i]) * Digit(pesos[i]);
        soma += produto < 10 ? produto : produto / 10 + produto % 10;
    }
    const int resto = soma % 10;
    const int digito = resto == 0 ? 0 : 10 - resto;
    return digito == Digit(codigo[6]);
}

QString ObterNomeMunicipio(const QString& AxUF, int AcMun, const QString& APathArqMun)
{
    const QString codigo = QString::number(AcMun);
    for (const QString& linha : LinhasMunicipios(ArquivoMunicipios(AxUF, APathArqMun))) {
        // Columns 0 to 6 hold the code, column 7 the separator, and the rest the name. A matching
        // line with an empty name is passed over and the search goes on.
        if (linha.left(7).trimmed() == codigo) {
            const QString nome = linha.mid(8).trimmed();
            if (!nome.isEmpty())
                return nome;
        }
    }
    return QString();
}

int ObterCodigoMunicipio(const QString& AxMun, const QString& AxUF, const QString& APathArqMun)
{
    const QString procurado = NomeComparavel(AxMun);
    // An empty or blank name returns 0 without reading the file.
    if (procurado.isEmpty())
        return 0;
    for (const QString& linha : LinhasMunicipios(ArquivoMunicipios(AxUF, APathArqMun))) {
        // The first line whose name matches wins, and its code column must parse or EConvertError
        // is raised.
        if (linha.size() > 8 && NomeComparavel(linha.mid(8)) == procurado) {
            const QString codigo = linha.left(7).trimmed();
            bool ok = false;
            const int valor = codigo.toInt(&ok);
            if (!ok)
                throw EConvertError(QStringLiteral("'%1' não é um número inteiro válido").arg(codigo));
            return valor;
        }
    }
    return 0;
}

}  // namespace fiscal
