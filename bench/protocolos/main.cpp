// Times the receipt of a batch (TNFeRetRecepcao: the poll, the answer read, each invoice matched to
// its protocol and wrapped as nfeProc, then Clear taking the protocols off again) when the answer
// holds many protocols, most of them for keys outside the batch, for batches of 1 and 50 invoices.
// Each figure stands beside `xmllint --noout` on the same reply bytes, with the ratio: a ratio that
// stays flat as the answer grows is time linear in the answer.
//   bench_protocolos            every case
//   bench_protocolos P N [R]    P protocols for a batch of N invoices
// Each figure is the best of R runs (3 by default).
//
// The fixtures are the repository's, in tests/fixtures.

#include "fiscal/component/collection/nota_fiscal.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/component/ws/ws_recepcao.h"
#include "platform/core/atomic_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace fiscal;

namespace {

QString Compartilhado() { return QStringLiteral(FISCAL_SOURCE_DIR "/tests"); }

// Copy k of a signed model: its own number in nNF and in the key of the Id.
QString Copia(const QString& modelo, int k)
{
    static const QRegularExpression nNF(QStringLiteral("<nNF>\\d+</nNF>"));
    static const QRegularExpression id(QStringLiteral("Id=\"NFe(\\d{25})\\d{9}(\\d{10})\""));
    QString s = modelo;
    s.replace(nNF, QStringLiteral("<nNF>%1</nNF>").arg(k));
    s.replace(id, QStringLiteral("Id=\"NFe\\1%1\\2\"").arg(k, 9, 10, QLatin1Char('0')));
    return s;
}

// An authorisation of the batch's invoice: every field of the layout.
QString Autorizacao(const QString& chave, const QString& digVal, int k)
{
    return QStringLiteral("<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SVRS202612</verAplic><chNFe>") +
           chave +
           QStringLiteral("</chNFe><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto><nProt>1352600%1</nProt><digVal>")
               .arg(k, 8, 10, QLatin1Char('0')) +
           digVal +
           QStringLiteral("</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>");
}

// The protocol of a key outside the batch, as small as the layout allows, so that 66,000 of them
// stay within what a reply may hold.
QString DeOutraChave(const QString& chave)
{
    return QStringLiteral("<protNFe><infProt><chNFe>") + chave + QStringLiteral("</chNFe></infProt></protNFe>");
}

QString ChaveCom(const QString& chave, int nNF)
{
    return chave.left(25) + QStringLiteral("%1").arg(nNF, 9, 10, QLatin1Char('0')) + chave.mid(34);
}

// The receipt answer: P protocols, the batch's spread among them.
QByteArray Resposta(const std::vector<std::pair<QString, QString>>& notas, int p)
{
    const int n = static_cast<int>(notas.size());
    QString protocolos;
    int proxima = 0;
    for (int i = 0; i < p; ++i) {
        // The batch's protocols in the reverse order of the invoices, across the whole answer.
        if (proxima < n && i == (proxima * p) / n + p / (2 * n)) {
            const auto& [chave, digest] = notas[static_cast<std::size_t>(n - 1 - proxima)];
            protocolos += Autorizacao(chave, digest, proxima);
            ++proxima;
        } else {
            protocolos += DeOutraChave(ChaveCom(notas.front().first, 500000 + i));
        }
    }
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><nfeResultMsg "
                           "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRetAutorizacao4\"><retConsReciNFe "
                           "versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
                           "<verAplic>SVRS202612</verAplic><nRec>291000000012345</nRec><cStat>104</cStat>"
                           "<xMotivo>Lote processado</xMotivo><cUF>29</cUF>"
                           "<dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>") +
            protocolos + QStringLiteral("</retConsReciNFe></nfeResultMsg></soap:Body></soap:Envelope>"))
        .toUtf8();
}

// Wall seconds of `argv` run in a process of its own.
double Rodar(const std::vector<std::string>& argv)
{
    const auto inicio = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

void ConfigurarEnderecos(TRORuNFe& comp, const QString& pasta)
{
    QString ini;
    for (const char* secao : {"NFe_BA_H", "NFCe_BA_H"}) {
        ini += QStringLiteral("[%1]\n").arg(QString::fromLatin1(secao));
        for (const char* chave : {"NfeRetAutorizacao_4.00", "NfeRetRecepcao_2.00", "NfeAutorizacao_4.00"})
            ini += QStringLiteral("%1=https://localhost:1/ws\n").arg(QString::fromLatin1(chave));
    }
    const QString arquivo = pasta + QStringLiteral("/servicos.ini");
    WriteFileAtomic(arquivo, ini.toUtf8());
    comp.Configuracoes().Arquivos().SetIniServicos(arquivo);
    comp.Configuracoes().WebServices().LerParams();
    comp.LerParamsIni();
}

// One receipt of P protocols for a batch of N; false when an invoice is left unconfirmed.
bool Caso(const QString& modelo, int p, int n, int vezes)
{
    QTemporaryDir dir;
    TRORuNFe comp;
    auto& c = comp.Configuracoes();
    c.Arquivos().SetPathSchemas(QStringLiteral(FISCAL_SOURCE_DIR "/schemas/PL_009_V4"));
    c.Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    c.Geral().Salvar = false;
    c.WebServices().Salvar = false;
    c.Arquivos().Salvar = false;
    c.WebServices().SetUF(QStringLiteral("BA"));
    c.WebServices().Ambiente = TpcnTipoAmbiente::taHomologacao;
    ConfigurarEnderecos(comp, dir.path());

    // The batch, loaded anew for each run (an authorised invoice turns into its nfeProc form).
    const auto carregar = [&]() {
        comp.NotasFiscais().Clear();
        for (int k = 0; k < n; ++k) {
            if (!comp.NotasFiscais().LoadFromString(Copia(modelo, 200000 + k)))
                return false;
        }
        return true;
    };
    if (!carregar()) {
        std::printf("invoices not loaded\n");
        return false;
    }
    std::vector<std::pair<QString, QString>> notas;
    for (int k = 0; k < n; ++k) {
        const NotaFiscal& nota = comp.NotasFiscais()[k];
        notas.emplace_back(nota.NumID(), nota.NFe().signature.DigestValue);
    }
    const QByteArray resposta = Resposta(notas, p);
    const QString arquivo = dir.filePath(QStringLiteral("resposta.xml"));
    WriteFileAtomic(arquivo, resposta);

    comp.OnTransmit = [&resposta](const QByteArray&, const QString&, const QString&, const QString&,
                                  QByteArray& Resposta, int& http, int&) {
        Resposta = resposta;
        http = 200;
    };

    // The best of `vezes` runs of each, so that a busy machine blurs the figures less.
    double nosso = -1;
    bool resultado = true;
    int confirmadas = n;
    for (int v = 0; v < vezes; ++v) {
        if (v > 0 && !carregar())
            return false;
        TNFeRetRecepcao ret(comp, comp.NotasFiscais());
        ret.SetRecibo(QStringLiteral("291000000012345"));
        QElapsedTimer t;
        t.start();
        bool esta = false;
        try {
            esta = ret.Executar();
        } catch (const std::exception& e) {
            std::printf("%s\n", e.what());
        }
        qint64 ns = t.nsecsElapsed();
        int confirmadasNesta = 0;
        for (int k = 0; k < n; ++k)
            confirmadasNesta += comp.NotasFiscais()[k].Confirmada() ? 1 : 0;
        if (confirmadasNesta != n)
            std::printf("%s\n", qPrintable(ret.Msg.left(600)));
        // The next poll's first step: the protocols leave their invoices.
        t.restart();
        ret.Clear();
        ns += t.nsecsElapsed();
        const double s = static_cast<double>(ns) / 1e9;
        nosso = nosso < 0 ? s : std::min(nosso, s);
        resultado = resultado && esta;
        confirmadas = std::min(confirmadas, confirmadasNesta);
    }

    double xmllint = -1;
    for (int v = 0; v < vezes; ++v) {
        const double s = Rodar({"xmllint", "--noout", arquivo.toStdString()});
        xmllint = xmllint < 0 ? s : std::min(xmllint, s);
    }
    const QString desfecho = resultado && confirmadas == n
                                 ? QStringLiteral("all confirmed")
                                 : QStringLiteral("%1 of %2 confirmed").arg(confirmadas).arg(n);
    std::printf("%9d %8d %7.2f | %9.3f | %9.3f | %7.2f | %s\n", p, n, resposta.size() / (1024.0 * 1024.0), nosso,
                xmllint, xmllint > 0 ? nosso / xmllint : 0.0, qPrintable(desfecho));
    std::fflush(stdout);
    return resultado && confirmadas == n;
}

}  // namespace

int main(int argc, char** argv)
{
    QFile arquivo(Compartilhado() + QStringLiteral("/fixtures/xml/nfce_com_qrcode.xml"));
    const QString modelo = arquivo.open(QIODevice::ReadOnly) ? QString::fromUtf8(arquivo.readAll()) : QString();
    if (modelo.isEmpty()) {
        std::printf("fixture not found: %s\n", qPrintable(arquivo.fileName()));
        return 2;
    }
    std::vector<std::pair<int, int>> casos;
    if (argc >= 3)
        casos.emplace_back(std::max(1, std::atoi(argv[1])), std::max(1, std::atoi(argv[2])));
    else
        casos = {{1000, 1}, {10000, 1}, {66000, 1}, {1000, 50}, {10000, 50}, {66000, 50}};
    std::printf("%9s %8s %7s | %9s | %9s | %7s |\n", "protocols", "invoices", "MB", "receipt s", "xmllint s", "x time");
    const int vezes = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 3;
    bool todos = true;
    for (const auto& [p, n] : casos)
        todos = Caso(modelo, p, n, vezes) && todos;
    return todos ? 0 : 1;
}
