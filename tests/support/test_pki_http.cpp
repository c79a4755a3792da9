#include "tests/support/test_pki_http.h"

namespace fiscal::test {

namespace {

QStringList LocalNames()
{
    return {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1"), QStringLiteral("IP:::1")};
}

}  // namespace

const TestCert& ServerCertExpired()
{
    TestCertSpec s;
    s.name = QStringLiteral("server-expired");
    s.subject = QStringLiteral("/C=BR/O=Teste/CN=localhost");
    s.altNames = LocalNames();
    s.serverAuth = true;
    s.notBefore = QStringLiteral("200101000000Z");
    s.notAfter = QStringLiteral("210101000000Z");
    return TestPki::Shared().Issue(s);
}

const TestCert& ServerCertOtherHost()
{
    TestCertSpec s;
    s.name = QStringLiteral("server-other-host");
    s.subject = QStringLiteral("/C=BR/O=Teste/CN=outro.example");
    s.altNames = {QStringLiteral("DNS:outro.example")};
    s.serverAuth = true;
    return TestPki::Shared().Issue(s);
}

const TestCert& ServerCertUntrusted()
{
    TestCertSpec s;
    s.name = QStringLiteral("server-untrusted");
    s.subject = QStringLiteral("/C=BR/O=Outra AC/CN=localhost");
    s.altNames = LocalNames();
    s.serverAuth = true;
    s.selfSigned = true;
    return TestPki::Shared().Issue(s);
}

const TestCert& ClientCert()
{
    TestCertSpec s;
    s.name = QStringLiteral("client-https");
    s.subject = QStringLiteral("/C=BR/O=ICP-Brasil/CN=EMPRESA CLIENTE TESTE:11222333000181");
    s.altNames = {TestPki::CnpjOtherName(QStringLiteral("UTF8"), QStringLiteral("11222333000181"))};
    return TestPki::Shared().Issue(s);
}

}  // namespace fiscal::test
