#include "platform/certstore/cert_info.h"
#include "platform/certstore/pkcs12.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace fiscal::certstore {
namespace {

using test::TestCertSpec;
using test::TestPki;

X509Ptr Cert(const test::TestCert& c) { return CertFromDer(c.certDer); }

TEST(CertInfo, FieldsMatchTheOpenSSLTool)
{
    auto& pki = TestPki::Shared();
    TestCertSpec spec;
    spec.name = QStringLiteral("info-accented");
    spec.subject = QStringLiteral("/C=BR/ST=São Paulo/O=Empresa Ação/CN=JOSÉ DA SILVA:11222333000181");
    spec.serialHex = QStringLiteral("8A0102");  // high bit set: DER adds a 00 sign byte
    const auto& c = pki.Issue(spec);
    const X509Ptr x = Cert(c);
    ASSERT_TRUE(x);

    EXPECT_EQ(SerialHex(x.get()), QStringLiteral("8A0102"));
    EXPECT_EQ(SerialDerHex(x.get()), QStringLiteral("008A0102"));
    EXPECT_EQ(SerialHex(x.get()), TestPki::X509Field(c.certFile, QStringLiteral("-serial")));
    EXPECT_EQ(ThumbprintHex(x.get()),
              TestPki::X509Field(c.certFile, QStringLiteral("-fingerprint")).remove(QLatin1Char(':')));
    EXPECT_EQ(SubjectString(x.get()), TestPki::X509Field(c.certFile, QStringLiteral("-subject")));
    EXPECT_TRUE(SubjectString(x.get()).contains(QStringLiteral("ST=São Paulo")));
    EXPECT_TRUE(SubjectString(x.get()).endsWith(QStringLiteral("CN=JOSÉ DA SILVA:11222333000181")));
    EXPECT_EQ(IssuerString(x.get()), TestPki::X509Field(c.certFile, QStringLiteral("-issuer")));
    EXPECT_EQ(QByteArray::fromBase64(DerBase64(x.get())), c.certDer);
    EXPECT_TRUE(CertFromBase64Der(DerBase64(x.get())));
}

TEST(CertInfo, NotAfterInBothTimeForms)
{
    struct Row {
        const char* name;
        const char* notAfter;
        QDateTime utc;
    };
    const Row rows[] = {
        {"UTCTime", "491231235959Z", QDateTime(QDate(2049, 12, 31), QTime(23, 59, 59), Qt::UTC)},
        {"UTCTime of the last century", "991231120000Z", QDateTime(QDate(1999, 12, 31), QTime(12, 0), Qt::UTC)},
        {"GeneralizedTime", "20510102030405Z", QDateTime(QDate(2051, 1, 2), QTime(3, 4, 5), Qt::UTC)},
    };
    for (const Row& r : rows) {
        TestCertSpec spec;
        spec.name = QStringLiteral("notafter-") + QString::fromLatin1(r.notAfter);
        spec.subject = QStringLiteral("/CN=Validade");
        spec.notAfter = QString::fromLatin1(r.notAfter);
        if (r.utc.date().year() < 2000)
            spec.notBefore = QStringLiteral("990101000000Z");
        const auto& c = TestPki::Shared().Issue(spec);
        const X509Ptr x = Cert(c);
        ASSERT_TRUE(x) << r.name;
        EXPECT_EQ(NotAfterUtc(x.get()), r.utc) << r.name;
    }
}

TEST(CertInfo, TaxNumberFromOtherName)
{
    auto& pki = TestPki::Shared();
    struct Row {
        const char* name;
        QStringList alt;
        bool allowCpf;
        const char* expected;
    };
    const Row rows[] = {
        {"CNPJ as OCTET STRING", {TestPki::CnpjOtherName(QStringLiteral("OCTETSTRING"), QStringLiteral("11222333000181"))}, true, "11222333000181"},
        {"CNPJ as PrintableString", {TestPki::CnpjOtherName(QStringLiteral("PRINTABLESTRING"), QStringLiteral("11222333000181"))}, true, "11222333000181"},
        {"CNPJ as UTF8String", {TestPki::CnpjOtherName(QStringLiteral("UTF8"), QStringLiteral("11222333000181"))}, true, "11222333000181"},
        {"CNPJ as IA5String", {TestPki::CnpjOtherName(QStringLiteral("IA5STRING"), QStringLiteral("11222333000181"))}, true, "11222333000181"},
        {"CPF holder", {TestPki::CpfOtherName(QStringLiteral("PRINTABLESTRING"), QStringLiteral("90483926086"))}, true, "90483926086"},
        {"CPF ignored when only the CNPJ is wanted", {TestPki::CpfOtherName(QStringLiteral("OCTETSTRING"), QStringLiteral("90483926086"))}, false, ""},
        {"CNPJ wins over CPF",
         {TestPki::CpfOtherName(QStringLiteral("OCTETSTRING"), QStringLiteral("90483926086")),
          TestPki::CnpjOtherName(QStringLiteral("OCTETSTRING"), QStringLiteral("11222333000181"))}, true, "11222333000181"},
        // the OID's bytes inside another extension value must not be taken for it
        {"OID bytes only in an e-mail", {QStringLiteral("email:a@b.c"), QStringLiteral("DNS:x.01.03.03")}, true, ""},
        {"no alternative name", {}, true, ""},
    };
    int n = 0;
    for (const Row& r : rows) {
        TestCertSpec spec;
        spec.name = QStringLiteral("taxid-%1").arg(n++);
        spec.subject = QStringLiteral("/CN=Sem Numero");
        spec.altNames = r.alt;
        const X509Ptr x = Cert(pki.Issue(spec));
        ASSERT_TRUE(x) << r.name;
        EXPECT_EQ(TaxIdFromExtensions(x.get(), r.allowCpf), QString::fromLatin1(r.expected)) << r.name;
    }
}

TEST(CertInfo, SerialsCompareAsIntegers)
{
    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    const Row rows[] = {
        {"00F5E3BF4EC443BD9E", "F5E3BF4EC443BD9E", true},
        {"f5 e3 bf 4e c4 43 bd 9e", "F5E3BF4EC443BD9E", true},
        {"0", "00", true},
        {"F5E3", "F5E4", false},
        {"F5E3", "F5E30", false},
        {"", "", false},
        {"XYZ", "XYZ", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SameSerial(QString::fromLatin1(r.a), QString::fromLatin1(r.b)), r.same) << r.a << " vs " << r.b;
}

TEST(Pkcs12, OpensAndRefuses)
{
    auto& pki = TestPki::Shared();
    TestCertSpec spec;
    spec.name = QStringLiteral("pfx-basic");
    spec.subject = QStringLiteral("/CN=Pfx");
    const auto& c = pki.Issue(spec);

    const PfxContents ok = ParsePfx(c.pfx, c.password);
    ASSERT_EQ(ok.error, PfxError::None);
    ASSERT_TRUE(ok.context);
    EXPECT_TRUE(ok.context->Key());
    EXPECT_EQ(sk_X509_num(ok.context->Chain()), 1);  // the CA
    EXPECT_EQ(ok.context->Location(), KeyLocation::Software);

    EXPECT_EQ(ParsePfx(c.pfx, "errada").error, PfxError::WrongPassword);
    EXPECT_EQ(ParsePfx("lixo", c.password).error, PfxError::NotPfx);
    EXPECT_EQ(ParsePfx(c.pfx.left(c.pfx.size() / 2), c.password).error, PfxError::NotPfx);
    EXPECT_EQ(ParsePfx(QByteArray(), c.password).error, PfxError::NotPfx);

    // certificate only, no key
    test::TempDir dir;
    const QString semChave = dir.File(QStringLiteral("semchave.pfx"));
    ASSERT_TRUE(test::RunOpenSSL({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-nokeys"),
                                  QStringLiteral("-in"), c.certFile, QStringLiteral("-passout"),
                                  QStringLiteral("pass:1234"), QStringLiteral("-out"), semChave})
                    .Ok());
    EXPECT_EQ(ParsePfx(test::ReadBytes(semChave), "1234").error, PfxError::NoKey);

    // the export opens with the tool under its password, AES, with the chain
    const QByteArray exportado = ExportPfx(*ok.context, "nova");
    ASSERT_FALSE(exportado.isEmpty());
    const QString arq = dir.File(QStringLiteral("exportado.pfx"));
    QFile f(arq);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(exportado);
    f.close();
    const auto info = test::RunOpenSSL({QStringLiteral("pkcs12"), QStringLiteral("-info"), QStringLiteral("-in"), arq,
                                        QStringLiteral("-passin"), QStringLiteral("pass:nova"), QStringLiteral("-nodes")});
    ASSERT_TRUE(info.Ok()) << info.err.toStdString();
    EXPECT_TRUE(info.err.contains("AES-256-CBC")) << info.err.toStdString();
    EXPECT_FALSE(info.err.contains("RC2"));
    EXPECT_EQ(info.out.count("BEGIN CERTIFICATE"), 2);
    EXPECT_TRUE(info.out.contains("PRIVATE KEY"));
}

}  // namespace
}  // namespace fiscal::certstore
