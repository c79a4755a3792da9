/*
 * Turns document numbers, postcodes and phones into display layouts. Most formatters reduce the
 * input to digits (or trim it), left-fill it with zeros to a fixed length through Zeros, then cut
 * 1-based pieces with Trecho and join them with separators. FormatarFone picks a mask by digit
 * count and fills it through FormatarMascaraNumerica. TRORuValidador::Formatar dispatches on its
 * document type to the matching formatter.
 */
#include "fiscal/base/formatting.h"

#include "fiscal/base/ie_rules.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/validador.h"

namespace fiscal {

namespace {

// Characters de to ate (1-based, inclusive); shorter or empty beyond the end.
QString Trecho(const QString& s, int de, int ate) { return s.mid(de - 1, ate - de + 1); }

QString Zeros(const QString& s, int tamanho) { return PadLeft(s, tamanho, QLatin1Char('0')); }

}  // namespace

QString FormatarCPF(const QString& documento)
{
    // Example: "12345678909" gives "123.456.789-09".
    const QString d = Zeros(OnlyNumber(documento), 11);
    return Trecho(d, 1, 3) + QLatin1Char('.') + Trecho(d, 4, 6) + QLatin1Char('.') + Trecho(d, 7, 9) +
           QLatin1Char('-') + Trecho(d, 10, 11);
}

QString FormatarCNPJ(const QString& documento)
{
    const QString d = Zeros(OnlyNumber(documento), 14);
    return Trecho(d, 1, 2) + QLatin1Char('.') + Trecho(d, 3, 5) + QLatin1Char('.') + Trecho(d, 6, 8) +
           QLatin1Char('/') + Trecho(d, 9, 12) + QLatin1Char('-') + Trecho(d, 13, 14);
}

QString FormatarCAEPF(const QString& documento)
{
    // Pads to 14 digits like a CNPJ but groups them 3.3.3/3-2.
    const QString d = Zeros(OnlyNumber(documento), 14);
    return Trecho(d, 1, 3) + QLatin1Char('.') + Trecho(d, 4, 6) + QLatin1Char('.') + Trecho(d, 7, 9) +
           QLatin1Char('/') + Trecho(d, 10, 12) + QLatin1Char('-') + Trecho(d, 13, 14);
}

QString FormatarCNPJouCPF(const QString& documento)
{
    const QString d = OnlyNumber(documento);
    if (d.isEmpty())
        return QString();
    return d.size() == 14 ? FormatarCNPJ(d) : FormatarCPF(d);
}

QString FormatarPlaca(const QString& placa)
{
    const QString p = UpperAscii(placa.trimmed());
    // Takes the first three characters, a dash, then the next four characters.
    return Trecho(p, 1, 3) + QLatin1Char('-') + Trecho(p, 4, 7);
}

QString FormatarCheque(const QString& numero)
{
    // The input is only trimmed, so non-digit characters are kept; "1234567" gives "123456-7".
    const QString d = Zeros(numero.trimmed(), 7);
    return Trecho(d, 1, 6) + QLatin1Char('-') + Trecho(d, 7, 7);
}

QString FormatarPIS(const QString& pis)
{
    const QString d = Zeros(pis.trimmed(), 11);
    return Trecho(d, 1, 2) + QLatin1Char('.') + Trecho(d, 3, 7) + QLatin1Char('.') + Trecho(d, 8, 10) +
           QLatin1Char('.') + Trecho(d, 11, 11);
}

QString FormatarCEP(const QString& cep)
{
    QString d = OnlyNumber(cep);
    if (d.size() < 5)
        d = Zeros(d, 5);
    // Five digits are read as the leading part and filled with zeros on the right; other lengths
    // are filled on the left. Examples: "1234" gives "01234-000", and "123456" gives "00123-456".
    d = d.size() == 5 ? PadRight(d, 8, QLatin1Char('0')) : Zeros(d, 8);
    return Trecho(d, 1, 5) + QLatin1Char('-') + Trecho(d, 6, 8);
}

// Leading zeros of the number are lost, so 1310100 has 7 digits and gives "01310-100".
QString FormatarCEP(int cep) { return FormatarCEP(QString::number(cep)); }

QString FormatarSUFRAMA(const QString& suframa) { return suframa; }

QString FormatarFone(const QString& fone, const QString& dddPadrao)
{
    QString d = OnlyNumber(fone);
    // Recorded before the zeros are removed, so a number that began with 0 can still be told
    // apart.
    const bool comecaComZero = d.startsWith(QLatin1Char('0'));
    d = RemoveZerosEsquerda(d);
    if (d.isEmpty() || d == QLatin1String("0"))
        return QString();
    if (d.size() <= 9 && !dddPadrao.isEmpty())
        d = dddPadrao.left(2) + d;
    if (d.size() > 12)
        d = d.left(2) + RemoveZerosEsquerda(d.mid(2));

    QString mascara;
    switch (d.size()) {
    case 9: mascara = QStringLiteral("*****-****"); break;
    case 10:
        // A number that began with 0 and whose second and third digits are "00" after stripping
        // uses an 11-star mask, so its first star becomes "0": "08001234567" gives
        // "0800-123-4567".
        mascara = comecaComZero && d.mid(1, 2) == QLatin1String("00") ? QStringLiteral("****-***-****")
                                                                         : QStringLiteral("(**)****-****");
        break;
    case 11: mascara = QStringLiteral("(**)*****-****"); break;
    case 12: mascara = QStringLiteral("+**(**)****-****"); break;
    default:
        mascara = d.size() > 12 ? QStringLiteral("+**(**)*****-****") : QStringLiteral("****-****");
        break;
    }
    return FormatarMascaraNumerica(d, mascara);
}

QString FormatarMascaraNumerica(const QString& aNumValue, const QString& mascara)
{
    const QString valor = aNumValue.trimmed();
    // desvio offsets the countdown so the first star from the right reads the value's last
    // character, and each later star takes the next character leftwards. A value longer than the
    // stars loses its leftmost characters. Example: "12345" in "(**)***" gives "(12)345".
    const qsizetype desvio = mascara.size() - valor.size();
    qsizetype contador = mascara.size();
    QString saida(mascara.size(), QLatin1Char(' '));
    for (qsizetype i = mascara.size() - 1; i >= 0; --i) {
        if (mascara[i] == QLatin1Char('*')) {
            const qsizetype idx = contador - desvio;  // 1-based into the value
            saida[i] = idx >= 1 ? valor[idx - 1] : QLatin1Char('0');
            --contador;
        } else {
            saida[i] = mascara[i];
        }
    }
    return saida;
}

QString TRORuValidador::Formatar() const
{
    const QString docto = LimpaDocto(documento_);
    // Works on the cleaned document; types without a layout of their own return it unchanged.
    switch (TipoDocto) {
    case TRORuValTipoDocto::docCPF: return FormatarCPF(docto);
    case TRORuValTipoDocto::docCNPJ: return FormatarCNPJ(docto);
    case TRORuValTipoDocto::docInscEst: return FormatarIE(docto, complemento_);
    case TRORuValTipoDocto::docNumCheque: return FormatarCheque(docto);
    case TRORuValTipoDocto::docPIS: return FormatarPIS(docto);
    case TRORuValTipoDocto::docCEP: return FormatarCEP(docto);
    case TRORuValTipoDocto::docSuframa: return FormatarSUFRAMA(docto);
    case TRORuValTipoDocto::docCAEPF: return FormatarCAEPF(docto);
    case TRORuValTipoDocto::docPlacaMercosul: return FormatarPlaca(docto);
    default: return docto;
    }
}

}  // namespace fiscal
