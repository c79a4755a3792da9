// bench_eventos [N] [E]: builds the files an event folder may hold (N small elements one after
// another, a point-of-sale log; E processed events one after another; E processed events under
// one root; a batch answer of E registrations; E events and their registrations, in the reverse
// order, under one root), times LerEventos and the event import
// (TEventoNFe::LerXMLFromString) on each, times `xmllint --noout` on the same file wrapped in a
// root, and prints the times and their ratios.

#include "app/arquivo_da_loja.h"
#include "fiscal/base/access_key.h"
#include "fiscal/base/date_time.h"
#include "fiscal/formats/evento_nfe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>

using namespace fiscal;

namespace {

const QString kNs = QStringLiteral("\"http://www.portalfiscal.inf.br/nfe\"");

// Only the invoice number varies between calls, so each event built from it gets its own key.
QString Chave(int numero)
{
    return GerarChaveAcesso(41, EncodeDate(2024, 3, 15), QStringLiteral("11222333000181"), 1, numero, 1, 12345678,
                            65);
}

// A cancellation event for the key, without a namespace, so it can sit under a root that declares
// one.
QString Evento(const QString& chave)
{
    return QStringLiteral(
               "<evento versao=\"1.00\"><infEvento Id=\"ID110111%101\"><cOrgao>41</cOrgao><tpAmb>1</tpAmb>"
               "<CNPJ>11222333000181</CNPJ><chNFe>%1</chNFe><dhEvento>2024-03-15T12:00:00-03:00</dhEvento>"
               "<tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento>"
               "<detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento><nProt>141240000000001</nProt>"
               "<xJust>Cancelamento por erro de digitacao</xJust></detEvento></infEvento></evento>")
        .arg(chave);
}

// The registration answer (cStat 135) for the same key, also without a namespace.
QString Registro(const QString& chave)
{
    return QStringLiteral(
               "<retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><verAplic>PR-v4</verAplic><cOrgao>41</cOrgao>"
               "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chNFe>%1</chNFe><tpEvento>110111</tpEvento>"
               "<nSeqEvento>1</nSeqEvento><dhRegEvento>2024-03-15T12:00:01-03:00</dhRegEvento>"
               "<nProt>141240000000099</nProt></infEvento></retEvento>")
        .arg(chave);
}

// Event and registration are wrapped in procEventoNFe. With `ns` the wrapper declares the
// namespace itself, as each document in a file of documents one after another needs. Without it
// the wrapper relies on an enclosing root.
QString Processado(const QString& chave, bool ns)
{
    return QStringLiteral("<procEventoNFe versao=\"1.00\"") + (ns ? QStringLiteral(" xmlns=") + kNs : QString()) +
           QLatin1Char('>') + Evento(chave) + Registro(chave) + QStringLiteral("</procEventoNFe>");
}

double Segundos(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

struct Caso {
    const char* nome;
    QString texto;
    QString envolvido;  // the same documents inside one root, for xmllint
};

// xmllint reads the enveloped text from a file, because several top-level elements are not one
// well-formed document. LerEventos and the import read the raw text as a folder file would hold
// it.
bool Medir(const Caso& c, const QTemporaryDir& pasta)
{
    const QString caminho = pasta.filePath(QStringLiteral("envolvido.xml"));
    {
        QFile f(caminho);
        const QByteArray bytes = c.envolvido.toUtf8();
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "bench_eventos: cannot write %s\n", qPrintable(caminho));
            return false;
        }
    }
    QElapsedTimer relogio;
    QProcess xmllint;
    xmllint.setProcessChannelMode(QProcess::ForwardedChannels);
    relogio.start();
    // --huge lifts libxml2's default size limits, which the larger cases could otherwise hit.
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--huge"), caminho});
    // A crash or a non-zero exit both count as failure, so a parse error cannot pass as a timing.
    if (!xmllint.waitForFinished(-1) || xmllint.exitStatus() != QProcess::NormalExit || xmllint.exitCode() != 0) {
        std::fprintf(stderr, "bench_eventos: xmllint failed (%d)\n", xmllint.exitCode());
        return false;
    }
    const double tXmllint = Segundos(relogio);

    relogio.restart();
    const app::EventosDoArquivo lido = app::LerEventos(c.texto);
    const double tLer = Segundos(relogio);

    // Each case gets a fresh TEventoNFe, so no case's events carry into the next one's time.
    TEventoNFe eventos;
    relogio.restart();
    eventos.LerXMLFromString(c.texto);
    const double tImportar = Segundos(relogio);

    std::printf("%s: %.0f KB, %d event elements, %zu rows, %s\n", c.nome, c.texto.toUtf8().size() / 1024.0,
                lido.elementos, lido.eventos.size(), lido.Inteiro() ? "whole" : "not whole");
    std::printf("  xmllint --noout:  %8.3f s\n", tXmllint);
    std::printf("  LerEventos:       %8.3f s  ratio %.2f\n", tLer, tLer / tXmllint);
    std::printf("  event import:     %8.3f s  ratio %.2f\n", tImportar, tImportar / tXmllint);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication aplicacao(argc, argv);
    // The defaults are N = 150000 log elements and E = 3000 events.
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 150000;
    const int e = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3000;
    if (n <= 0 || e <= 0) {
        std::fprintf(stderr, "usage: bench_eventos [N] [E]\n");
        return 2;
    }
    QTemporaryDir pasta;
    if (!pasta.isValid()) {
        std::fprintf(stderr, "bench_eventos: no temporary folder\n");
        return 1;
    }
    try {
        QString log;
        // Each "<l>x</l>" is 8 characters, so reserving n × 8 builds the log without reallocating:
        // 1.2 million characters for the default N.
        log.reserve(n * 8);
        for (int i = 0; i < n; ++i)
            log += QStringLiteral("<l>x</l>");

        QString seguidos;
        QString sobUmaRaiz = QStringLiteral("<eventos xmlns=") + kNs + QLatin1Char('>');
        QString pares = QStringLiteral("<lote xmlns=") + kNs + QLatin1Char('>');
        QStringList registros;
        QString lote = QStringLiteral("<retEnvEvento versao=\"1.00\" xmlns=") + kNs +
                       QStringLiteral("><idLote>1</idLote><tpAmb>1</tpAmb><verAplic>PR-v4</verAplic>"
                                      "<cOrgao>41</cOrgao><cStat>128</cStat><xMotivo>Lote processado</xMotivo>");
        // All five texts use the same E keys, numbered from 1000 upward, so the cases differ only
        // in layout.
        for (int i = 0; i < e; ++i) {
            const QString chave = Chave(1000 + i);
            // Each processed event carries its own namespace and ends with a newline, as in a file
            // of documents one after another.
            seguidos += Processado(chave, true) + QLatin1Char('\n');
            sobUmaRaiz += Processado(chave, false);
            lote += Registro(chave);
            // Events go in key order. Their registrations are collected, reversed and appended
            // after them. With E = 3 that is events 1000, 1001, 1002 and then registrations 1002,
            // 1001, 1000, so a reader must pair them by key, not by position.
            pares += Evento(chave);
            registros.append(Registro(chave));
        }
        std::reverse(registros.begin(), registros.end());
        pares += registros.join(QString()) + QStringLiteral("</lote>");
        sobUmaRaiz += QStringLiteral("</eventos>");
        lote += QStringLiteral("</retEnvEvento>");

        // Only the two cases with several top-level elements get wrapped for xmllint. The others
        // already have one root and are passed as they are.
        const auto raiz = [](const QString& s) { return QStringLiteral("<r>") + s + QStringLiteral("</r>"); };
        const Caso casos[] = {
            {"small elements one after another", log, raiz(log)},
            {"processed events one after another", seguidos, raiz(seguidos)},
            {"processed events under one root", sobUmaRaiz, sobUmaRaiz},
            {"a batch answer", lote, lote},
            {"events and their registrations under one root", pares, pares},
        };
        // The bench stops at the first case that cannot be written or that xmllint rejects,
        // returning 1.
        for (const Caso& c : casos)
            if (!Medir(c, pasta))
                return 1;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "bench_eventos: %s\n", ex.what());
        return 1;
    }
    return 0;
}
