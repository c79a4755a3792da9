/*
 * Builds an XML document as text in ArquivoFormatoXML, one call per piece, and collects validation
 * alerts on the way. wGrupo writes opening and closing tags; it keeps FTagNivel, the chain of open
 * tags quoted in alerts, and Opcoes.NivelIdentacao for indentation. wCampo formats a value by
 * field kind, checks its size, reports through wAlerta and appends the element; the CNPJ/CPF and
 * NFSe writers are built on it. With Opcoes.SomenteValidar set, the checks and alerts still run
 * but nothing is written. Calls must nest like the tags: each opening wGrupo with Identar needs a
 * closing one, or later lines get the wrong indent.
 */
#include "fiscal/formats/gerador.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/field_checks.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"

#include <cmath>
#include <limits>

namespace fiscal {

namespace {

// Line ending written after each piece when IdentarXML is on, and added at the end of a saved
// file.
const QString kCRLF = QStringLiteral("\r\n");

// Pads on the left up to tamanho and returns longer text unchanged, e.g. ("42", 5) gives "00042".
QString ZerosEsquerda(const QString& s, int tamanho)
{
    return s.size() < tamanho ? QString(tamanho - s.size(), QLatin1Char('0')) + s : s;
}

// -1 marks kinds without decimals; wCampo only calls this for the five decimal kinds.
int CasasDecimais(TpcnTipoCampo tipo)
{
    switch (tipo) {
    case TpcnTipoCampo::tcDe2: return 2;
    case TpcnTipoCampo::tcDe3: return 3;
    case TpcnTipoCampo::tcDe4: return 4;
    case TpcnTipoCampo::tcDe6: return 6;
    case TpcnTipoCampo::tcDe10: return 10;
    default: return -1;
    }
}

// Raises EConvertError when the value is no date-time.
TDateTime DataHoraDe(const FieldValue& valor)
{
    // Text is parsed, so bad text raises here; wCampo does not catch it.
    if (valor.GetKind() == FieldValue::Kind::Text)
        return StringToDateTime(valor.AsString());
    return valor.AsDateTime();
}

// Blank text holds no number: it does not convert, as any other non-numeric text.
bool TextoEmBranco(const FieldValue& valor)
{
    return valor.GetKind() == FieldValue::Kind::Text && Trim(valor.AsString()).isEmpty();
}

// Printable ASCII only: nothing in it is forbidden in XML.
bool SoAsciiVisivel(const QString& s)
{
    // Any control character, tab and newline included, or any non-ASCII one sends the text through
    // RemoverCaracteresProibidosXML.
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

// Text the XML filter gives back unchanged: printable ASCII without the characters it escapes,
// without two blanks in a row and without blanks at the ends.
bool TextoJaFiltrado(const QString& s)
{
    // Empty text returns false and goes through the filter.
    if (s.isEmpty() || s.front() == QLatin1Char(' ') || s.back() == QLatin1Char(' '))
        return false;
    char16_t anterior = 0;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7E || u == '&' || u == '<' || u == '>' || u == '"' || u == '\'' ||
            (u == ' ' && anterior == ' '))
            return false;
        anterior = u;
    }
    return true;
}

// Zero-padded to two or four digits; wider values are not cut, so D2(123) gives "123".
QString D2(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }
QString D4(int v) { return QStringLiteral("%1").arg(v, 4, 10, QLatin1Char('0')); }

}  // namespace

// Parses lista only when it differs from the cached origem. With "|det|prod|", the items are
// "|det" and "|prod". Tags "prod", "det nItem=\"1\"" and "detExport" all match by prefix, but
// "/det" does not.
bool TGerador::ListaDeTags::Contem(const QString& TAG, const QString& lista)
{
    if (lista.isEmpty())
        return false;
    if (lista != origem) {
        // the items as SubStrEmSubStr reads them: the first character is the opening bar, an
        // item without its closing bar is not tested
        origem = lista;
        itens.clear();
        QStringView resto(origem);
        while (!resto.isEmpty()) {
            resto = resto.mid(1);
            const qsizetype fim = resto.indexOf(QLatin1Char('|'));
            if (fim < 0)
                break;
            if (fim > 0)
                itens << QLatin1Char('|') + resto.left(fim).toString();
            resto = resto.mid(fim);
        }
    }
    // "|item" within "|" + TAG
    for (const QString& item : itens)
        if (TAG.startsWith(QStringView(item).mid(1)) || TAG.contains(item))
            return true;
    return false;
}

// Blanks equal to size times level, e.g. 2 × 3 gives 6; a level driven to zero or below gives
// none.
QString TGerador::Identacao() const
{
    const int n = Opcoes.TamanhoIdentacao * Opcoes.NivelIdentacao;
    return n > 0 ? QString(n, QLatin1Char(' ')) : QString();
}

// TAG is the text inside the brackets, attributes included, e.g. `infEvento Id="X"`, or
// "/infEvento" for the closing tag.
void TGerador::wGrupo(const QString& TAG, const QString& ID, bool Identar)
{
    const bool fim = TAG.startsWith(QLatin1Char('/'));

    if (!Opcoes.SomenteValidar) {
        gtNivel(ID);
        // the first attribute of a start tag is a TXT field too
        const qsizetype igual = TAG.indexOf(QLatin1Char('='));
        // Only the first attribute is recorded. For `infEvento Id="X1"`, branco is 9, nome is "Id"
        // and the value is X1. A tag with no blank records nothing.
        if (igual >= 0 && (TAG.mid(igual + 1, 1) == QLatin1String("\"") || TAG.mid(igual + 1, 2) == QLatin1String(" \""))) {
            const qsizetype branco = TAG.indexOf(QLatin1Char(' '));
            const qsizetype igualAttr = TAG.indexOf(QLatin1Char('='), branco + 1);
            const QString nome = TAG.mid(branco + 1, igualAttr - branco - 1);
            const qsizetype abre = TAG.indexOf(QLatin1Char('"'));
            const qsizetype fecha = TAG.indexOf(QLatin1Char('"'), abre + 1);
            // the record carries the characters, not their escapes
            if (branco >= 0 && abre >= 0 && fecha > abre)
                gtCampo(nome, ReverterEscapesXML(TAG.mid(abre + 1, fecha - abre - 1)), ID);
        }
    }

    // Tags in the level-ignore list never enter FTagNivel.
    if (!FListaIgnorarNivel.Contem(TAG, FIgnorarTagNivel)) {
        if (!fim) {
            FTagNivel += QLatin1Char('<');
            FTagNivel += TAG;
            FTagNivel += QLatin1Char('>');
        } else if (TAG.mid(1, 3) == QLatin1String("det")) {
            const qsizetype p = FTagNivel.indexOf(QLatin1String("<det"));
            if (p >= 0)
                FTagNivel.truncate(p);
        } else {
            // Other closings remove the first entry that matches the exact text "<name>", with no
            // attributes.
            const QString abre = QLatin1Char('<') + TAG.mid(1) + QLatin1Char('>');
            const qsizetype p = FTagNivel.indexOf(abre);
            if (p >= 0)
                FTagNivel.remove(p, abre.size());
        }
    }

    // Lowering before the write puts a closing tag at its opening's indent. A tag in the
    // indentation-ignore list lowers the level once more, whether it opens or closes.
    if (Identar && fim)
        --Opcoes.NivelIdentacao;
    if (FListaIgnorarIdentacao.Contem(TAG, FIgnorarTagIdentacao))
        --Opcoes.NivelIdentacao;

    if (!Opcoes.SomenteValidar) {
        if (Opcoes.IdentarXML)
            ArquivoFormatoXML += Identacao();
        ArquivoFormatoXML += QLatin1Char('<');
        ArquivoFormatoXML += TAG;
        ArquivoFormatoXML += QLatin1Char('>');
        if (Opcoes.IdentarXML)
            ArquivoFormatoXML += kCRLF;
    }

    // Raised after the opening tag is written, so only its children get the deeper indent.
    if (Identar && !fim)
        ++Opcoes.NivelIdentacao;
}

// With ocorrencias 1, an empty value still writes an element, and with 0 it writes nothing. Any
// value other than 0 keeps a numeric zero as "0". min and max bound the formatted length.
void TGerador::wCampo(TpcnTipoCampo Tipo, const QString& ID_, const QString& TAG_, int min, int max,
                      int ocorrencias, const FieldValue& valor, const QString& Descricao, bool ParseTextoXML,
                      const QString& Atributo_)
{
    using enum TpcnTipoCampo;
    const QString ID = ID_.trimmed();
    const QString TAG = TAG_.trimmed();
    QString Atributo = Atributo_.trimmed();

    int TamMin = min;
    int TamMax = max;
    QString conteudo;
    bool vazio = false;

    switch (Tipo) {
    case tcStr:
        conteudo = Trim(valor.AsString());
        vazio = conteudo.isEmpty();
        break;
    case tcStrOrig:
        conteudo = valor.AsString();
        vazio = conteudo.isEmpty();
        break;
    // Emptiness is judged before padding. "42" with min 4 gives "0042"; an empty value is padded
    // but recorded and written as empty.
    case tcNumStr:
        conteudo = Trim(valor.AsString());
        vazio = conteudo.isEmpty();
        conteudo = ZerosEsquerda(conteudo, min);
        break;
    case tcEsp:
        conteudo = Trim(valor.AsString());
        // Emptiness is taken from the untrimmed text, so an all-blank value is not empty but
        // raises the invalid alert.
        vazio = valor.AsString().isEmpty();
        if (conteudo.isEmpty() || !ValidarNumeros(conteudo))
            wAlerta(ID, TAG, Descricao, ERR_MSG_INVALIDO);
        break;
    case tcInt: {
        std::int64_t v = 0;
        // Blank text, non-integers and values outside int all become "0", and no alert is raised.
        // "12" with min 3 gives "012".
        if (!TextoEmBranco(valor) && valor.TryAsInt64(v) && v >= std::numeric_limits<int>::min() &&
            v <= std::numeric_limits<int>::max()) {
            conteudo = ZerosEsquerda(QString::number(v), min);
        } else {
            v = 0;
            conteudo = QStringLiteral("0");
        }
        vazio = v == 0 && ocorrencias == 0;
        break;
    }
    case tcDe2:
    case tcDe3:
    case tcDe4:
    case tcDe6:
    case tcDe10: {
        const int n = CasasDecimais(Tipo);
        // The separator takes one character, so both bounds grow by one unless decimals are
        // suppressed.
        if (!Opcoes.SuprimirDecimais) {
            ++TamMin;
            ++TamMax;
        }
        double v = 0;
        if (!TextoEmBranco(valor) && valor.TryAsFloat(v)) {
            conteudo = FloatToString(v, Opcoes.DecimalChar, FloatMask(n, false));
        } else {
            v = 0;
            // Unconvertible values become "0.00", whatever the number of decimals.
            conteudo = QStringLiteral("0.00");
        }
        // digits beyond the decimals (only an exponent form has them)
        const qsizetype p = conteudo.indexOf(Opcoes.DecimalChar) + 1;  // 1-based, 0 when absent
        bool ok = false;
        const int alem = conteudo.mid(p + n, 10).toInt(&ok);
        if (ok && alem > 0)
            wAlerta(ID, TAG, Descricao, ERR_MSG_MAXIMO_DECIMAIS + QString::number(n));
        // Whole values lose their decimals only under SuprimirDecimais, e.g. 15.0 gives "15" but
        // 15.5 keeps its decimals. The 9.2e18 bound keeps the cast within qint64.
        if (Opcoes.SuprimirDecimais && std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18)
            conteudo = QString::number(static_cast<qint64>(v));
        conteudo = ZerosEsquerda(conteudo, TamMin);
        vazio = v == 0 && ocorrencias == 0;
        break;
    }
    case tcDat:
    case tcDatCFe:
    case tcDatVcto:
    case tcDatHor: {
        int a, m, d, h, n, s, ms;
        // The formats are yyyy-mm-dd, yyyymmdd, dd/mm/yyyy, or yyyy-mm-ddThh:nn:ss with no offset.
        // Emptiness looks at the date alone, never the time.
        DecodeDateTime(DataHoraDe(valor), a, m, d, h, n, s, ms);
        if (Tipo == tcDat)
            conteudo = D4(a) + QLatin1Char('-') + D2(m) + QLatin1Char('-') + D2(d);
        else if (Tipo == tcDatCFe)
            conteudo = D4(a) + D2(m) + D2(d);
        else if (Tipo == tcDatVcto)
            conteudo = D2(d) + QLatin1Char('/') + D2(m) + QLatin1Char('/') + D4(a);
        else
            conteudo = D4(a) + QLatin1Char('-') + D2(m) + QLatin1Char('-') + D2(d) + QLatin1Char('T') + D2(h) +
                       QLatin1Char(':') + D2(n) + QLatin1Char(':') + D2(s);
        vazio = IsEmptyDate(a, m, d);
        break;
    }
    case tcHor:
    case tcHorCFe: {
        int h, n, s, ms;
        DecodeTime(DataHoraDe(valor), h, n, s, ms);
        conteudo = Tipo == tcHor ? D2(h) + QLatin1Char(':') + D2(n) + QLatin1Char(':') + D2(s) : D2(h) + D2(n) + D2(s);
        // Midnight counts as empty.
        vazio = h == 0 && n == 0 && s == 0;
        break;
    }
    case tcBoolStr: {
        // An unconvertible value is written as "false"; this kind is never empty, so it is always
        // written.
        bool b = false;
        try {
            b = valor.AsBoolean();
        } catch (const EConvertError&) {
            b = false;
        }
        conteudo = b ? QStringLiteral("true") : QStringLiteral("false");
        break;
    }
    case tcDatHorCFe:
        break;  // no formatting for this kind: always written with empty content
    }

    // size checks, on the formatted content before filtering
    const qsizetype tamanho = conteudo.size();
    QString alerta;
    // Empty alerts only for required fields with a minimum; "too short" only for non-empty
    // content. "Too long" replaces any earlier alert. "AB" with min 3 gives the short alert plus "
    // [AB]".
    if (ocorrencias == 1 && vazio && TamMin > 0)
        alerta = ERR_MSG_VAZIO;
    if (tamanho < TamMin && alerta.isEmpty() && tamanho >= 1)
        alerta = ERR_MSG_MENOR;
    if (tamanho > TamMax)
        alerta = ERR_MSG_MAIOR;
    if (!alerta.isEmpty() && !alerta.contains(ERR_MSG_VAZIO) && !vazio)
        alerta += QStringLiteral(" [") + valor.AsString() + QLatin1Char(']');
    // wAlerta drops blank text, so the call needs no guard.
    wAlerta(ID, TAG, Descricao, alerta);

    if (Opcoes.SomenteValidar)
        return;

    // Empty values are recorded as empty text, not as their padded or "0" form.
    gtCampo(TAG, vazio ? QString() : conteudo, ID, Descricao);

    if (!Atributo.isEmpty())
        Atributo.prepend(QLatin1Char(' '));

    // the element goes straight onto the text, piece by piece
    QString& xml = ArquivoFormatoXML;
    // A required empty field is written as "<TAG/>" or "<TAG></TAG>", depending on
    // TagVaziaNoFormatoResumido.
    if (ocorrencias == 1 && vazio) {
        if (Opcoes.IdentarXML)
            xml += Identacao();
        xml += QLatin1Char('<');
        xml += TAG;
        xml += Atributo;
        if (Opcoes.TagVaziaNoFormatoResumido) {
            xml += QLatin1String("/>");
        } else {
            xml += QLatin1String("></");
            xml += TAG;
            xml += QLatin1Char('>');
        }
    } else if (!vazio) {
        // Taken before filtering, so text the filter wipes out can be told apart from text that
        // was empty to begin with.
        const bool comConteudo = !conteudo.isEmpty();
        if (ParseTextoXML && !TextoJaFiltrado(conteudo))
            conteudo = FiltrarTextoXML(Opcoes.RetirarEspacos, conteudo, Opcoes.RetirarAcentos, true, QStringLiteral(";"));
        qsizetype removidos = 0;
        // Any removal gives one alert, however many characters went.
        if (!SoAsciiVisivel(conteudo))
            conteudo = RemoverCaracteresProibidosXML(conteudo, &removidos);
        if (removidos > 0)
            wAlerta(ID, TAG, Descricao, ERR_MSG_CARACTER_PROIBIDO);
        // nothing left once filtered (odd blanks, lone accents): as empty, never an empty element
        if (comConteudo && conteudo.isEmpty()) {
            if (ocorrencias == 1 && TamMin > 0)
                wAlerta(ID, TAG, Descricao, ERR_MSG_VAZIO);
            // Optional fields are dropped. A required one goes on and is written with nothing
            // between its tags.
            if (ocorrencias != 1)
                return;
        }
        if (Opcoes.IdentarXML)
            xml += Identacao();
        xml += QLatin1Char('<');
        xml += TAG;
        xml += Atributo;
        xml += QLatin1Char('>');
        xml += conteudo;
        xml += QLatin1String("</");
        xml += TAG;
        xml += QLatin1Char('>');
    } else {
        // Empty and not required: nothing is written, not even the line ending.
        return;
    }
    if (Opcoes.IdentarXML)
        xml += kCRLF;
}

// Only digits count. One to 11 digits go out as CPF; none, or more than 11, go out as CNPJ. With
// PreencheZeros, "1234567" becomes "00001234567".
void TGerador::wCampoCNPJCPF(const QString& ID1, const QString& ID2, const QString& CNPJCPF, bool obrigatorio,
                             bool PreencheZeros)
{
    QString digitos = OnlyNumber(CNPJCPF.trimmed());
    qsizetype tamanho = digitos.size();
    const int ocorrencia = obrigatorio ? 1 : 0;

    if (tamanho > 0 && tamanho <= 11) {
        if (PreencheZeros && tamanho != 11) {
            digitos = ZerosEsquerda(digitos, 11);
            tamanho = 11;
        }
        wCampo(TpcnTipoCampo::tcStr, ID2, QStringLiteral("CPF"), 0, 11, ocorrencia, digitos);
        if (!checks::ValidarCPF(digitos))
            wAlerta(ID2, QStringLiteral("CPF"), QStringLiteral("CPF"), ERR_MSG_INVALIDO);
    } else {
        // An empty optional value is not padded, so nothing is written for it.
        if (PreencheZeros && (obrigatorio || tamanho > 0) && tamanho != 14) {
            digitos = ZerosEsquerda(digitos, 14);
            tamanho = 14;
        }
        wCampo(TpcnTipoCampo::tcStr, ID1, QStringLiteral("CNPJ"), 0, 14, ocorrencia, digitos);
        if (tamanho > 0 && !checks::ValidarCNPJ(digitos))
            wAlerta(ID1, QStringLiteral("CNPJ"), QStringLiteral("CNPJ"), ERR_MSG_INVALIDO);
    }

    // A length left at anything but 0, 11 or 14 adds a combined alert. With 12 unpadded digits,
    // for example, CNPJ is written, its check alert fires and this alert is added too.
    if (tamanho != 0 && tamanho != 11 && tamanho != 14)
        wAlerta(ID1 + QLatin1Char('-') + ID2, QStringLiteral("CNPJ-CPF"), QStringLiteral("CNPJ/CPF"), ERR_MSG_INVALIDO);
}

void TGerador::wCampoCNPJ(const QString& ID, const QString& CNPJ, int cPais, bool obrigatorio)
{
    // Only cPais 1058 writes the digits, checked for exactly 14. Any other value writes a required
    // CNPJ element with no text.
    if (cPais == 1058) {
        const QString digitos = OnlyNumber(CNPJ.trimmed());
        wCampo(TpcnTipoCampo::tcEsp, ID, QStringLiteral("CNPJ"), 14, 14, obrigatorio ? 1 : 0, digitos,
               QStringLiteral("CNPJ(MF)"));
        if (!checks::ValidarCNPJ(digitos))
            wAlerta(ID, QStringLiteral("CNPJ"), QStringLiteral("CNPJ(MF)"), ERR_MSG_INVALIDO);
    } else {
        wCampo(TpcnTipoCampo::tcStr, ID, QStringLiteral("CNPJ"), 0, 0, 1, QString());
    }
}

void TGerador::wCampoCPF(const QString& ID, const QString& CPF, int cPais, bool obrigatorio)
{
    // As in wCampoCNPJ, but with exactly 11 digits for cPais 1058.
    if (cPais == 1058) {
        const QString digitos = OnlyNumber(CPF.trimmed());
        wCampo(TpcnTipoCampo::tcEsp, ID, QStringLiteral("CPF"), 11, 11, obrigatorio ? 1 : 0, digitos,
               QStringLiteral("CPF"));
        if (!checks::ValidarCPF(digitos))
            wAlerta(ID, QStringLiteral("CPF"), QStringLiteral("CPF"), ERR_MSG_INVALIDO);
    } else {
        wCampo(TpcnTipoCampo::tcStr, ID, QStringLiteral("CPF"), 0, 0, 1, QString());
    }
}

void TGerador::wAlerta(const QString& ID, const QString& TAG, const QString& Descricao, const QString& Alerta)
{
    if (Alerta.trimmed().isEmpty())
        return;
    // Placeholders are replaced in this order. FormatoAlerta "%TAG%: %MSG%" with TAG CNPJ gives
    // "CNPJ: " and then the message.
    QString linha = Opcoes.FormatoAlerta;
    linha.replace(QStringLiteral("%TAGNIVEL%"), FTagNivel);
    linha.replace(QStringLiteral("%TAG%"), TAG);
    linha.replace(QStringLiteral("%ID%"), ID);
    linha.replace(QStringLiteral("%MSG%"), Alerta);
    linha.replace(QStringLiteral("%DESCRICAO%"), Descricao.trimmed());
    ListaDeAlertas << linha;
}

void TGerador::wCampoNFSe(TpcnTipoCampo Tipo, const QString& ID, const QString& TAG, int min, int max,
                          int ocorrencias, const FieldValue& valor, const QString& Descricao, bool ParseTextoXML,
                          const QString& Atributo)
{
    wCampo(Tipo, ID, FPrefixo + TAG, min, max, ocorrencias, valor, Descricao, ParseTextoXML, Atributo);
}

void TGerador::wGrupoNFSe(const QString& TAG, const QString& ID, bool Identar)
{
    // On a closing tag the prefix goes after the slash: "/Rps" becomes "/" + FPrefixo + "Rps".
    if (TAG.startsWith(QLatin1Char('/')))
        wGrupo(QLatin1Char('/') + FPrefixo + TAG.mid(1), ID, Identar);
    else
        wGrupo(FPrefixo + TAG, ID, Identar);
}

bool TGerador::SalvarArquivo(const QString& CaminhoArquivo, TpcnFormatoGravacao FormatoGravacao)
{
    const QString& texto = FormatoGravacao == TpcnFormatoGravacao::fgXML ? ArquivoFormatoXML : ArquivoFormatoTXT;
    // Writes the chosen text plus a final CRLF as UTF-8; every return gives true.
    WriteFileAtomic(CaminhoArquivo, (texto + kCRLF).toUtf8());
    return true;
}

// wCampo treats this single date as "no date".
bool TGerador::IsEmptyDate(int year, int month, int day) { return year == 1899 && month == 12 && day == 30; }

}  // namespace fiscal
