/*
 * Gives each main-window test a temporary program folder, a temporary certificate store root and a
 * fixed clock installed for the fixture's whole life. SetUp points the application path and store
 * root at the temporary folders and clears the token module; TearDown resets both paths. LerPfx
 * reads a PKCS#12 file's serial and end date by piping one openssl process into another,
 * independently of the application. ImportarPfx loads a PFX into the user's store "My", so the
 * window can find it by serial.
 */
#include "tests/app/frm_kontar_fixture.h"

#include "app/seletor_certificado.h"
#include "fiscal/base/utils.h"
#include "platform/certstore/cert_store.h"
#include "platform/certstore/cert_info.h"
#include "platform/certstore/token.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

namespace fiscal::test {

// clock_ is declared before scopedClock_, so it is built first and its address is valid when
// scopedClock_ takes it.
KontarFixture::KontarFixture()
    : clock_(QDateTime(QDate(2019, 9, 15), QTime(10, 0), QTimeZone::utc())), scopedClock_(&clock_)
{
}

void KontarFixture::SetUp()
{
    SetApplicationPath(programa_.Path());
    certstore::SetStoreRoot(lojas_.Path());
    certstore::SetTokenModule(QString());
}

void KontarFixture::TearDown()
{
    SetApplicationPath(QString());
    certstore::SetStoreRoot(QString());
}

void KontarFixture::EscreverIni(const QString& texto)
{
    QFile f(programa_.File(QStringLiteral("sistema.ini")));
    // A failed open returns from this helper only, through ASSERT_TRUE; the test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(texto.toUtf8());
}

std::unique_ptr<app::TfrmKontar> KontarFixture::CriarJanela(const QStringList& argumentos)
{
    return std::make_unique<app::TfrmKontar>(argumentos);
}

KontarFixture::CertificadoPfx KontarFixture::LerPfx(const QString& arquivo, const QString& senha, QString& erro)
{
    QProcess pkcs12;
    QProcess x509;
    // pkcs12's standard output feeds x509's standard input. The first process extracts the client
    // certificate without keys, and the second prints its serial and notAfter lines.
    pkcs12.setStandardOutputProcess(&x509);
    pkcs12.start(QStringLiteral("openssl"), {QStringLiteral("pkcs12"), QStringLiteral("-in"), arquivo,
                                             QStringLiteral("-nokeys"), QStringLiteral("-clcerts"),
                                             QStringLiteral("-passin"), QStringLiteral("pass:") + senha});
    x509.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-serial"),
                                           QStringLiteral("-enddate")});
    // Each process gets up to 30 seconds; only x509's output is parsed afterwards.
    pkcs12.waitForFinished(30000);
    x509.waitForFinished(30000);
    const QString saida = QString::fromLatin1(x509.readAllStandardOutput());
    CertificadoPfx c;
    const QRegularExpressionMatch serial = QRegularExpression(QStringLiteral("serial=([0-9A-Fa-f]+)")).match(saida);
    const QRegularExpressionMatch fim = QRegularExpression(QStringLiteral("notAfter=(.+) GMT")).match(saida);
    // If either line is missing, erro holds x509's output plus pkcs12's error stream, and an empty
    // CertificadoPfx is returned.
    if (!serial.hasMatch() || !fim.hasMatch()) {
        erro = QStringLiteral("openssl: ") + saida + QString::fromLatin1(pkcs12.readAllStandardError());
        return c;
    }
    // Upper-cased, so it compares directly with the serial the window shows.
    c.serial = serial.captured(1).toUpper();
    // "Mar  5 12:00:00 2034"
    const QString texto = fim.captured(1).simplified();
    // The C locale parses English month names whatever the system locale is. simplified turns the
    // double blank of a one-digit day into the single blank the "d" format expects.
    c.validade = QLocale::c().toDateTime(texto, QStringLiteral("MMM d HH:mm:ss yyyy"));
    // openssl prints GMT, so the parsed time is marked as UTC.
    c.validade.setTimeZone(QTimeZone::utc());
    // An unparsable date sets erro, but the serial is still returned.
    if (!c.validade.isValid())
        erro = QStringLiteral("unreadable end date: ") + texto;
    return c;
}

void KontarFixture::ImportarPfx(const QString& arquivo, const QByteArray& senha)
{
    certstore::EnsureOpenSSLProviders();
    certstore::CertStore(false, QStringLiteral("My")).ImportFile(arquivo, senha);
}

}  // namespace fiscal::test
