// Reads web-service replies far wider than any answer (1, 4 and 8 MB of empty elements, 32,000
// namespace declarations on one tag, 40,000 prefixed attributes), replies as wide as a reply may
// be, and two of the largest answers the services send, each in a process of its own, and prints its time and peak memory per MB of
// reply beside `xmllint --noout` on the same bytes, with the ratio.
//   resposta_bench            runs every reply
//   resposta_bench --ler F    reads the reply in file F once and prints why it is refused, if it is
#include "fiscal/component/ws/ws_resposta.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace fiscal;

namespace {

QString Envelope(const QString& noCorpo, const QString& cabecalho, const QString& resultado)
{
    // The header text goes inside soap:Header. The noCorpo text goes inside the soap:Body start
    // tag, so it must be attributes starting with a space. The two-argument arg fills %1 and %2 in
    // one pass, so a percent sign in either text is not read as a marker.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
                          "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>%1</soap:Header>"
                          "<soap:Body%2><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\">")
               .arg(cabecalho, noCorpo) +
           resultado + QStringLiteral("</nfeResultMsg></soap:Body></soap:Envelope>");
}

// A small status answer put after the filler in the cases built from filler, so each of those
// replies still holds the result element the reader is asked for.
const QString kStatus = QStringLiteral(
    "<retConsStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
    "<verAplic>SP</verAplic><cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo><cUF>35</cUF></retConsStatServ>");

// Each "<a/>" is four ASCII characters and so four UTF-8 bytes; kMega gives 262,144 elements,
// exactly 1 MB.
QString Vazios(qsizetype bytes) { return QStringLiteral("<a/>").repeated(bytes / 4); }

// Each declaration has its own prefix and URI (p0 to p(n-1)), so none repeats. The leading space
// lets the text go straight into a start tag.
QString Declaracoes(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QStringLiteral(" xmlns:p%1=\"urn:ns:%1\"").arg(i);
    return s;
}

QString Prefixados(int n)
{
    // A single declaration of p, then n attributes a0, a1 and so on under that prefix; the names
    // differ, so no attribute is repeated.
    QString s = QStringLiteral(" xmlns:p=\"urn:p\"");
    for (int i = 0; i < n; ++i)
        s += QStringLiteral(" p:a%1=\"v%1\"").arg(i);
    return s;
}

// A receipt of 50 signed protocols, each declaring its namespaces.
QString Recibo()
{
    QString protocolos;
    for (int i = 0; i < 50; ++i) {
        // %1 gives each infProt its Id, which its Reference URI points back to. %2 is i padded to
        // five digits and fills the tail of the key and of nProt. %3 is one 1,600-character run
        // used for both the signature value and the certificate. The chained arg calls fill the
        // lowest marker first.
        protocolos += QStringLiteral(
            "<protNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infProt Id=\"ID%1\"><tpAmb>2</tpAmb>"
            "<verAplic>SP</verAplic><chNFe>35261211222333000181650010000000%2</chNFe>"
            "<dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto><nProt>1352600000%2</nProt>"
            "<digVal>QUJDREVGR0hJSktMTU5PUFFSU1Q=</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>"
            "</infProt><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
            "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#ID%1\"><Transforms><Transform "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/><Transform "
            "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms><DigestMethod "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>QUJDREVGR0hJSktMTU5PUFFSU1Q=</DigestValue>"
            "</Reference></SignedInfo><SignatureValue>%3</SignatureValue><KeyInfo><X509Data><X509Certificate>%3"
            "</X509Certificate></X509Data></KeyInfo></Signature></protNFe>")
                          .arg(i)
                          .arg(i, 5, 10, QLatin1Char('0'))
                          .arg(QStringLiteral("QUJD").repeated(400));
    }
    return QStringLiteral("<retConsReciNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
                          "<verAplic>SP</verAplic><nRec>291000000012345</nRec><cStat>104</cStat>"
                          "<xMotivo>Lote processado</xMotivo><cUF>35</cUF><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto>") +
           protocolos + QStringLiteral("</retConsReciNFe>");
}

// A register answer of 5,000 establishments.
QString Cadastro()
{
    // One establishment record, repeated 5,000 times unchanged after the query header.
    const QString estabelecimento = QStringLiteral(
        "<infCad><IE>110042490114</IE><CNPJ>11222333000181</CNPJ><UF>SP</UF><cSit>1</cSit><indCredNFe>1</indCredNFe>"
        "<indCredCTe>4</indCredCTe><xNome>Empresa Ltda</xNome><xRegApur>NORMAL</xRegApur><CNAE>4711302</CNAE>"
        "<dIniAtiv>2001-01-01</dIniAtiv><ender><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro>"
        "<cMun>3550308</cMun><xMun>Sao Paulo</xMun><CEP>01001000</CEP></ender></infCad>");
    return QStringLiteral("<retConsCad versao=\"2.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infCons>"
                          "<verAplic>SP</verAplic><cStat>111</cStat><xMotivo>Consulta cadastro</xMotivo><UF>SP</UF>"
                          "<CNPJ>11222333000181</CNPJ><dhCons>2026-12-12T18:00:00-03:00</dhCons><cUF>35</cUF>") +
           estabelecimento.repeated(5000) + QStringLiteral("</infCons></retConsCad>");
}

// A register answer whose establishment holds 150,000 prefixed elements under 50 levels that
// declare 1,000 namespaces between them.
QString DeclaracoesEmEscopo()
{
    QString abre;
    QString fecha;
    // Builds 50 nested elements q0 to q49, each declaring 20 prefixes r<level>_<d>, for 1,000
    // declarations in all. The closing tags are prepended, so they come out in reverse: after two
    // levels the text is "</q1></q0>". All 150,000 inner elements use r0_0, declared on the
    // outermost level, beneath all 50 levels.
    for (int nivel = 0; nivel < 50; ++nivel) {
        abre += QStringLiteral("<q%1").arg(nivel);
        for (int d = 0; d < 20; ++d)
            abre += QStringLiteral(" xmlns:r%1_%2=\"urn:r%2\"").arg(nivel).arg(d);
        abre += QLatin1Char('>');
        fecha.prepend(QStringLiteral("</q%1>").arg(nivel));
    }
    return QStringLiteral("<retConsCad versao=\"2.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infCons>"
                          "<cStat>111</cStat><infCad>") +
           abre + QStringLiteral("<r0_0:a/>").repeated(150000) + fecha + QStringLiteral("</infCad></infCons></retConsCad>");
}

// Child mode. It returns 2 when the file cannot be opened. The result element asked for is picked
// by a text search: the receipt if present, then the register answer, otherwise the status answer.
// The text printed, "read" or "refused: " followed by the reason, has no newline because the
// parent prints it as the last column of the row.
int Ler(const char* arquivo)
{
    QFile f(QString::fromLocal8Bit(arquivo));
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    QString motivo;
    const QString texto = DecodificarResposta(f.readAll(), motivo);
    const QString resultado = texto.contains(QStringLiteral("<retConsReciNFe"))
                                  ? QStringLiteral("retConsReciNFe")
                                  : (texto.contains(QStringLiteral("<retConsCad")) ? QStringLiteral("retConsCad")
                                                                                    : QStringLiteral("retConsStatServ"));
    const TRespostaSoap lida = LerRespostaSoap(texto, {QStringLiteral("nfeResultMsg")}, {resultado});
    std::printf("%s", lida.Motivo.isEmpty() ? "read" : qPrintable(QStringLiteral("refused: ") + lida.Motivo));
    return 0;
}

// All fields stay zero when Rodar cannot create its pipe; saida holds whatever the child wrote to
// standard output.
struct Medida {
    double segundos = 0;
    double mb = 0;  // peak resident memory
    std::string saida;
};

// Runs `argv` in a process of its own: its wall time, peak memory and what it printed.
Medida Rodar(const std::vector<std::string>& argv)
{
    int canal[2];
    if (pipe(canal) != 0)
        return {};
    const auto inicio = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only the child's standard output goes to the pipe; its errors still reach the terminal.
        dup2(canal[1], STDOUT_FILENO);
        close(canal[0]);
        close(canal[1]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit, not exit, ends a child whose exec failed without running the copied parent's exit
        // handlers; the parent sees status 127.
        _exit(127);
    }
    // The parent closes its copy of the write end, so read reaches end-of-file when the child
    // exits. Reading everything before wait4 keeps a child with a lot of output from blocking on a
    // full pipe.
    close(canal[1]);
    Medida m;
    char buf[512];
    for (ssize_t n; (n = read(canal[0], buf, sizeof buf)) > 0;)
        m.saida.append(buf, static_cast<std::size_t>(n));
    close(canal[0]);
    int status = 0;
    rusage uso{};
    wait4(pid, &status, 0, &uso);
    m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    // wait4 fills rusage for that one child. ru_maxrss is taken as kilobytes, as Linux reports it,
    // so dividing by 1024 gives MB.
    m.mb = uso.ru_maxrss / 1024.0;
    return m;
}

struct Caso {
    const char* nome;
    // The captureless lambdas in kCasos convert to this function pointer, so a reply is built only
    // when Gerar calls it, inside the generator process.
    QString (*resposta)();
};

const qsizetype kMega = 1024 * 1024;

// The index of each case names its file, resposta<i>.xml, and sets the order of the printed rows.
const Caso kCasos[] = {
    {"1 MB of empty elements", [] { return Envelope(QString(), Vazios(kMega), kStatus); }},
    {"4 MB of empty elements", [] { return Envelope(QString(), Vazios(4 * kMega), kStatus); }},
    {"8 MB of empty elements", [] { return Envelope(QString(), Vazios(8 * kMega), kStatus); }},
    {"32,000 declarations on one tag", [] { return Envelope(Declaracoes(32000), QString(), kStatus); }},
    {"40,000 prefixed attributes on one tag", [] { return Envelope(Prefixados(40000), QString(), kStatus); }},
    {"190,000 empty elements (within bounds)",
     [] { return Envelope(QString(), QStringLiteral("<a/>").repeated(190000), kStatus); }},
    {"1,000 declarations over 150,000 elements", [] { return Envelope(QString(), QString(), DeclaracoesEmEscopo()); }},
    {"receipt of 50 signed protocols", [] { return Envelope(QString(), QString(), Recibo()); }},
    {"register answer of 5,000 establishments", [] { return Envelope(QString(), QString(), Cadastro()); }},
};

QString Arquivo(const QString& pasta, std::size_t i) { return pasta + QStringLiteral("/resposta%1.xml").arg(i); }

// Writes every reply into `pasta`.
int Gerar(const QString& pasta)
{
    // Stops with 2 at the first file that cannot be opened, leaving later cases unwritten; each
    // reply is written as UTF-8.
    for (std::size_t i = 0; i < std::size(kCasos); ++i) {
        QFile f(Arquivo(pasta, i));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 2;
        f.write(kCasos[i].resposta().toUtf8());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The two child modes need exactly three arguments; any other command line does the full run
    // and starts this same program through argv[0].
    if (argc == 3 && std::string(argv[1]) == "--ler")
        return Ler(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--gerar")
        return Gerar(QString::fromLocal8Bit(argv[2]));

    // The replies are written by a process of their own, so that this one stays small and the
    // peak memory of each reader it starts is the reader's own.
    QTemporaryDir dir;
    Rodar({argv[0], "--gerar", dir.path().toStdString()});
    std::printf("%-42s %6s | %7s %8s %7s %9s | %9s %8s | %6s %6s | %s\n", "reply", "MB", "s", "peak MB", "s/MB",
                "peakMB/MB", "xmllint s", "peak MB", "x time", "x peak", "outcome");
    for (std::size_t i = 0; i < std::size(kCasos); ++i) {
        const std::string arquivo = Arquivo(dir.path(), i).toStdString();
        // The size on disk is the divisor of the per-MB columns; for the 1 MB case it is slightly
        // above 1 because of the envelope.
        const double mb = QFileInfo(QString::fromStdString(arquivo)).size() / double(kMega);
        // Each reader child runs Ler once, so its time includes process start-up and the file
        // read, as xmllint's does.
        const Medida nosso = Rodar({argv[0], "--ler", arquivo});
        const Medida xmllint = Rodar({"xmllint", "--noout", arquivo});
        // The x time and x peak columns are the reader divided by xmllint, so values above 1 mean
        // the reader took longer or used more memory on the same bytes.
        std::printf("%-42s %6.2f | %7.3f %8.1f %7.3f %9.1f | %9.3f %8.1f | %6.2f %6.2f | %s\n", kCasos[i].nome, mb,
                    nosso.segundos, nosso.mb, nosso.segundos / mb, nosso.mb / mb, xmllint.segundos, xmllint.mb,
                    nosso.segundos / xmllint.segundos, nosso.mb / xmllint.mb, nosso.saida.c_str());
    }
    return 0;
}
