// Sequential POSTs of a status envelope with mutual TLS through TDFeSSL::Enviar to the loopback
// HTTPS double, against the curl tool making the same POSTs, a fresh connection each, to the same
// server in the same run. Prints both rates and their ratio.
//
//   http_bench [requests=200]
#include "fiscal/security/dfe_ssl.h"
#include "tests/support/https_double.h"
#include "tests/support/test_pki_http.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace fiscal;

namespace {

// The request body for every POST from both clients; curl reads the same bytes from a file that
// main writes.
const QByteArray kEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/"
    "XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap12=\"http://www.w3.org/2003/05/"
    "soap-envelope\"><soap12:Body><nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\">"
    "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb><cUF>35</cUF>"
    "<xServ>STATUS</xServ></consStatServ></nfeDadosMsg></soap12:Body></soap12:Envelope>";
// The reply body the server double returns; OurRate requires Enviar's result to equal it byte for
// byte, so a rate only counts requests that came back whole.
const QByteArray kAnswer =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<soap:Body><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\"><retConsStatServ "
    "versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4"
    "</verAplic><cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo><cUF>35</cUF><dhRecbto>2026-12-12T10:00:00"
    "-03:00</dhRecbto><tMed>1</tMed></retConsStatServ></nfeResultMsg></soap:Body></soap:Envelope>";
const QString kAction = QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF");

// Starts one curl process that POSTs to the URL n times in a row and returns requests per second
// over the process's whole life, its launch included; a failed transfer or a run past ten minutes
// ends the benchmark with status 1.
double CurlRate(const QString& url, int n, const QString& envelopeFile, bool sessionReuse)
{
    const test::TestCert& c = test::ClientCert();
    // Connection: close makes each of the n transfers open its own TLS connection; the certificate
    // and key files belong to the same test certificate whose PFX TDFeSSL loads.
    QStringList args = {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
                        QStringLiteral("--http1.1"), QStringLiteral("--cacert"), test::TestPki::Shared().CaCertFile(),
                        QStringLiteral("--cert"), c.certFile, QStringLiteral("--key"), c.keyFile,
                        QStringLiteral("-H"), QStringLiteral("Connection: close"), QStringLiteral("-H"),
                        QStringLiteral("Content-Type: application/soap+xml; charset=utf-8"), QStringLiteral("-H"),
                        QStringLiteral("SOAPAction: \"%1\"").arg(kAction), QStringLiteral("--data-binary"),
                        QLatin1Char('@') + envelopeFile, QStringLiteral("-o"), QStringLiteral("/dev/null")};
    // Without --no-sessionid a single curl process can resume the TLS session of the previous
    // connection and skip the full handshake.
    if (!sessionReuse)
        args << QStringLiteral("--no-sessionid");
    // Passing the URL n times is what makes the n requests sequential inside one process.
    for (int i = 0; i < n; ++i)
        args << url;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("curl"), args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "curl failed (exit %d)\n", p.exitCode());
        std::exit(1);
    }
    // Elapsed time is in milliseconds: 200 requests in 400 ms give 200 * 1000 / 400 = 500 req/s.
    return n * 1000.0 / static_cast<double>(t.elapsed());
}

// Calls Enviar n times in sequence on the same configured object and computes the rate as CurlRate
// does; an answer that differs from kAnswer ends the process with status 1.
double OurRate(TDFeSSL& ssl, const QString& url, int n)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
        const QByteArray r = ssl.Enviar(kEnvelope, url, kAction);
        if (r != kAnswer) {
            std::fprintf(stderr, "unexpected answer\n");
            std::exit(1);
        }
    }
    return n * 1000.0 / static_cast<double>(t.elapsed());
}

}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 200;
    test::UseTestCaForHttps();
    test::HttpsDouble::Options o;
    // Required makes the server demand a client certificate, so a request from either client only
    // succeeds after mutual TLS.
    o.clientCert = test::HttpsDouble::ClientCert::Required;
    test::HttpsDouble srv(o);
    if (!srv.Start()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(srv.Error()));
        return 1;
    }
    // Every path gets the same 200 reply carrying kAnswer, which is what OurRate compares against.
    srv.SetDefaultAnswer(test::HttpsDouble::Answer(200, kAnswer));
    const QString url = srv.Url(QStringLiteral("/ws/NFeStatusServico4.asmx"), QStringLiteral("127.0.0.1"));

    // The envelope goes to a file because curl's --data-binary with @file sends the file's
    // contents unchanged; the inner scope closes the QFile so the bytes are on disk before curl
    // runs.
    QTemporaryDir tmp;
    const QString envelopeFile = tmp.filePath(QStringLiteral("envelope.xml"));
    {
        QFile f(envelopeFile);
        f.open(QIODevice::WriteOnly);
        f.write(kEnvelope);
    }

    const test::TestCert& c = test::ClientCert();
    TDFeSSL ssl;
    // The PFX and password belong to the same client certificate that curl receives as separate
    // certificate and key files.
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetDadosPFX(c.pfx);
    ssl.SetSenha(c.password);
    ssl.SetSSLHttpLib(TSSLHttpLib::httpWinINet);
    try {
        // Both warm-up calls throw their rates away and run before any timed pass.
        OurRate(ssl, url, 5);  // warm-up: certificate loaded, server threads started
        CurlRate(url, 5, envelopeFile, false);
        // The timed order is curl without session reuse, then Enviar, then curl with reuse, all
        // against the same running server.
        const double curlFresh = CurlRate(url, n, envelopeFile, false);
        const double ours = OurRate(ssl, url, n);
        const double curlResumed = CurlRate(url, n, envelopeFile, true);
        std::printf("requests: %d sequential POSTs, mutual TLS, Connection: close\n", n);
        std::printf("TDFeSSL::Enviar:                          %8.1f req/s\n", ours);
        std::printf("curl (TLS sessions resumed, its default):  %8.1f req/s\n", curlResumed);
        std::printf("curl --no-sessionid (full handshake each): %8.1f req/s\n", curlFresh);
        // The goal is judged against curl with sessions resumed: 400 against 500 req/s prints
        // 0.80.
        std::printf("ratio to curl:                             %8.2f  (goal >= 0.80)\n", ours / curlResumed);
        std::printf("ratio to curl --no-sessionid:              %8.2f\n", ours / curlFresh);
    } catch (const Exception& e) {
        // CurlRate and OurRate end the process themselves on their own failures; only Exception
        // reaches this handler.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
