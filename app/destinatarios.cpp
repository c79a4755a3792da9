#include "app/destinatarios.h"

#include "platform/core/exception.h"
#include "platform/ini/mem_ini_file.h"
#include "platform/mime/mime.h"
#include "platform/smtp/smtp_send.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace fiscal::app {

namespace {

bool Separador(QChar c) { return c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('|'); }

bool Branco(QChar c) { return c.isSpace() || c.unicode() < 0x20; }

// The end of the quoted string opened at `i` (the index of its closing quote), or -1.
qsizetype FimDasAspas(const QString& s, qsizetype i)
{
    for (++i; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\'))
            ++i;
        else if (s[i] == QLatin1Char('"'))
            return i;
    }
    return -1;
}

QString SemAspas(const QString& s)
{
    QString out;
    for (qsizetype i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\') && i + 2 < s.size())
            ++i;
        out += s[i];
    }
    return out;
}

// The code point that begins at i.
char32_t CodePointAt(const QString& s, qsizetype i)
{
    return s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()
               ? QChar::surrogateToUcs4(s[i], s[i + 1])
               : char32_t(s[i].unicode());
}

// The first character of the text that cannot be seen, by its code point and where it is
// ("U+200B, no início"); empty when there is none (SmtpInvisibleAt in an address).
QString Invisivel(const QString& texto, qsizetype i = -2)
{
    if (i == -2) {
        i = -1;
        for (qsizetype j = 0; j < texto.size() && i < 0; ++j)
            if (SmtpInvisible(CodePointAt(texto, j)))
                i = j;
    }
    if (i < 0)
        return QString();
    const QString codigo =
        QStringLiteral("U+%1").arg(QString::number(uint(CodePointAt(texto, i)), 16).toUpper(), 4, QLatin1Char('0'));
    return QStringLiteral("%1, %2").arg(
        codigo, i == 0 ? QStringLiteral("no início") : QStringLiteral("logo depois de \"%1\"").arg(texto.left(i)));
}

// The text without the characters that cannot be seen.
QString SemInvisiveis(const QString& texto)
{
    QString out;
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const char32_t cp = CodePointAt(texto, i);
        const qsizetype n = cp > 0xFFFF ? 2 : 1;
        if (!SmtpInvisible(cp))
            out += texto.mid(i, n);
        i += n - 1;
    }
    return out;
}

[[noreturn]] void Recusar(const QString& chave, const QString& item, const QString& porque)
{
    throw Exception(
        QStringLiteral("O destinatário \"%1\" de %2 em sistema.ini não é um endereço de e-mail (%3): escreva cada "
                       "endereço como nome@dominio.com.br, separados por vírgula ou ponto e vírgula (um nome com "
                       "vírgula vai entre aspas: \"Silva, Contabilidade\" <silva@dominio.com.br>). Nada foi "
                       "enviado.")
            .arg(item, chave, porque));
}

// The first `c` of `s` from `de` on outside quoted strings, or -1.
qsizetype ForaDasAspas(const QString& s, QChar c, qsizetype de = 0)
{
    for (qsizetype i = de; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('"')) {
            i = FimDasAspas(s, i);
            if (i < 0)
                return -1;
        } else if (s[i] == c) {
            return i;
        }
    }
    return -1;
}

// The items of the list, comments dropped; an unbalanced quote, bracket or comment raises.
QStringList Itens(const QString& chave, const QString& valor)
{
    QStringList itens;
    QString atual;
    int comentario = 0;
    bool angulo = false;
    for (qsizetype i = 0; i < valor.size(); ++i) {
        const QChar c = valor[i];
        if (comentario > 0) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('('))
                ++comentario;
            else if (c == QLatin1Char(')') && --comentario == 0)
                atual += QLatin1Char(' ');
            continue;
        }
        if (c == QLatin1Char('"')) {
            const qsizetype fim = FimDasAspas(valor, i);
            if (fim < 0)
                Recusar(chave, (atual + valor.mid(i)).trimmed(), QStringLiteral("as aspas não se fecham"));
            atual += valor.mid(i, fim - i + 1);
            i = fim;
        } else if (c == QLatin1Char('(') && !angulo) {
            comentario = 1;
        } else if (c == QLatin1Char('<')) {
            angulo = true;
            atual += c;
        } else if (c == QLatin1Char('>')) {
            angulo = false;
            atual += c;
        } else if (Separador(c) && !angulo) {
            itens << atual.trimmed();
            atual.clear();
        } else {
            atual += c;
        }
    }
    if (comentario > 0)
        Recusar(chave, atual.trimmed(), QStringLiteral("um parêntese não se fecha"));
    itens << atual.trimmed();
    itens.removeAll(QString());
    return itens;
}

// The blank-separated words of a bare item, quoted strings kept whole.
QStringList Palavras(const QString& item)
{
    QStringList palavras;
    QString atual;
    for (qsizetype i = 0; i < item.size(); ++i) {
        const QChar c = item[i];
        if (c == QLatin1Char('"')) {
            const qsizetype fim = FimDasAspas(item, i);
            atual += item.mid(i, fim - i + 1);
            i = fim;
        } else if (Branco(c)) {
            if (!atual.isEmpty())
                palavras << atual;
            atual.clear();
        } else {
            atual += c;
        }
    }
    if (!atual.isEmpty())
        palavras << atual;
    return palavras;
}

}  // namespace

QString PorQueNaoEEndereco(const QString& s)
{
    if (s.isEmpty())
        return QStringLiteral("o endereço está vazio");
    switch (SmtpAddressCheck(s)) {
    case SmtpAddressFault::None: return QString();
    case SmtpAddressFault::NoAt: return QStringLiteral("falta o @ e o domínio");
    case SmtpAddressFault::EmptyLocal: return QStringLiteral("falta o nome antes do @");
    case SmtpAddressFault::LocalPart:
        return QStringLiteral("o nome antes do @ tem caracteres que um endereço não leva fora de aspas, ou um ponto "
                              "no início, no fim ou repetido");
    case SmtpAddressFault::QuotedString:
        return QStringLiteral("o nome entre aspas antes do @ não se fecha logo antes do @ ou tem caracteres que "
                              "ele não leva");
    case SmtpAddressFault::EmptyDomain: return QStringLiteral("falta o domínio depois do @");
    case SmtpAddressFault::Domain:
        return QStringLiteral("o domínio depois do @ não é um domínio: cada parte, entre pontos, tem só letras, "
                              "números e hífens, sem hífen no início ou no fim");
    case SmtpAddressFault::AddressLiteral:
        return QStringLiteral("o que está entre colchetes depois do @ não é um endereço IP");
    case SmtpAddressFault::Invisible:
        // named by its code point, and where it is: it cannot be seen
        return QStringLiteral("há um caractere que não se vê, %1, como os que ficam ao copiar e colar um "
                              "endereço: apague-o")
            .arg(Invisivel(s, SmtpInvisibleAt(s)));
    case SmtpAddressFault::LocalTooLong:
        return QStringLiteral("o nome antes do @ tem %1 bytes, e o máximo é 64 (uma letra acentuada ocupa 2)")
            .arg(s.left(s.lastIndexOf(QLatin1Char('@'))).toUtf8().size());
    case SmtpAddressFault::TooLong:
        return QStringLiteral("o endereço passa de 254 bytes, o máximo de um endereço de e-mail");
    }
    return QString();
}

void ExigirLinhasLidas(const TMemIniFile& ini)
{
    // The keys each recipients' section reads.
    const struct {
        QString secao;
        QStringList chaves;
    } lidas[] = {{QStringLiteral("Fiscal"), {QStringLiteral("Email"), QStringLiteral("EmailCC")}},
                 {QStringLiteral("Contador"), {QStringLiteral("Email")}}};
    // a key as the settings' reader takes it: ASCII letters in any case
    const auto le = [](const QStringList& chaves, const QString& chave) {
        return std::any_of(chaves.cbegin(), chaves.cend(), [&](const QString& c) { return SameTextAscii(c, chave); });
    };
    const auto recusar = [](const QString& linha, const QString& secao, const QString& porque) {
        throw Exception(QStringLiteral("A linha \"%1\" da seção [%2] de sistema.ini não é lida: %3. Nada foi "
                                       "enviado.")
                            .arg(linha, secao, porque));
    };
    for (const auto& l : lidas) {
        QStringList chaves;
        for (const QString& linha : ini.ReadSectionValues(l.secao)) {
            // a note, as a line beginning with ";" is to the settings' reader
            if (linha.startsWith(QLatin1Char('#')))
                continue;
            const qsizetype igual = linha.indexOf(QLatin1Char('='));
            if (igual < 0) {
                if (SemInvisiveis(linha).trimmed().isEmpty())
                    recusar(linha, l.secao,
                            QStringLiteral("nela nada se vê, e ela tem %1, um caractere que não se vê: apague a "
                                           "linha")
                                .arg(Invisivel(linha).section(QLatin1Char(','), 0, 0)));
                recusar(linha, l.secao,
                        QStringLiteral("ela não tem \"=\" (uma lista de endereços continuada na linha de baixo): "
                                       "escreva os endereços de cada chave numa só linha, separados por vírgula"));
            }
            // as the settings' reader split it: a blank beyond ASCII around it stays part of the key
            const QString chave = linha.left(igual);
            // as pasting leaves it: the key looks right and is another
            if (const QString invisivel = Invisivel(chave); !invisivel.isEmpty())
                recusar(linha, l.secao,
                        QStringLiteral("a chave \"%1\" tem um caractere que não se vê, %2, como os que ficam ao "
                                       "copiar e colar: apague-o")
                            .arg(chave, invisivel));
            if (!le(l.chaves, chave)) {
                const QString so = l.chaves.size() == 1 ? QStringLiteral("só a chave %1").arg(l.chaves.first())
                                                        : QStringLiteral("só as chaves %1").arg(
                                                              l.chaves.join(QStringLiteral(" e ")));
                QString porque = QStringLiteral("a seção [%1] lê %2").arg(l.secao, so);
                for (const auto& outra : lidas)
                    if (outra.secao != l.secao && le(outra.chaves, chave))
                        porque += QStringLiteral(", e %1 é lida só na seção [%2]").arg(chave, outra.secao);
                recusar(linha, l.secao, porque);
            }
            if (chaves.contains(chave, Qt::CaseInsensitive))
                recusar(linha, l.secao,
                        QStringLiteral("%1 já apareceu antes na seção [%2], e vale só a primeira (uma segunda "
                                       "seção [%2] conta como a mesma)")
                            .arg(chave, l.secao));
            chaves << chave;
        }
    }
    // An address key under a section of another name ([Contadores], a name holding a character
    // that cannot be seen) is not read.
    for (const QString& secao : ini.ReadSections()) {
        const auto lida = [&](const auto& l) { return SameTextAscii(l.secao, secao); };
        if (std::any_of(std::begin(lidas), std::end(lidas), lida))
            continue;
        for (const QString& linha : ini.ReadSectionValues(secao)) {
            const qsizetype igual = linha.indexOf(QLatin1Char('='));
            QString chave = SemInvisiveis(linha.left(igual)).toLower();
            chave.remove(QRegularExpression(QStringLiteral("[\\s_.-]")));
            // a key named like one (E_mail_log) whose value holds no address leaves nobody out
            if (igual < 0 || !chave.startsWith(QLatin1String("email")) ||
                !linha.mid(igual + 1).contains(QLatin1Char('@')))
                continue;
            QString porque = QStringLiteral("os endereços são lidos só das seções [Fiscal] e [Contador]");
            if (const QString invisivel = Invisivel(secao); !invisivel.isEmpty())
                porque += QStringLiteral(", e o nome desta tem um caractere que não se vê, %1").arg(invisivel);
            recusar(linha, secao, porque);
        }
    }
}

QList<TDestinatario> LerDestinatarios(const QString& chave, const QString& valor)
{
    QList<TDestinatario> out;
    // One pair of quotes around the whole value goes before it is split, as a Windows INI reader
    // drops it: single quotes, or double quotes when the one that opens closes at the end.
    QString lista = valor.trimmed();
    if (lista.size() >= 2 && lista.front() == QLatin1Char('\'') && lista.back() == QLatin1Char('\''))
        lista = lista.mid(1, lista.size() - 2);
    else if (lista.size() >= 2 && lista.front() == QLatin1Char('"') && FimDasAspas(lista, 0) == lista.size() - 1)
        lista = SemAspas(lista);
    for (const QString& item : Itens(chave, lista)) {
        // "name <local@domain>": the address between the brackets, the name before them.
        const qsizetype abre = ForaDasAspas(item, QLatin1Char('<'));
        if (abre >= 0) {
            const qsizetype fecha = ForaDasAspas(item, QLatin1Char('>'), abre);
            if (fecha < 0)
                Recusar(chave, item, QStringLiteral("o < não se fecha com >"));
            if (!item.mid(fecha + 1).trimmed().isEmpty())
                Recusar(chave, item, QStringLiteral("há texto depois do >"));
            const QString endereco = item.mid(abre + 1, fecha - abre - 1).trimmed();
            if (const QString porque = PorQueNaoEEndereco(endereco); !porque.isEmpty())
                Recusar(chave, item, porque);
            QString nome = item.left(abre).trimmed();
            if (nome.size() >= 2 && nome.front() == QLatin1Char('"') && FimDasAspas(nome, 0) == nome.size() - 1)
                nome = SemAspas(nome);
            nome = nome.simplified();
            nome.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
            out.append({endereco, nome, chave});
            continue;
        }
        if (ForaDasAspas(item, QLatin1Char('>')) >= 0)
            Recusar(chave, item, QStringLiteral("há um > sem <"));
        // One pair of quotes around a bare address goes, as around any value of sistema.ini.
        if (item.size() >= 2 && item.front() == QLatin1Char('"') && FimDasAspas(item, 0) == item.size() - 1) {
            const QString dentro = SemAspas(item).trimmed();
            if (dentro.isEmpty())
                continue;
            if (PorQueNaoEEndereco(dentro).isEmpty()) {
                out.append({dentro, QString(), chave});
                continue;
            }
        }
        for (const QString& palavra : Palavras(item)) {
            if (palavra == QLatin1String("\"\""))  // an empty quoted piece, as an empty item
                continue;
            if (const QString porque = PorQueNaoEEndereco(palavra); !porque.isEmpty())
                Recusar(chave, palavra, porque);
            out.append({palavra, QString(), chave});
        }
    }
    // Each in the form it is checked and sent in, so that its twins are known by it.
    for (TDestinatario& d : out)
        d.endereco = mime::Utf8Address(d.endereco);
    return out;
}

}  // namespace fiscal::app
