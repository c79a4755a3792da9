#include "app/destinatarios.h"

#include "platform/core/exception.h"

#include <QStringList>

namespace fiscal::app {

namespace {

bool Separador(QChar c) { return c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('|'); }

bool Branco(QChar c) { return c.isSpace() || c.unicode() < 0x20; }

// RFC 5322 atext; letters beyond ASCII pass (the server judges them).
bool Atext(QChar c)
{
    if (c.unicode() >= 0x80)
        return !c.isSpace();
    return c.isLetterOrNumber() || QStringLiteral("!#$%&'*+/=?^_`{|}~-").contains(c);
}

bool DotAtom(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (const QString& parte : s.split(QLatin1Char('.'))) {
        if (parte.isEmpty())
            return false;
        for (const QChar c : parte)
            if (!Atext(c))
                return false;
    }
    return true;
}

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

// Why `s` is no local@domain; empty when it is one.
QString PorQueNaoEEndereco(const QString& s)
{
    if (s.isEmpty())
        return QStringLiteral("o endereço está vazio");
    qsizetype arroba = -1;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('"')) {
            const qsizetype fim = FimDasAspas(s, i);
            if (fim < 0)
                return QStringLiteral("as aspas não se fecham");
            i = fim;
        } else if (s[i] == QLatin1Char('@')) {
            arroba = i;
        }
    }
    if (arroba < 0)
        return QStringLiteral("falta o @ e o domínio");
    const QString local = s.left(arroba);
    const QString dominio = s.mid(arroba + 1);
    const bool localCitado = local.size() >= 2 && local.front() == QLatin1Char('"') &&
                             FimDasAspas(local, 0) == local.size() - 1;
    if (!localCitado && !DotAtom(local))
        return local.isEmpty() ? QStringLiteral("falta o nome antes do @")
                               : QStringLiteral("o nome antes do @ tem caracteres que um endereço não leva");
    const bool literal = dominio.startsWith(QLatin1Char('[')) && dominio.endsWith(QLatin1Char(']')) &&
                         dominio.size() > 2 && !dominio.mid(1, dominio.size() - 2).contains(QLatin1Char('['));
    if (!literal && !DotAtom(dominio))
        return dominio.isEmpty() ? QStringLiteral("falta o domínio depois do @")
                                 : QStringLiteral("o domínio depois do @ não é um domínio");
    return {};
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

QList<TDestinatario> LerDestinatarios(const QString& chave, const QString& valor)
{
    QList<TDestinatario> out;
    for (const QString& item : Itens(chave, valor)) {
        // "name <local@domain>": the address between the brackets, the name before them.
        qsizetype abre = -1;
        for (qsizetype i = 0; i < item.size() && abre < 0; ++i) {
            if (item[i] == QLatin1Char('"'))
                i = FimDasAspas(item, i);
            else if (item[i] == QLatin1Char('<'))
                abre = i;
        }
        if (abre >= 0) {
            const qsizetype fecha = item.indexOf(QLatin1Char('>'), abre);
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
            out.append({endereco, nome});
            continue;
        }
        if (item.contains(QLatin1Char('>')))
            Recusar(chave, item, QStringLiteral("há um > sem <"));
        // One pair of quotes around a bare address goes, as around any value of sistema.ini.
        if (item.size() >= 2 && item.front() == QLatin1Char('"') && FimDasAspas(item, 0) == item.size() - 1) {
            const QString dentro = SemAspas(item).trimmed();
            if (dentro.isEmpty())
                continue;
            if (PorQueNaoEEndereco(dentro).isEmpty()) {
                out.append({dentro, QString()});
                continue;
            }
        }
        for (const QString& palavra : Palavras(item)) {
            if (palavra == QLatin1String("\"\""))  // an empty quoted piece, as an empty item
                continue;
            if (const QString porque = PorQueNaoEEndereco(palavra); !porque.isEmpty())
                Recusar(chave, palavra, porque);
            out.append({palavra, QString()});
        }
    }
    return out;
}

}  // namespace fiscal::app
