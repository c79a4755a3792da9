// Each event and registration an event file keeps.
#include "app/arquivo_da_loja.h"

#include "fiscal/formats/evento_nfe.h"
#include "fiscal/formats/leitor.h"
#include "fiscal/formats/ret_evento_nfe.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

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
