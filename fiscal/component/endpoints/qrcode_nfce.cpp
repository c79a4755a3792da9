// NFC-e query code, consultation address and the paper-contingency key.
#include "fiscal/base/access_key.h"
#include "fiscal/base/code_tables.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/time_zone.h"
#include "fiscal/component/dfe_component.h"
#include "platform/codepage/codepage.h"

#include <QCryptographicHash>

namespace fiscal {

namespace {

// n / d rounded to the nearest integer; ties away from zero, or to even.
std::int64_t Dividir(std::int64_t n, std::int64_t d, bool tiesToEven)
{
    // Rounds n / d from the truncated quotient and twice the remainder; callers pass d = 100.
    // Example: 250 / 100 gives q 2 and r2 100, a tie. Away from zero it gives 3, ties to even
    // keeps 2, and -250 gives -3 or -2.
    std::int64_t q = n / d;
    const std::int64_t r2 = (n % d) * 2;
    const bool up = tiesToEven ? (r2 > d || (r2 == d && q % 2 != 0)) : r2 >= d;
    const bool down = tiesToEven ? (r2 < -d || (r2 == -d && q % 2 != 0)) : r2 <= -d;
    if (up)
        ++q;
    else if (down)
        --q;
    return q;
}

// The amount with two decimals and "." (no thousands separator).
QString ValorComDuasCasas(Currency valor)
{
    // Dividing Raw() by 100 yields cents here, with halves rounded away from zero. Example: Raw
    // 123456 gives 1235 cents and "12.35". The sign is split off first, so -123456 gives "-12.35".
    const std::int64_t centavos = Dividir(valor.Raw(), 100, false);
    const std::int64_t absoluto = centavos < 0 ? -centavos : centavos;
    return (centavos < 0 ? QStringLiteral("-") : QString()) + QString::number(absoluto / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(absoluto % 100, 2, 10, QLatin1Char('0'));
}

}  // namespace

// XML layouts up to ve310 get veqr000. Later layouts keep veqr200 when it is configured and get
// veqr100 for anything else.
TpcnVersaoQrCode TRORuNFe::AjustarVersaoQRCode(TpcnVersaoQrCode AVersaoQRCode, TpcnVersaoDF AVersaoXML)
{
    if (AVersaoXML <= TpcnVersaoDF::ve310)
        return TpcnVersaoQrCode::veqr000;
    return AVersaoQRCode == TpcnVersaoQrCode::veqr200 ? TpcnVersaoQrCode::veqr200 : TpcnVersaoQrCode::veqr100;
}

// The consultation URL is looked up under the adjusted QR-code version turned into a number, not
// under the invoice layout version; the ok flag from DblToVersaoDF is not checked.
QString TRORuNFe::GetURLConsultaNFCe(int CUF, TpcnTipoAmbiente TipoAmbiente, double Versao)
{
    bool ok = false;
    const TpcnVersaoQrCode v = AjustarVersaoQRCode(Configuracoes().Geral().VersaoQRCode, DblToVersaoDF(ok, Versao));
    return LerURLDeParams(QStringLiteral("NFCe"), CUFtoUF(CUF), TipoAmbiente, QStringLiteral("URL-ConsultaNFCe"),
                          VersaoQrCodeToDbl(v));
}

// Builds the NFC-e QR-code URL from four parts: the base URL for the adjusted QR version, a
// parameter string P, the token T, and an upper-case SHA-1 hex digest of P + T + CSC. The CSC
// enters only the digest and never appears in the returned URL. Version 100 uses named query
// parameters ending in "&cHashQRCode="; version 200 uses "|"-separated fields after "?p=".
QString TRORuNFe::GetURLQRCode(int CUF, TpcnTipoAmbiente TipoAmbiente, const QString& AChaveNFe,
                               const QString& Destinatario, TDateTime DataHoraEmissao, Currency ValorTotalNF,
                               Currency ValorTotalICMS, const QString& DigestValue, double Versao)
{
    const TGeralConfNFe& geral = Configuracoes().Geral();
    const QString K = OnlyNumber(AChaveNFe);
    if (K.size() != 44)
        throw ERORuNFeException(QStringLiteral("Chave de acesso inválida para o QR-Code da NFC-e (44 dígitos): ") +
                                AChaveNFe);
    const QString C = geral.CSC();
    if (C.isEmpty())
        throw ERORuNFeException(
            QStringLiteral("CSC (Código de Segurança do Contribuinte) não informado: QR-Code da NFC-e não gerado"));

    bool ok = false;
    const TpcnVersaoQrCode V = AjustarVersaoQRCode(geral.VersaoQRCode, DblToVersaoDF(ok, Versao));
    const QString base = LerURLDeParams(QStringLiteral("NFCe"), CUFtoUF(CUF), TipoAmbiente,
                                        QStringLiteral("URL-QRCode"), VersaoQrCodeToDbl(V));
    const QString D = Destinatario.trimmed();

    // The emission date-time with its UTC offset, then rendered as hex of its Latin-1 bytes.
    const QString emissao = DateTimeTodh(DataHoraEmissao) + GetUTC(CUFtoUF(CUF), DataHoraEmissao);
    QString H1 = AsciiToHex(emissao.toLatin1());
    QString H2 = AsciiToHex(StringToCp1252(DigestValue));
    // For these three CUF codes both hex strings are switched to lower case; other codes keep the
    // case AsciiToHex returns.
    if (CUF == 35 || CUF == 41 || CUF == 50) {
        H1 = H1.toLower();
        H2 = H2.toLower();
    }

    // An IdCSC that is not a number becomes 0. Version 100 pads the token to six digits; version
    // 200 writes it without padding.
    const qint64 idToken = geral.IdCSC().toLongLong(&ok);
    const QString T = V == TpcnVersaoQrCode::veqr200 ? QString::number(ok ? idToken : 0)
                                                     : Poem_Zeros(ok ? idToken : 0, 6);
    const QString N = ValorComDuasCasas(ValorTotalNF);
    const QString I = ValorComDuasCasas(ValorTotalICMS);
    const QString amb = TpAmbToStr(TipoAmbiente);
    const QChar sep = QLatin1Char('|');

    QString P;
    if (V != TpcnVersaoQrCode::veqr200) {
        P = QStringLiteral("chNFe=") + K + QStringLiteral("&nVersao=100&tpAmb=") + amb;
        if (!D.isEmpty())
            P += QStringLiteral("&cDest=") + D;
        P += QStringLiteral("&dhEmi=") + H1 + QStringLiteral("&vNF=") + N + QStringLiteral("&vICMS=") + I +
             QStringLiteral("&digVal=") + H2 + QStringLiteral("&cIdToken=");
    } else {
        P = K + sep + VersaoQrCodeToStr(V) + sep + amb + sep;
        // When ExtrairTipoEmissaoChaveAcesso gives 9, the emission day, the total value and the
        // digest hex are added before the token.
        if (ExtrairTipoEmissaoChaveAcesso(K) == 9)
            P += QStringLiteral("%1").arg(DayOf(DataHoraEmissao), 2, 10, QLatin1Char('0')) + sep + N + sep + H2 + sep;
    }

    const QByteArray digest =
        QCryptographicHash::hash(StringToCp1252(P + T + C), QCryptographicHash::Sha1).toHex().toUpper();
    const QString hash = QString::fromLatin1(digest);

    if (V != TpcnVersaoQrCode::veqr200)
        return base + (base.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?")) + P + T +
               QStringLiteral("&cHashQRCode=") + hash;
    // A base already holding "?p=" gets nothing added; otherwise "?p=" is appended before the
    // fields.
    return base + (base.contains(QStringLiteral("?p=")) ? QString() : QStringLiteral("?p=")) + P + T + sep + hash;
}

// Computes a modulo-11 check digit over 35 digits, each multiplied by the weight digit at the same
// position. Remainders 0 and 1 give digit 0, and any other remainder r gives 11 - r. Returns false
// with Digito 0 when OnlyNumber(AChave) is not 35 characters long.
bool TRORuNFe::GerarDigito_Contigencia(int& Digito, const QString& AChave)
{
    static const char kPesos[] = "43298765432987654329876543298765432";
    Digito = 0;
    const QString digitos = OnlyNumber(AChave);
    if (digitos.size() != 35)
        return false;
    int soma = 0;
    for (int i = 0; i < 35; ++i)
        soma += digitos.at(i).digitValue() * (kPesos[i] - '0');
    const int resto = soma % 11;
    Digito = resto <= 1 ? 0 : 11 - resto;
    return true;
}

// Builds the contingency key from fixed fields: a two-character prefix, the emission type, the
// recipient document and the total in cents (both through Poem_Zeros at width 14), the ICMS and ST
// flags and the two-digit day. The check digit is appended last.
QString TRORuNFe::GerarChaveContingencia(const TNFe& FNFe)
{
    // A recipient UF of "EX" gives "99" and an all-zero document field. Otherwise the first two
    // digits of the municipality code are used: the recipient's for tnSaida invoices, the issuer's
    // for others.
    const bool exterior = FNFe.Dest.EnderDest.UF == QLatin1String("EX");
    QString chave;
    if (exterior)
        chave = QStringLiteral("99");
    else if (FNFe.Ide.tpNF == TpcnTipoNFe::tnSaida)
        chave = QString::number(FNFe.Dest.EnderDest.cMun).left(2);
    else
        chave = QString::number(FNFe.Emit.EnderEmit.cMun).left(2);

    // Only these four emission types write their own code; every other type writes "0".
    switch (FNFe.Ide.tpEmis) {
    case TpcnTipoEmissao::teContingencia:
    case TpcnTipoEmissao::teFSDA:
    case TpcnTipoEmissao::teSVCAN:
    case TpcnTipoEmissao::teSVCRS:
        chave += TpEmisToStr(FNFe.Ide.tpEmis);
        break;
    default:
        chave += QLatin1Char('0');
    }

    chave += exterior ? QString(14, QLatin1Char('0')) : Poem_Zeros(FNFe.Dest.CNPJCPF, 14);
    // vNF's Raw is divided by 100 with ties to even, so this field counts cents.
    chave += Poem_Zeros(Dividir(FNFe.Total.ICMSTot.vNF.Raw(), 100, true), 14);
    // "1" when the total is non-zero, "2" when it is zero; the ST flag below follows the same
    // rule.
    chave += FNFe.Total.ICMSTot.vICMS.IsZero() ? QLatin1Char('2') : QLatin1Char('1');
    chave += FNFe.Total.ICMSTot.vST.IsZero() ? QLatin1Char('2') : QLatin1Char('1');
    chave += QStringLiteral("%1").arg(DayOf(FNFe.Ide.dEmi), 2, 10, QLatin1Char('0'));

    int digito = 0;
    // If the pieces do not add up to 35 digits, the check digit stays 0 and is still appended.
    GerarDigito_Contigencia(digito, chave);
    return chave + QString::number(digito);
}

}  // namespace fiscal
