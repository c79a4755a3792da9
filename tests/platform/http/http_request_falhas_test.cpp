// What a failed request says: in Portuguese, with the address, port, name and path the failure
// concerns.
#include "platform/http/http_request.h"
#include "tests/support/https_double.h"
#include "tests/support/test_pki_http.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fiscal::http {
namespace {

TEST(HttpRequestFalhas, EachFailureIsToldInPortugueseWithWhatItConcerns)
{
    // Set up before any request, as every test in the HTTP suite does.
    test::UseTestCaForHttps();
    // A loopback port nobody listens on: bound, then closed.
    QTcpServer s;
    ASSERT_TRUE(s.listen(QHostAddress::LocalHost));
    const QString porta = QString::number(s.serverPort());
    s.close();
    // A second bound-then-closed port serves as a proxy address that refuses connections.
    QTcpServer s2;
    ASSERT_TRUE(s2.listen(QHostAddress::LocalHost));
    const QString portaDoProxy = QString::number(s2.serverPort());
    s2.close();
    QTemporaryDir vazia;
    ASSERT_TRUE(vazia.isValid());
    test::HttpsDouble calado;
    ASSERT_TRUE(calado.Start()) << calado.Error().toStdString();
    // The double delays its answer for 6000 ms, far past the 700 ms silence bound of the silence
    // case.
    calado.SetDefaultAnswer(test::HttpsDouble::Answer(200, "<tarde/>", 6000));

    // Each text in diz must appear somewhere in errorText. The default of an empty proxy makes a
    // direct connection.
    struct Caso {
        const char* nome;
        QString url;
        QString raizes;
        int silencioMs;
        int codigo;
        QStringList diz;
        QString proxy = {};
    };
    // Both extra-root cases expect code 77 and a message holding the path, whether the folder is
    // empty or missing.
    const Caso casos[] = {
        {"refused", QStringLiteral("https://127.0.0.1:%1/ws").arg(porta), {}, 0, 7,
         {QStringLiteral("não foi possível conectar a 127.0.0.1, porta %1: conexão recusada").arg(porta)}},
        {"name not found", QStringLiteral("https://sefaz.invalid/ws"), {}, 0, 6,
         {QStringLiteral("o nome do servidor sefaz.invalid não foi encontrado")}},
        {"extra roots with no certificate", calado.Url(), vazia.path(), 0, 77,
         {QStringLiteral("nenhum certificado legível em ") + vazia.path()}},
        {"extra roots missing", calado.Url(), vazia.path() + QStringLiteral("/nada"), 0, 77,
         {QStringLiteral("arquivo ou pasta inexistente: ") + vazia.path() + QStringLiteral("/nada")}},
        {"silence", calado.Url(), {}, 700, 28, {QStringLiteral("nenhum dado trafegou por 700 ms")}},
        // A service host in capitals, no proxy: the service is named, not a proxy.
        {"a host in capitals", QStringLiteral("https://LOCALHOST:%1/ws").arg(porta), {}, 0, 7,
         {QStringLiteral("não foi possível conectar a "), QStringLiteral(", porta %1").arg(porta)}},
        // The proxy's address and port, not the service's.
        {"a proxy that refuses", calado.Url(), {}, 0, 7,
         {QStringLiteral("não foi possível conectar ao proxy 127.0.0.1, porta %1: conexão recusada").arg(portaDoProxy)},
         QStringLiteral("http://127.0.0.1:%1").arg(portaDoProxy)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        HttpRequestOptions o;
        o.url = c.url;
        o.extraRoots = c.raizes;
        // A fixed connect bound keeps the refused and proxy cases from waiting on library
        // defaults.
        o.connectTimeoutMs = 5000;
        o.silenceTimeoutMs = c.silencioMs;
        o.proxy = c.proxy;
        HttpRequest req;
        const HttpResult r = req.Post(o, "<a/>");
        // The error text is printed with any mismatch so that a wrong code shows what the request
        // reported.
        EXPECT_EQ(r.curlCode, c.codigo) << r.errorText.toStdString();
        for (const QString& d : c.diz)
            EXPECT_TRUE(r.errorText.contains(d)) << d.toStdString() << "\n" << r.errorText.toStdString();
        // None of these English fragments may appear, so a library message passed through
        // untranslated fails the case.
        for (const char* ingles : {"Failed", "Could not", "Couldn't", "timed out", "No certificate", "not found"})
            EXPECT_FALSE(r.errorText.contains(QLatin1String(ingles))) << ingles << "\n" << r.errorText.toStdString();
    }
}

}  // namespace
}  // namespace fiscal::http
