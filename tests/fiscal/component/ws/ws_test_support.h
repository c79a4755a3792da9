/*
 * Gives the web-service client tests one fixture: a component with a fixed clock, a temporary
 * folder, the schema path, SP in homologation with saving off, and a generated endpoint table.
 * Tests call `UsarEndereco` to point the table at an address and `Responder` to script answers.
 * Sent bytes, URLs and actions are recorded.
 */
#pragma once

// Shared set-up of the web-service client tests: a component with its endpoint table, folders
// and clock fixed by the test.
#include "fiscal/component/dfe_component.h"
#include "platform/core/clock.h"
#include "tests/support/https_double.h"
#include "tests/support/soap_answers.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace fiscal::test {

// Double options that refuse connections without a client certificate.
inline HttpsDouble::Options ExigeCertificado()
{
    HttpsDouble::Options o;
    o.clientCert = HttpsDouble::ClientCert::Required;
    return o;
}

// A client certificate whose common name ends in ":" and a valid CNPJ.
inline const TestCert& ClienteTeste()
{
    TestCertSpec spec;
    spec.name = QStringLiteral("ws-cliente");
    // A common name ending in ":" and a CNPJ, with the same CNPJ in an other-name entry.
    spec.subject = QStringLiteral("/C=BR/O=Empresa Teste/CN=EMPRESA TESTE LTDA:11222333000181");
    spec.altNames = {TestPki::CnpjOtherName(QStringLiteral("UTF8"), QStringLiteral("11222333000181"))};
    // Issued through the shared PKI and returned by reference.
    return TestPki::Shared().Issue(spec);
}

class WsComponentTest : public ::testing::Test {
protected:
    // 2026-12-12 18:00 local, UTC-3.
    WsComponentTest()
        : clock_(QDateTime(QDate(2026, 12, 12), QTime(21, 0), QTimeZone::utc()), QTimeZone(-3 * 3600)),
          scoped_(&clock_)
    {
    }

    void SetUp() override
    {
        // Schemas come from a shared fixture folder; the saving paths below point into the test's
        // temporary folder.
        FISCAL_REQUIRE_SHARED(schemas, "schemas/PL_009_V4");
        auto& c = nfe_.Configuracoes();
        c.Arquivos().SetPathSchemas(schemas);
        c.WebServices().SetUF(QStringLiteral("SP"));
        c.WebServices().Ambiente = TpcnTipoAmbiente::taHomologacao;
        c.Geral().Salvar = false;
        c.WebServices().Salvar = false;
        c.Arquivos().Salvar = false;
        c.Arquivos().SetPathSalvar(dir_.File(QStringLiteral("salvar")));
        c.Arquivos().PathInu = dir_.File(QStringLiteral("inu"));
        UsarEndereco(QStringLiteral("https://localhost:1/ws"));
    }

    // Every service of the test table answers at the address.
    void UsarEndereco(const QString& url)
    {
        // Rewrites one INI with four sections, each mapping status and inutilização at 4.00 and
        // 3.10 to `url`. Both `LerParams` and `LerParamsIni` then run, so a later call switches
        // the address.
        const QString arq = dir_.File(QStringLiteral("servicos.ini"));
        QFile f(arq);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QString texto;
        for (const char* secao : {"NFe_SP_H", "NFe_SP_P", "NFCe_SP_H", "NFe_RS_H"}) {
            texto += QStringLiteral("[%1]\nNfeStatusServico_4.00=%2\nNfeInutilizacao_4.00=%2\n"
                                    "NfeStatusServico_3.10=%2\nNfeInutilizacao_3.10=%2\n")
                         .arg(QString::fromLatin1(secao), url);
        }
        f.write(texto.toUtf8());
        f.close();
        nfe_.Configuracoes().Arquivos().SetIniServicos(arq);
        nfe_.Configuracoes().WebServices().LerParams();
        nfe_.LerParamsIni();
    }

    // Answers every send with the bytes given and records what was sent.
    void Responder(const QByteArray& resposta)
    {
        // Captures `resposta` by value so the hook outlives the caller's buffer. It answers HTTP
        // 200 and appends to the logs on every call.
        nfe_.OnTransmit = [this, resposta](const QByteArray& Dados, const QString& URL, const QString& SoapAction,
                                           const QString&, QByteArray& Resposta, int& http, int&) {
            enviados_.append(Dados);
            urls_.append(URL);
            acoes_.append(SoapAction);
            Resposta = resposta;
            http = 200;
        };
    }

    // The fixed clock reads 21:00 UTC at offset -3, which is 18:00 local. `clock_` precedes
    // `scoped_` because `scoped_` takes its address.
    FixedClock clock_;
    ScopedClock scoped_;
    TempDir dir_;
    TRORuNFe nfe_;
    // These logs grow across calls in one test; they are never cleared.
    QList<QByteArray> enviados_;
    QStringList urls_;
    QStringList acoes_;
};

}  // namespace fiscal::test
