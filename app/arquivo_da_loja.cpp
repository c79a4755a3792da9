#include "app/arquivo_da_loja.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/nfe_services.h"

#include <algorithm>
#include <iterator>

namespace fiscal::app {

QString InfProtId(const QByteArray& bytes)
{
    static const QByteArray marca = "infProt Id=";
    const qsizetype p = bytes.indexOf(marca);
    if (p < 0)
        return {};
    return QString::fromUtf8(bytes.mid(p + marca.size() + 1, 17));
}

namespace {

bool Digito(QChar c) { return c >= u'0' && c <= u'9'; }

// The key inside the 52 digits of an event's Id (the event type's code, the key, the sequence):
// empty unless the type is an event of the invoice, the key valid and the sequence from 01.
QString ChaveDoIdDeEvento(QStringView digitos)
{
    bool ok = false;
    const TpcnTpEvento tipo = StrToTpEventoNFe(ok, digitos.first(6).toString());
    if (!ok || tipo == TpcnTpEvento::teNaoMapeado || digitos.last(2).toInt() < 1)
        return {};
    const QString chave = digitos.sliced(6, 44).toString();
    return ValidarChave(chave) ? chave : QString();
}

// Each run of digits of the text, in order.
template <class F>
void CadaNumero(QStringView texto, F&& f)
{
    const qsizetype n = texto.size();
    for (qsizetype i = 0; i < n;) {
        if (!Digito(texto[i])) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && Digito(texto[j]))
            ++j;
        f(texto.sliced(i, j - i));
        i = j;
    }
}

}  // namespace

QStringList ChavesEm(QStringView texto)
{
    QStringList chaves;
    CadaNumero(texto, [&](QStringView numero) {
        QString chave;
        if (numero.size() == 44 && ValidarChave(numero.toString()))
            chave = numero.toString();
        else if (numero.size() == 52)
            chave = ChaveDoIdDeEvento(numero);
        if (!chave.isEmpty() && !chaves.contains(chave))
            chaves.append(chave);
    });
    return chaves;
}

bool TemIdDeEvento(QStringView texto)
{
    bool tem = false;
    CadaNumero(texto, [&](QStringView numero) {
        tem = tem || (numero.size() == 52 && !ChaveDoIdDeEvento(numero).isEmpty());
    });
    return tem;
}

int AmbienteNoTexto(const QString& texto)
{
    static const QString marca = QStringLiteral("<tpAmb>");
    int ambiente = 0;
    for (qsizetype p = texto.indexOf(marca); p >= 0; p = texto.indexOf(marca, p + 1)) {
        const QChar c = p + marca.size() < texto.size() ? texto[p + marca.size()] : QChar();
        const int a = c == u'1' ? 1 : c == u'2' ? 2 : -1;
        if (a < 0 || (ambiente != 0 && a != ambiente))
            return 0;
        ambiente = a;
    }
    return ambiente;
}

namespace {

bool Branco(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Where the text goes on after a document type (or another declaration) whose "<!" ends at p: its
// quoted parts, and the comments and instructions of its internal subset, are passed over whole.
// -1 when the text ends inside it.
qsizetype DepoisDaDeclaracao(QStringView t, qsizetype p)
{
    const qsizetype n = t.size();
    int colchetes = 0;
    while (p < n) {
        const QChar c = t[p];
        const QStringView resto = t.sliced(p);
        qsizetype fim = p;
        if (c == u'"' || c == u'\'') {
            fim = t.indexOf(c, p + 1);
            if (fim >= 0)
                ++fim;
        } else if (colchetes > 0 && resto.startsWith(u"<!--")) {
            fim = t.indexOf(u"-->", p + 4);
            if (fim >= 0)
                fim += 3;
        } else if (colchetes > 0 && resto.startsWith(u"<?")) {
            fim = t.indexOf(u"?>", p + 2);
            if (fim >= 0)
                fim += 2;
        } else if (c == u'[') {
            ++colchetes;
            fim = p + 1;
        } else if (c == u']' && colchetes > 0) {
            --colchetes;
            fim = p + 1;
        } else if (c == u'>' && colchetes == 0) {
            return p + 1;
        } else {
            fim = p + 1;
        }
        if (fim < 0)
            return -1;
        p = fim;
    }
    return -1;
}

// The local names of an invoice's roots.
constexpr QStringView kRaizesDeNota[] = {u"NFe", u"nfeProc", u"procNFe", u"enviNFe"};

}  // namespace

bool PareceNota(QStringView t)
{
    static const QString ns = QStringLiteral("http://www.portalfiscal.inf.br/nfe");
    const qsizetype n = t.size();
    // What stands before the root; a text that ends inside it could still go on to an invoice.
    qsizetype p = 0;
    for (;;) {
        while (p < n && (Branco(t[p]) || t[p] == QChar(0xFEFF)))
            ++p;
        const QStringView resto = t.sliced(p);
        if (resto.startsWith(u"<?")) {
            p = t.indexOf(u"?>", p + 2);
            if (p >= 0)
                p += 2;
        } else if (resto.startsWith(u"<!--")) {
            p = t.indexOf(u"-->", p + 4);
            if (p >= 0)
                p += 3;
        } else if (resto.startsWith(u"<!")) {
            p = DepoisDaDeclaracao(t, p + 2);
        } else {
            break;
        }
        if (p < 0)
            return true;
    }
    if (p >= n)
        return true;
    if (t[p] != u'<')
        return false;

    qsizetype i = p + 1;
    const auto fimDoNome = [&](qsizetype k) { return Branco(t[k]) || t[k] == u'>' || t[k] == u'/' || t[k] == u'='; };
    while (i < n && !fimDoNome(i))
        ++i;
    const QStringView nome = t.sliced(p + 1, i - p - 1);
    const qsizetype doisPontos = nome.indexOf(u':');
    const QStringView local = doisPontos < 0 ? nome : nome.sliced(doisPontos + 1);
    // A name the text ends in counts while it could still become an invoice's root.
    if (i >= n)
        return std::any_of(std::begin(kRaizesDeNota), std::end(kRaizesDeNota),
                           [&](QStringView raiz) { return raiz.startsWith(local); });
    if (std::find(std::begin(kRaizesDeNota), std::end(kRaizesDeNota), local) == std::end(kRaizesDeNota))
        return false;
    const QString declaracao =
        doisPontos < 0 ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + nome.first(doisPontos).toString();

    // The root's attributes, up to the declaration of its prefix.
    for (;;) {
        while (i < n && Branco(t[i]))
            ++i;
        if (i >= n)
            return true;
        if (t[i] == u'>' || t[i] == u'/')
            return false;
        const qsizetype inicio = i;
        while (i < n && !fimDoNome(i))
            ++i;
        const QStringView atributo = t.sliced(inicio, i - inicio);
        while (i < n && Branco(t[i]))
            ++i;
        if (i >= n)
            return true;
        if (t[i] != u'=')
            return false;
        ++i;
        while (i < n && Branco(t[i]))
            ++i;
        if (i >= n)
            return true;
        if (t[i] != u'"' && t[i] != u'\'')
            return false;
        const qsizetype fim = t.indexOf(t[i], i + 1);
        const QStringView valor = t.sliced(i + 1, (fim < 0 ? n : fim) - i - 1);
        if (atributo == declaracao)
            return fim < 0 ? ns.startsWith(valor) : valor == ns;
        if (fim < 0)
            return true;
        i = fim + 1;
    }
}

}  // namespace fiscal::app
