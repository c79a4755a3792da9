// Each event and registration an event file keeps.
#include "app/arquivo_da_loja.h"

#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/ret_evento_nfe.h"

#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <deque>

namespace fiscal::app {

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

// A document of the text: where it starts and ends, and its event and registration elements.
struct Documento {
    qsizetype inicio;
    qsizetype fim;
    int elementos;
};

// The documents of a text, one after another, each from its start to its root's end tag. False
// when one is cut short or not well formed (those before it are kept). One reader goes over the
// text once: restarted where each document starts, it is given the text in blocks that grow with
// the document, so a document costs its own size however much text follows it.
bool DocumentosXml(const QString& texto, std::vector<Documento>& documentos)
{
    static const QRegularExpression elemento(QStringLiteral("<[^!?]"));
    const qsizetype n = texto.size();
    QXmlStreamReader xml;
    qsizetype pos = 0;
    for (;;) {
        while (pos < n && (texto[pos].isSpace() || texto[pos] == QChar(0xFEFF)))
            ++pos;
        if (pos >= n)
            return true;
        xml.clear();
        qsizetype dado = pos;  // the text up to here was given to the reader
        qsizetype bloco = 64;
        const auto dar = [&] {
            // up to the block's last ">", else the first after it: the reader misses a "]]>" in
            // text split between two blocks
            qsizetype ate = std::min(n, dado + bloco);
            if (ate < n) {
                if (const qsizetype gt = QStringView(texto).mid(dado, ate - dado).lastIndexOf(u'>'); gt >= 0) {
                    ate = dado + gt + 1;
                } else {
                    const qsizetype depois = texto.indexOf(u'>', ate);
                    ate = depois < 0 ? n : depois + 1;
                }
            }
            xml.addData(QStringView(texto).mid(dado, ate - dado).toString());
            dado = ate;
            bloco *= 2;
        };
        dar();
        int nivel = 0;
        int elementos = 0;
        bool raiz = false;
        qsizetype fim = -1;
        while (fim < 0) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                ++nivel;
                raiz = true;
                if (xml.name() == QLatin1String("evento") || xml.name() == QLatin1String("retEvento"))
                    ++elementos;
            } else if (token == QXmlStreamReader::EndElement) {
                if (--nivel == 0)
                    fim = xml.characterOffset();
            } else if (xml.atEnd()) {
                if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || dado >= n)
                    break;
                dar();
            }
        }
        if (fim < 0)  // no element left (comments, instructions), or one cut short
            return !raiz && !elemento.match(texto, pos).hasMatch();
        documentos.push_back({pos, pos + fim, elementos});
        pos += fim;
    }
}

// What pairs a registration with an event.
struct Par {
    QString chave;
    TpcnTpEvento tipo;
    int seq;
    TpcnTipoAmbiente ambiente;
    bool operator==(const Par&) const = default;
};

size_t qHash(const Par& p, size_t semente = 0)
{
    return qHashMulti(semente, p.chave, static_cast<int>(p.tipo), p.seq, static_cast<int>(p.ambiente));
}

// The registration's half of what an event file says of one event, and the event's.
void TomarRegistroDe(const EventoLido& r, EventoLido& e)
{
    e.temRegistro = r.temRegistro;
    e.chaveRegistro = r.chaveRegistro;
    e.ambienteRegistro = r.ambienteRegistro;
    e.tipoRegistro = r.tipoRegistro;
    e.seqRegistro = r.seqRegistro;
    e.cStat = r.cStat;
    e.dhRegEvento = r.dhRegEvento;
    e.nProt = r.nProt;
}

void TomarEventoDe(const EventoLido& e, EventoLido& r)
{
    r.temEvento = true;
    r.chaveEvento = e.chaveEvento;
    r.ambienteEvento = e.ambienteEvento;
    r.tipoEvento = e.tipoEvento;
    r.seqEvento = e.seqEvento;
    r.dhEvento = e.dhEvento;
    r.xJust = e.xJust;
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
        if (!registros.empty())
            TomarRegistroDe(registros.front(), e);
        out.push_back(e);
        return;
    }
    // the events of each key, type, sequence and environment, in the file's order
    QHash<Par, std::deque<size_t>> livres;
    for (size_t i = 0; i < eventos.size(); ++i) {
        const EventoLido& e = eventos[i];
        livres[{e.chaveEvento, e.tipoEvento, e.seqEvento, e.ambienteEvento}].push_back(i);
    }
    std::vector<bool> usados(eventos.size(), false);
    for (EventoLido& r : registros) {
        const auto it = livres.find({r.chaveRegistro, r.tipoRegistro, r.seqRegistro, r.ambienteRegistro});
        if (it != livres.end() && !it->empty()) {
            const size_t i = it->front();
            it->pop_front();
            usados[i] = true;
            TomarEventoDe(eventos[i], r);
        }
        out.push_back(r);
    }
    for (size_t i = 0; i < eventos.size(); ++i)
        if (!usados[i])
            out.push_back(eventos[i]);
}

// The elements Tag the reader takes at level 1 of its text, each in turn: after the first, asked at
// its depth, so each search resumes where the last one ended.
template <class F>
void CadaElemento(TLeitor& leitor, const QString& tag, F&& tomar)
{
    int prof = -1;
    for (int n = 1;; ++n) {
        const QString e = leitor.rElemento(1, tag, n, prof);
        if (e.isEmpty())
            return;
        if (n == 1)
            prof = leitor.rProfundidade(1);
        tomar(e);
    }
}

}  // namespace

EventosDoArquivo LerEventos(const QString& texto)
{
    EventosDoArquivo lido;
    std::vector<Documento> documentos;
    lido.xml = DocumentosXml(texto, documentos);
    int tomados = 0;
    const auto lerParte = [&](TLeitor& l) {
        std::vector<EventoLido> eventos;
        std::vector<EventoLido> registros;
        CadaElemento(l, QStringLiteral("evento"), [&](const QString& e) {
            ++tomados;
            TRetEventoNFe r;
            r.Leitor.Arquivo = e;
            if (!r.LerXml())
                lido.lidos = false;
            EventoLido x;
            TomarEvento(r.InfEvento, x);
            eventos.push_back(x);
        });
        CadaElemento(l, QStringLiteral("retEvento"), [&](const QString& e) {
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
        });
        Parear(eventos, registros, lido.eventos);
    };
    for (const Documento& d : documentos) {
        lido.elementos += d.elementos;
        const QStringView vista = QStringView(texto).mid(d.inicio, d.fim - d.inicio);
        // the reader takes an element by its name as written: without those tags it takes none
        if (!vista.contains(u"<evento") && !vista.contains(u"<retEvento"))
            continue;
        TLeitor leitor;
        leitor.Arquivo = vista.toString();
        bool processados = false;
        CadaElemento(leitor, QStringLiteral("procEventoNFe"), [&](const QString& p) {
            processados = true;
            TLeitor l;
            l.Arquivo = p;
            lerParte(l);
        });
        if (!processados)
            lerParte(leitor);
    }
    if (tomados != lido.elementos)
        lido.lidos = false;
    return lido;
}

}  // namespace fiscal::app
