#include "app/arquivo_da_loja.h"

#include "fiscal/base/access_key.h"
#include "fiscal/base/nfe_services.h"
#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/ret_evento_nfe.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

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

namespace {

void TomarEvento(const TInfEvento& inf, EventoLido& e)
{
    e.temEvento = !inf.chNFe.isEmpty();
    e.chaveEvento = inf.chNFe;
    e.ambienteEvento = inf.tpAmb;
    e.tipoEvento = inf.tpEvento;
    e.seqEvento = inf.nSeqEvento;
    e.dhEvento = inf.dhEvento;
    e.xJust = inf.detEvento.xJust;
}

void TomarRegistro(const TRetInfEvento& r, EventoLido& e)
{
    e.temRegistro = r.cStat != 0;
    e.chaveRegistro = r.chNFe;
    e.ambienteRegistro = r.tpAmb;
    e.tipoRegistro = r.tpEvento;
    e.seqRegistro = r.nSeqEvento;
    e.cStat = r.cStat;
    e.dhRegEvento = r.dhRegEvento;
    e.nProt = r.nProt;
}

// The documents of a text, one after another, each from its start to its root's end tag. False
// when one is cut short or not well formed (those before it are kept).
bool DocumentosXml(const QString& texto, QStringList& documentos)
{
    static const QRegularExpression elemento(QStringLiteral("<[^!?]"));
    qsizetype pos = 0;
    for (;;) {
        while (pos < texto.size() && (texto[pos].isSpace() || texto[pos] == QChar(0xFEFF)))
            ++pos;
        if (pos >= texto.size())
            return true;
        const QString resto = texto.mid(pos);
        QXmlStreamReader xml(resto);
        int nivel = 0;
        bool raiz = false;
        qsizetype fim = -1;
        while (!xml.atEnd() && fim < 0) {
            switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                ++nivel;
                raiz = true;
                break;
            case QXmlStreamReader::EndElement:
                if (--nivel == 0)
                    fim = xml.characterOffset();
                break;
            default:
                break;
            }
        }
        if (fim < 0)  // no element left (comments, instructions), or one cut short
            return !raiz && !resto.contains(elemento);
        documentos << resto.left(fim);
        pos += fim;
    }
}

// Each registration kept with the event it registers: in a processed event the two go together (and
// may disagree); elsewhere a registration takes the event of its key, type and sequence, when the
// file keeps it.
void Parear(std::vector<EventoLido>& eventos, std::vector<EventoLido>& registros, std::vector<EventoLido>& out)
{
    if (eventos.size() <= 1 && registros.size() <= 1) {
        if (eventos.empty() && registros.empty())
            return;
        EventoLido e = eventos.empty() ? EventoLido{} : eventos.front();
        if (!registros.empty()) {
            const EventoLido& r = registros.front();
            e.temRegistro = r.temRegistro;
            e.chaveRegistro = r.chaveRegistro;
            e.ambienteRegistro = r.ambienteRegistro;
            e.tipoRegistro = r.tipoRegistro;
            e.seqRegistro = r.seqRegistro;
            e.cStat = r.cStat;
            e.dhRegEvento = r.dhRegEvento;
            e.nProt = r.nProt;
        }
        out.push_back(e);
        return;
    }
    std::vector<bool> usados(eventos.size(), false);
    for (EventoLido& r : registros) {
        for (size_t i = 0; i < eventos.size(); ++i) {
            const EventoLido& e = eventos[i];
            if (usados[i] || e.chaveEvento != r.chaveRegistro || e.tipoEvento != r.tipoRegistro ||
                e.seqEvento != r.seqRegistro || e.ambienteEvento != r.ambienteRegistro)
                continue;
            usados[i] = true;
            r.temEvento = true;
            r.chaveEvento = e.chaveEvento;
            r.ambienteEvento = e.ambienteEvento;
            r.tipoEvento = e.tipoEvento;
            r.seqEvento = e.seqEvento;
            r.dhEvento = e.dhEvento;
            r.xJust = e.xJust;
            break;
        }
        out.push_back(r);
    }
    for (size_t i = 0; i < eventos.size(); ++i)
        if (!usados[i])
            out.push_back(eventos[i]);
}

}  // namespace

EventosDoArquivo LerEventos(const QString& texto)
{
    EventosDoArquivo lido;
    QStringList documentos;
    lido.xml = DocumentosXml(texto, documentos);
    int tomados = 0;
    for (const QString& documento : documentos) {
        QXmlStreamReader xml(documento);
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement &&
                (xml.name() == QLatin1String("evento") || xml.name() == QLatin1String("retEvento")))
                ++lido.elementos;
        }
        TLeitor leitor;
        leitor.Arquivo = documento;
        QStringList partes;
        for (int n = 1;; ++n) {
            const QString p = leitor.rElemento(1, QStringLiteral("procEventoNFe"), n);
            if (p.isEmpty())
                break;
            partes << p;
        }
        if (partes.isEmpty())
            partes << documento;
        for (const QString& parte : partes) {
            TLeitor l;
            l.Arquivo = parte;
            std::vector<EventoLido> eventos;
            std::vector<EventoLido> registros;
            for (int n = 1;; ++n) {
                const QString e = l.rElemento(1, QStringLiteral("evento"), n);
                if (e.isEmpty())
                    break;
                ++tomados;
                TRetEventoNFe r;
                r.Leitor.Arquivo = e;
                if (!r.LerXml())
                    lido.lidos = false;
                EventoLido x;
                TomarEvento(r.InfEvento, x);
                eventos.push_back(x);
            }
            for (int n = 1;; ++n) {
                const QString e = l.rElemento(1, QStringLiteral("retEvento"), n);
                if (e.isEmpty())
                    break;
                ++tomados;
                TRetEventoNFe r;
                r.Leitor.Arquivo = e;
                if (!r.LerXml() || r.retEvento.Count() == 0)
                    lido.lidos = false;
                for (int i = 0; i < r.retEvento.Count(); ++i) {
                    EventoLido x;
                    TomarRegistro(r.retEvento.Items(i).RetInfEvento, x);
                    registros.push_back(x);
                }
            }
            Parear(eventos, registros, lido.eventos);
        }
    }
    if (tomados != lido.elementos)
        lido.lidos = false;
    return lido;
}

}  // namespace fiscal::app
