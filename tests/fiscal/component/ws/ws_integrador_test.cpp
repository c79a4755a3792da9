// A consumer-invoice call sent through the fiscal integrator's file exchange: the integrator's
// part is played in a temporary folder each time the caller waits.
#include "fiscal/base/xml_utils.h"
#include "fiscal/component/ws/ws_status.h"
#include "fiscal/security/integrador.h"
#include "platform/codepage/codepage.h"
#include "tests/fiscal/component/ws/ws_test_support.h"
#include "tests/support/exception_message.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <functional>

namespace fiscal {
namespace {

using test::SoapAnswer;

// Builds a status-service answer body with the given code put in place of %1. The other fields are
// fixed, so only `cStat` changes between the cases that use it.
QString RetStatus(int cStat)
{
    return QStringLiteral("<retConsStatServ versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb>"
                          "<verAplic>SP_NFCE_PL009_V4</verAplic><cStat>%1</cStat><xMotivo>Servico em Operacao</xMotivo>"
                          "<cUF>35</cUF><dhRecbto>2026-12-12T18:00:00-03:00</dhRecbto></retConsStatServ>")
        .arg(cStat);
}

// The caller's waits run the integrator: each command file of the input folder is taken and
// answered in the output folder with the text Retorno gives for it.
class RelogioIntegrador : public FixedClock {
public:
    using FixedClock::FixedClock;
    // Each wait plays the integrator once. It advances the fixed clock, then handles every `*.xml`
    // found in `entrada`. Each file is read as cp1252, deleted and recorded in `comandos`. The
    // answer is written to `saida` as `resposta-<Valor>.xml` in cp1252, and its `<retorno>` holds
    // what `Retorno` gives. A file that cannot be opened is skipped and stays for the next wait.
    void Sleep(int ms) override
    {
        FixedClock::Sleep(ms);
        for (const QFileInfo& fi : QDir(entrada).entryInfoList({QStringLiteral("*.xml")}, QDir::Files)) {
            QFile f(fi.filePath());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString comando = Cp1252ToString(f.readAll());
            f.close();
            // The command file is removed before it is answered, so a later wait never answers the
            // same command a second time.
            QFile::remove(fi.filePath());
            comandos << comando;
            // The pattern is compiled once for all waits. If a command has no `Identificador`,
            // `captured(1)` is empty and the answer goes to `resposta-.xml`.
            static const QRegularExpression id(QStringLiteral("<Identificador><Valor>(\\d+)</Valor>"));
            const QString numero = id.match(comando).captured(1);
            // `Retorno`'s text is HTML-escaped so that an answer holding raw XML, as in the
            // plain-answer case, travels as the text of `<retorno>` and not as child elements.
            const QString resposta =
                QStringLiteral("<Integrador><Identificador><Valor>") + numero +
                QStringLiteral("</Valor></Identificador><IntegradorResposta><Codigo>AP</Codigo><Valor>v</Valor>"
                               "</IntegradorResposta><Resposta><retorno>") +
                Retorno(comando).toHtmlEscaped() + QStringLiteral("</retorno></Resposta></Integrador>");
            QFile r(saida + QStringLiteral("/resposta-") + numero + QStringLiteral(".xml"));
            if (r.open(QIODevice::WriteOnly))
                r.write(StringToCp1252(resposta));
        }
    }
    // `SetUp` fills these paths before any wait. `Retorno` must be set before a wait finds a
    // command, because calling an empty `std::function` throws `std::bad_function_call`.
    QString entrada, saida;
    std::function<QString(const QString& comando)> Retorno;
    QStringList comandos;
};

// The value of a parameter of a command file.
QString Parametro(const QString& comando, const QString& nome)
{
    // `nome` goes into the pattern unescaped, so it must hold no regex metacharacters. A missing
    // parameter, or a value containing `<`, yields an empty string.
    const QRegularExpression re(QStringLiteral("<Parametro><Nome>") + nome +
                                QStringLiteral("</Nome><Valor>([^<]*)</Valor></Parametro>"));
    return re.match(comando).captured(1);
}

class WsIntegrador : public test::WsComponentTest {
protected:
    // Nothing is set up when the base fixture skips. Otherwise both exchange folders are created
    // inside the test's temporary folder, and only then are they handed to the integrator. The
    // integrator is attached to `nfe_` with the NFC-e model, which makes the status call go
    // through the file exchange.
    void SetUp() override
    {
        test::WsComponentTest::SetUp();
        if (IsSkipped())
            return;
        relogio_.entrada = dir_.File(QStringLiteral("integrador/in"));
        relogio_.saida = dir_.File(QStringLiteral("integrador/out"));
        ASSERT_TRUE(QDir().mkpath(relogio_.entrada));
        ASSERT_TRUE(QDir().mkpath(relogio_.saida));
        integrador_.SetPastaInput(relogio_.entrada);
        integrador_.SetPastaOutput(relogio_.saida);
        nfe_.SetIntegrador(&integrador_);
        nfe_.Configuracoes().Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    }

    // The clock is declared before `escopo_`, so it exists when `ScopedClock` installs it and
    // outlives it when members are destroyed in reverse order. The instant is 21:00 UTC in a -3 h
    // zone, which is 18:00 local.
    RelogioIntegrador relogio_{QDateTime(QDate(2026, 12, 12), QTime(21, 0), QTimeZone::utc()), QTimeZone(-3 * 3600)};
    ScopedClock escopo_{&relogio_};
    TRORuIntegrador integrador_;
    TNFeStatusServico status_{nfe_};
};

TEST_F(WsIntegrador, EnvelopeTravelsAsBase64AndTheAnswerComesFromItsSeventhField)
{
    const QByteArray resposta = SoapAnswer(QStringLiteral("NFeStatusServico4"), RetStatus(107));
    struct Caso {
        const char* nome;
        QString retorno;
    };
    // `Retorno` is split on `|`. The first six fields are placeholders and the seventh carries the
    // SOAP answer, once in Base64 and once as plain text. Both must give the same `RetornoWS` and
    // `cStat` 107.
    const Caso casos[] = {
        {"Base64 answer", QStringLiteral("0|1|2|3|4|5|") + QString::fromLatin1(resposta.toBase64())},
        {"plain answer", QStringLiteral("0|1|2|3|4|5|") + QString::fromUtf8(resposta)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // `comandos` accumulates across waits, so it is cleared so that the count of one below
        // covers only this case.
        relogio_.comandos.clear();
        relogio_.Retorno = [&](const QString&) { return c.retorno; };
        EXPECT_TRUE(status_.Executar());
        EXPECT_EQ(status_.cStat, 107);
        EXPECT_EQ(status_.RetornoWS.toUtf8(), resposta);

        ASSERT_EQ(relogio_.comandos.size(), 1);
        const QString& comando = relogio_.comandos.first();
        // The whole envelope, as the HTTPS send would post it.
        const QByteArray dados = QByteArray::fromBase64(Parametro(comando, QStringLiteral("dados")).toLatin1());
        EXPECT_EQ(dados, ConverteXMLtoUTF8(status_.EnvelopeSoap));
        EXPECT_TRUE(dados.contains("<consStatServ"));
        EXPECT_TRUE(comando.contains(QStringLiteral("<Componente Nome=\"NFCE\">")));
        EXPECT_TRUE(comando.contains(QStringLiteral("<Metodo Nome=\"HNfeStatusServico2Soap12\">")));
        EXPECT_EQ(Parametro(comando, QStringLiteral("versaoDados")), QStringLiteral("4.00"));
        EXPECT_EQ(Parametro(comando, QStringLiteral("cUF")), QStringLiteral("35"));
    }
    // An empty `enviados_` shows that neither case made an HTTP send: everything went through the
    // folders.
    EXPECT_TRUE(enviados_.isEmpty());
}

TEST_F(WsIntegrador, AnswersWithoutTheSeventhFieldFail)
{
    struct Caso {
        const char* nome;
        QString retorno;
        QString mensagem;
    };
    // Case one has an error text in the third field, which becomes the end of the message. Case
    // two has only two fields, which gives the generic invalid-answer message.
    const Caso casos[] = {
        {"error in the third field", QStringLiteral("0|1|Certificado do contribuinte vencido|3"),
         QStringLiteral("Certificado do contribuinte vencido")},
        {"two fields", QStringLiteral("0|1"), QStringLiteral("Resposta do Integrador inválida")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        relogio_.Retorno = [&](const QString&) { return c.retorno; };
        const QString msg = test::MensagemDe([&] { status_.Executar(); });
        // The expected text is matched after the last CR LF, so any prefix the message carries is
        // not compared.
        EXPECT_TRUE(msg.endsWith(QStringLiteral("\r\n") + c.mensagem)) << msg.toStdString();
        EXPECT_TRUE(status_.RetornoWS.isEmpty());
    }
}

}  // namespace
}  // namespace fiscal
