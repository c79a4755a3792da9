// Signs an NFC-e through TDFeSSL::Assinar with the application's choices (store certificate,
// CAPICOM signer) on one thread for a fixed time and compares the rate with "openssl speed rsa2048" (raw RSA-2048 signatures per
// second) measured in the same run. A 2048-bit key is made at start with the openssl tool.
// Then verifies the signed NFC-e with each verifier for the same time (verifications per second),
// and times one verification of it with an XPath transform put before the canonical form (a
// transform the layout does not allow: it must be refused at once).
#include "fiscal/base/exception.h"
#include "fiscal/security/dfe_ssl.h"
#include "platform/certstore/cert_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

using namespace fiscal;

namespace {

// Seconds of processor time this thread has used: rates on a shared machine depend less on the
// other loads than wall-clock rates do.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs the openssl tool with stdout and stderr merged, so a failure prints both. A timeout, a
// failed start or a nonzero exit ends the whole program with status 2, so callers only ever get
// the output of a successful run.
QByteArray Run(const QStringList& args, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(timeoutMs) || p.exitCode() != 0) {
        std::fprintf(stderr, "openssl %s failed:\n%s\n", qPrintable(args.join(QLatin1Char(' '))),
                     p.readAll().constData());
        std::exit(2);
    }
    return p.readAll();
}

QString SharedFile(const QString& rel)
{
    return QDir(QStringLiteral(FISCAL_SOURCE_DIR "/tests")).filePath(rel);
}

double OpenSSLSignsPerSecond(int seconds)
{
    // The timeout grows with the run length: for 10 seconds it is (10 * 4 + 60) * 1000 = 100000
    // ms.
    const QString out = QString::fromLatin1(
        Run({QStringLiteral("speed"), QStringLiteral("-seconds"), QString::number(seconds), QStringLiteral("rsa2048")},
            (seconds * 4 + 60) * 1000));
    // "rsa 2048 bits 0.000612s 0.000018s   1634.2  55000.1"
    static const QRegularExpression re(
        QStringLiteral("rsa\\s+2048 bits\\s+[0-9.]+s\\s+[0-9.]+s\\s+([0-9.]+)\\s+[0-9.]+"));
    // The pattern captures the number after the two per-operation times, the sign/s column: 1634.2
    // in the sample line above. No match means the output layout differs, and the run stops.
    const auto m = re.match(out);
    if (!m.hasMatch()) {
        std::fprintf(stderr, "unexpected openssl speed output:\n%s\n", qPrintable(out));
        std::exit(2);
    }
    return m.captured(1).toDouble();
}

}  // namespace

int main(int argc, char** argv)
{
    // The first argument is the length in seconds of each timed loop, 10 by default. The same
    // length is used for signing, for each verifier and for openssl speed.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    QFile doc(SharedFile(QStringLiteral("fixtures/xml/signNFe_modelo_65.xml")));
    if (!doc.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(doc.fileName()));
        return 2;
    }
    const QByteArray xml = doc.readAll();

    // The temporary folder holds the key, the certificate, the PKCS#12 file and the certificate
    // store, and is removed with tmp when main returns.
    QTemporaryDir tmp;
    const QString key = tmp.filePath(QStringLiteral("key.pem")), crt = tmp.filePath(QStringLiteral("crt.pem")),
                  pfx = tmp.filePath(QStringLiteral("cert.pfx"));
    // The serial 0x0B3AC4 is the value later passed to SetNumeroSerie as 0B3AC4. -nodes leaves the
    // key unencrypted so the pkcs12 step can read it without a password.
    Run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
         QStringLiteral("-set_serial"), QStringLiteral("0x0B3AC4"),
         QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), crt,
         QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
         QStringLiteral("/C=BR/O=Bench/CN=BENCH LTDA:11222333000181")});
    // The export password bench is the one ImportFile receives below.
    Run({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"), key, QStringLiteral("-in"),
         crt, QStringLiteral("-out"), pfx, QStringLiteral("-passout"), QStringLiteral("pass:bench")});
    // The application's choices: the certificate imported into a user store (kept in a
    // temporary folder), the CAPICOM signer.
    certstore::SetStoreRoot(tmp.filePath(QStringLiteral("stores")));
    certstore::CertStore store(false, QStringLiteral("My"));
    try {
        store.ImportFile(pfx, "bench");
    } catch (const Exception& e) {
        std::fprintf(stderr, "import failed: %s\n", e.what());
        return 2;
    }
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryCapicom);
    // A second argument picks the signing library by its ordinal in TSSLXmlSignLib; otherwise
    // xsMsXmlCapicom is used.
    ssl.SetSSLXmlSignLib(argc > 2 ? TSSLXmlSignLib(std::atoi(argv[2])) : TSSLXmlSignLib::xsMsXmlCapicom);
    ssl.SetNumeroSerie(QStringLiteral("0B3AC4"));

    long n = 0;
    double elapsed = 0;
    double cpu = 0;
    try {
        // This call stays outside the timed loop so its one-time cost does not lower the rate.
        ssl.Assinar(xml, QStringLiteral("NFe"), QStringLiteral("infNFe"));  // loads the key once
        QElapsedTimer t;
        t.start();
        const double cpu0 = ThreadCpuSeconds();
        // seconds * 1000LL is computed in 64 bits. The loop ends on the first check after the time
        // is up, so elapsed is read afterwards in nanoseconds rather than taken as seconds.
        while (t.elapsed() < seconds * 1000LL) {
            const QByteArray out = ssl.Assinar(xml, QStringLiteral("NFe"), QStringLiteral("infNFe"));
            // A signed document must be longer than its input, since a signature is added; a
            // result that is not longer ends the run instead of being counted.
            if (out.size() <= xml.size())
                throw Exception(QStringLiteral("unexpected signing result"));
            ++n;
        }
        elapsed = t.nsecsElapsed() / 1e9;
        cpu = ThreadCpuSeconds() - cpu0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "signing failed: %s\n", e.what());
        return 2;
    }
    // For example, 12000 documents in 10.0 s give 1200 signatures per second.
    const double ours = n / elapsed;

    // One more signed copy, which is the input to every verifier below.
    const QByteArray assinado = ssl.Assinar(xml, QStringLiteral("NFe"), QStringLiteral("infNFe"));
    static const char* const kC14N = "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"";
    QByteArray comXPath = assinado;
    // replace changes every occurrence, so each canonicalization transform gets an XPath transform
    // in front of it; &gt; is escaped because the expression sits in XML text. Evaluating it pairs
    // every node with all following nodes and those with all preceding ones, so its cost grows
    // steeply with document size. xpathMs therefore shows whether a verifier evaluates it or
    // refuses it first.
    comXPath.replace(kC14N, "<Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><XPath>"
                            "count(//node()/following::node()/preceding::node()) &gt;= 0</XPath></Transform>" +
                                QByteArray(kC14N));
    struct Verificador {
        const char* name;
        TSSLXmlSignLib lib;
    };
    const Verificador verificadores[] = {
        {"xsMsXml", TSSLXmlSignLib::xsMsXml},
        {"xsXmlSec", TSSLXmlSignLib::xsXmlSec},
        {"xsLibXml2", TSSLXmlSignLib::xsLibXml2},
    };
    struct Verificacao {
        double porSegundo = 0;
        double porSegundoCpu = 0;
        double xpathMs = 0;
        bool xpathAceito = false;
    };
    // Sized from verificadores, so a verifier added to the list gets its own result slot.
    Verificacao verificacoes[std::size(verificadores)];
    for (std::size_t k = 0; k < std::size(verificadores); ++k) {
        TDFeSSL v;
        // Verification uses the OpenSSL crypto library, not the CAPICOM one used for signing.
        v.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        v.SetSSLXmlSignLib(verificadores[k].lib);
        QString msg;
        try {
            // An untimed first check: a verifier that refuses the valid document ends the run, so
            // a rate of refusals is never reported.
            if (!v.VerificarAssinatura(assinado, msg, QStringLiteral("infNFe"))) {
                std::fprintf(stderr, "%s refused the signed document: %s\n", verificadores[k].name, qPrintable(msg));
                return 2;
            }
            long m = 0;
            QElapsedTimer t;
            t.start();
            const double cpu0 = ThreadCpuSeconds();
            while (t.elapsed() < seconds * 1000LL) {
                if (!v.VerificarAssinatura(assinado, msg, QStringLiteral("infNFe")))
                    throw Exception(QStringLiteral("unexpected verification result: ") + msg);
                ++m;
            }
            verificacoes[k].porSegundo = m / (t.nsecsElapsed() / 1e9);
            verificacoes[k].porSegundoCpu = m / (ThreadCpuSeconds() - cpu0);
            t.restart();
            // A single timed call. An exception here, as in the loop, ends the run with status 2,
            // so only a returned accept or refuse is reported.
            verificacoes[k].xpathAceito = v.VerificarAssinatura(comXPath, msg, QStringLiteral("infNFe"));
            verificacoes[k].xpathMs = t.nsecsElapsed() / 1e6;
        } catch (const Exception& e) {
            std::fprintf(stderr, "verification failed: %s\n", e.what());
            return 2;
        }
    }

    // The raw RSA rate is measured after all the other loops, in the same run, and serves as the
    // reference for the ratio.
    const double raw = OpenSSLSignsPerSecond(seconds);
    const double ratio = ours / raw;
    std::printf("documents signed: %ld in %.2f s\n", n, elapsed);
    std::printf("TDFeSSL::Assinar      %10.1f signatures/s (%.1f per CPU second)\n", ours, n / cpu);
    std::printf("openssl speed rsa2048 %10.1f sign/s\n", raw);
    // A ratio of 0.85 prints met; 0.79 prints NOT met.
    std::printf("ratio %.3f (goal >= 0.80): %s\n", ratio, ratio >= 0.80 ? "met" : "NOT met");
    for (std::size_t k = 0; k < std::size(verificadores); ++k)
        std::printf("VerificarAssinatura %-10s %10.1f verifications/s (%.1f per CPU second)\n",
                    verificadores[k].name, verificacoes[k].porSegundo, verificacoes[k].porSegundoCpu);
    for (std::size_t k = 0; k < std::size(verificadores); ++k)
        std::printf("XPath transform    %-10s %10.1f ms (%s)\n", verificadores[k].name, verificacoes[k].xpathMs,
                    verificacoes[k].xpathAceito ? "accepted" : "refused");
    return 0;
}
