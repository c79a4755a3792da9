#include "fiscal/formats/leitor.h"

#include "fiscal/base/date_time.h"
#include "fiscal/base/text_utils.h"
#include "fiscal/base/utils.h"
#include "fiscal/base/xml_utils.h"
#include "platform/codepage/codepage.h"
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"

namespace fiscal {

namespace {

bool SameData(const QString& a, const QString& b)
{
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

QString TrimRight(QStringView s)
{
    qsizetype n = s.size();
    while (n > 0 && s[n - 1].unicode() <= ' ')
        --n;
    return s.left(n).toString();
}

// Text with every line ended by CR LF, as a string list saves it.
QString LinhasComCRLF(const QString& texto)
{
    QString out;
    out.reserve(texto.size() + texto.size() / 16);
    qsizetype i = 0;
    const qsizetype n = texto.size();
    while (i < n) {
        qsizetype j = i;
        while (j < n && texto[j] != QLatin1Char('\n') && texto[j] != QLatin1Char('\r'))
            ++j;
        out += QStringView(texto).mid(i, j - i);
        out += QLatin1String("\r\n");
        if (j < n && texto[j] == QLatin1Char('\r') && j + 1 < n && texto[j + 1] == QLatin1Char('\n'))
            ++j;
        i = j + 1;
    }
    return out;
}

// The number at 1-based positions [de, ate] of s; raises EConvertError unless all digits.
int Digitos(const QString& s, int de, int ate)
{
    const QString parte = s.mid(de - 1, ate - de + 1);
    if (parte.size() != ate - de + 1 || !StrIsNumber(parte))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(parte));
    return parte.toInt();
}

}  // namespace

TLeitor::TLeitor()
{
    for (int i = 0; i <= MaxNivel; ++i)
        FNivel << QString();
}

bool TLeitor::CarregarArquivo(const QString& CaminhoArquivo)
{
    Arquivo = LinhasComCRLF(DecodeText(ReadFileBytes(CaminhoArquivo)));
    return true;
}

bool TLeitor::CarregarArquivo(QIODevice& Stream)
{
    if (!Stream.isSequential())
        Stream.seek(0);
    Arquivo = DecodeText(Stream.readAll());
    return true;
}

QString TLeitor::rExtrai(int nivel, const QString& TagInicio, const QString& TagFim, int item)
{
    while (FNivel.size() <= MaxNivel)
        FNivel << QString();
    FNivel[0] = Arquivo;
    Grupo.clear();
    if (nivel < 1 || nivel > MaxNivel)
        return QString();

    const QString inicio = TagInicio.trimmed();
    const QString fim = TagFim.trimmed().isEmpty() ? inicio : TagFim.trimmed();
    const QString fonte = FNivel[nivel - 1];
    const QString fecha = QStringLiteral("</") + fim + QLatin1Char('>');
    const QString fechaPrefixo = QStringLiteral("</") + fim + QLatin1Char(':');

    // Drop item - 1 groups, counted by end tags; resume where the previous call stopped.
    Avanco& avanco = avanco_[nivel];
    int itens = 0;
    qsizetype offset = 0;
    if (SameData(avanco.fonte, fonte) && avanco.tagFim == fim && avanco.itens <= item - 1) {
        itens = avanco.itens;
        offset = avanco.offset;
    }
    for (; itens < item - 1; ++itens) {
        const qsizetype p = fonte.indexOf(fecha, offset);
        offset = p >= 0 ? p + fecha.size() : offset + fim.size() + 3;
        if (offset > fonte.size())
            offset = fonte.size();
    }
    avanco = {fonte, fim, itens, offset};

    const QStringView texto = QStringView(fonte).mid(offset);
    qsizetype corte;
    qsizetype j = texto.indexOf(fecha);
    if (j < 0)
        j = texto.indexOf(fechaPrefixo);
    corte = j >= 0 ? j + fim.size() + 3 : fim.size() + 3;
    const QStringView cortado = texto.left(corte);

    qsizetype i = cortado.indexOf(QString(QLatin1Char('<') + inicio + QLatin1Char('>')));
    if (i < 0)
        i = cortado.indexOf(QString(QLatin1Char('<') + inicio + QLatin1Char(' ')));
    if (i < 0)
        i = cortado.indexOf(QString(QLatin1Char('<') + inicio + QLatin1Char(':')));
    if (i < 0) {
        // nothing here: no stale group may answer for this level or the ones below it
        for (int n = nivel; n <= MaxNivel; ++n)
            FNivel[n].clear();
        return QString();
    }

    const QString grupo = TrimRight(cortado.mid(i));
    FNivel[nivel] = grupo;
    Grupo = grupo;
    return grupo;
}

const QString& TLeitor::GrupoMaiusculo()
{
    if (!SameData(upperSource_, Grupo)) {
        upperSource_ = Grupo;
        upper_ = UpperAscii(Grupo);
    }
    return upper_;
}

FieldValue TLeitor::rCampo(TpcnTipoCampo Tipo, const QString& TAG, const QString& TAGparada)
{
    const QString tag = UpperAscii(TAG.trimmed());
    const QString& upper = GrupoMaiusculo();
    const QString abre = QLatin1Char('<') + tag + QLatin1Char('>');

    QString conteudo;
    const qsizetype p = tag.isEmpty() ? -1 : upper.indexOf(abre);
    qsizetype q = p;
    const QString parada = UpperAscii(TAGparada.trimmed());
    if (!parada.isEmpty() && p >= 0) {
        const qsizetype s = upper.indexOf(QLatin1Char('<') + parada + QLatin1Char('>'));
        if (s >= 0)
            q = s;
    }
    if (p >= 0 && q >= p) {
        const qsizetype ini = p + abre.size();
        const qsizetype f = upper.indexOf(QStringLiteral("</") + tag + QLatin1Char('>'), ini);
        if (f >= 0)
            conteudo = Grupo.mid(ini, f - ini).trimmed();
    }

    using enum TpcnTipoCampo;
    if (Tipo == tcBoolStr || Tipo == tcStrOrig || Tipo == tcNumStr)
        throw Exception(QStringLiteral("Tag <") + tag + QStringLiteral("> com conteúdo inválido. ") + conteudo);

    if (Tipo == tcStr)
        return ReverterFiltroTextoXML(conteudo);
    if (Tipo == tcEsp)
        return conteudo;
    if (conteudo.isEmpty())
        return 0;

    switch (Tipo) {
    case tcInt: {
        bool ok = false;
        const int v = OnlyNumber(conteudo).toInt(&ok);
        return ok ? v : 0;
    }
    case tcDe2:
    case tcDe3:
    case tcDe4:
    case tcDe6:
    case tcDe10:
        return StringToFloatDef(conteudo, 0);
    case tcDat:
        return EncodeDate(Digitos(conteudo, 1, 4), Digitos(conteudo, 6, 7), Digitos(conteudo, 9, 10));
    case tcDatCFe:
        return EncodeDate(Digitos(conteudo, 1, 4), Digitos(conteudo, 5, 6), Digitos(conteudo, 7, 8));
    case tcDatVcto:
        return EncodeDate(Digitos(conteudo, 7, 10), Digitos(conteudo, 4, 5), Digitos(conteudo, 1, 2));
    case tcDatHor:
        if (conteudo.contains(QLatin1Char('/')))
            return EncodeDateTime(Digitos(conteudo, 7, 10), Digitos(conteudo, 4, 5), Digitos(conteudo, 1, 2),
                                  Digitos(conteudo, 12, 13), Digitos(conteudo, 15, 16), Digitos(conteudo, 18, 19));
        return EncodeDateTime(Digitos(conteudo, 1, 4), Digitos(conteudo, 6, 7), Digitos(conteudo, 9, 10),
                              Digitos(conteudo, 12, 13), Digitos(conteudo, 15, 16), Digitos(conteudo, 18, 19));
    case tcHor:
        return EncodeTime(Digitos(conteudo, 1, 2), Digitos(conteudo, 4, 5), Digitos(conteudo, 7, 8));
    case tcHorCFe:
        return EncodeTime(Digitos(conteudo, 1, 2), Digitos(conteudo, 3, 4), Digitos(conteudo, 5, 6));
    case tcDatHorCFe:
        return EncodeDateTime(Digitos(conteudo, 1, 4), Digitos(conteudo, 5, 6), Digitos(conteudo, 7, 8),
                              Digitos(conteudo, 9, 10), Digitos(conteudo, 11, 12), Digitos(conteudo, 13, 14));
    default:
        return conteudo;
    }
}

QString TLeitor::rCampoCNPJCPF(const QString& TAGparada)
{
    QString r = rCampo(TpcnTipoCampo::tcStr, QStringLiteral("CNPJ"), TAGparada).AsString();
    if (r.trimmed().isEmpty())
        r = rCampo(TpcnTipoCampo::tcStr, QStringLiteral("CPF"), TAGparada).AsString();
    return r;
}

QString TLeitor::rAtributo(const QString& Atributo, const QString& Tag)
{
    if (Atributo.trimmed().isEmpty())
        return QString();

    QString padrao = Atributo;
    qsizetype p;
    if (Atributo.endsWith(QLatin1Char('='))) {
        p = Grupo.indexOf(padrao);
    } else {
        padrao = Atributo + QLatin1Char('=');
        p = Grupo.indexOf(padrao);
        if (p < 0) {
            padrao = Atributo + QLatin1Char(' ');
            p = Grupo.indexOf(padrao);
        }
    }
    if (p < 0)
        return QString();

    const QString tag = Tag.trimmed();
    if (!tag.isEmpty()) {
        const qsizetype t = Grupo.indexOf(tag);
        if (t >= 0 && p < t) {
            p = Grupo.indexOf(padrao, t);
            if (p < 0)
                return QString();
        }
    }

    QStringView resto = QStringView(Grupo).mid(p + padrao.size()).trimmed();
    const qsizetype dupla = resto.indexOf(QLatin1Char('"'));
    const qsizetype simples = resto.indexOf(QLatin1Char('\''));
    if (dupla < 0 && simples < 0)
        return QString();
    const bool usaDupla = dupla >= 0 && (simples < 0 || dupla < simples);
    const QChar aspa = usaDupla ? QLatin1Char('"') : QLatin1Char('\'');
    const qsizetype abre = usaDupla ? dupla : simples;
    const qsizetype fecha = resto.indexOf(aspa, abre + 1);
    if (fecha < 0)
        return QString();
    QStringView valor = resto.mid(abre + 1, fecha - abre - 1);
    while (!valor.isEmpty() && valor.front().unicode() <= ' ')
        valor = valor.mid(1);
    if (valor.isEmpty())
        return QString();
    return ReverterFiltroTextoXML(valor.toString());
}

int TLeitor::PosLast(const QString& SubStr, const QString& S) { return fiscal::PosLast(SubStr, S); }

}  // namespace fiscal
