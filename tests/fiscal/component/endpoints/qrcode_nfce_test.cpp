/*
 * Tests how TRORuNFe builds the NFC-e query-code URL and the consultation address, and how it
 * generates a contingency key and its check digit. Most tests install the small table kTabela and
 * a CSC and token id through Preparar. FusoFixo pins the time-zone offset so the emission time
 * text is predictable. Each URL is then compared up to its hash, and the hash is recomputed as the
 * SHA-1 of the parameters followed by the CSC. Version 1 is an "&"-joined query with hex fields;
 * version 2 is a "|"-separated list after "?p=". Bad input is expected as ERORuNFeException, which
 * MensagemDe marks with a prefix.
 */
#include "fiscal/base/time_zone.h"
#include "fiscal/component/dfe_component.h"
#include "tests/support/test_support.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace fiscal;

namespace {

// Turns whatever f throws into text. ERORuNFeException is caught first so the prefix shows that
// type was thrown. A normal return yields "<no exception>", a text no expected message matches.
QString MensagemDe(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ERORuNFeException& e) {
        return QStringLiteral("ERORuNFeException: ") + e.Message();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

// Fixes the offset the query code writes after the emission time.
class FusoFixo {
public:
    // Saves the current mode and offset before switching to manual mode with the given offset.
    explicit FusoFixo(const QString& offset)
        : modo_(TimeZoneConf().ModoDeteccao()), str_(TimeZoneConf().TimeZoneStr())
    {
        TimeZoneConf().SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
        TimeZoneConf().SetTimeZoneStr(offset);
    }
    ~FusoFixo()
    {
        TimeZoneConf().SetModoDeteccao(modo_);
        // The saved offset is written back only when the earlier mode was manual. Otherwise only
        // the mode is restored.
        if (modo_ == TTimeZoneModoDeteccao::tzManual)
            TimeZoneConf().SetTimeZoneStr(str_);
    }

private:
    TTimeZoneModoDeteccao modo_;
    QString str_;
};

// Sections are named model_state_environment. A "_2.00" key serves version 2 and the bare key
// version 1. SP's version 1 base already holds "?", so parameters follow with "&". PR's version 2
// base already ends in "?p=", BA has only a version 2 key without "?", and SE has only a bare key.
const char kTabela[] =
    "[NFCe_SP_P]\n"
    "URL-QRCode=https://sp/qr?tipo=1\n"
    "URL-QRCode_2.00=https://sp/qr2\n"
    "URL-ConsultaNFCe=https://sp/consulta\n"
    "URL-ConsultaNFCe_2.00=https://sp/consulta2\n"
    "[NFCe_PR_H]\n"
    "URL-QRCode=https://pr/qr\n"
    "URL-QRCode_2.00=https://pr/qr2?p=\n"
    "[NFCe_BA_H]\n"
    "URL-QRCode_2.00=https://ba/qr\n"
    "[NFCe_SE_P]\n"
    "URL-QRCode=https://se/qr\n";

// Replaces the whole service table with kTabela's lines, so lookups never touch the built-in
// table.
void Preparar(TRORuNFe& nfe, const char* csc = "CSC-DE-TESTE", const char* idCSC = "000001")
{
    nfe.Configuracoes().WebServices().SetParams(QString::fromLatin1(kTabela).split(QLatin1Char('\n')));
    nfe.Configuracoes().Geral().SetCSC(QString::fromLatin1(csc));
    nfe.Configuracoes().Geral().SetIdCSC(QString::fromLatin1(idCSC));
}

// Upper-case hex of the SHA-1 over the Latin-1 bytes, the form the URLs carry after the hash
// marker.
QString Sha1(const QString& s)
{
    return QString::fromLatin1(QCryptographicHash::hash(s.toLatin1(), QCryptographicHash::Sha1).toHex().toUpper());
}

const QString kChaveSP = QStringLiteral("35181033657677000156650010001654391001654399");
const QString kDigest = QStringLiteral("m9ZrQTKMxv7A1Blnf/nmNGVX+N8=");
const QString kDigestHex = QStringLiteral("6D395A7251544B4D7876374131426C6E662F6E6D4E4756582B4E383D");
const QString kDhEmiHex = QStringLiteral("323031382D31302D30315430373A32383A31342D30333A3030");  // 2018-10-01T07:28:14-03:00

}  // namespace

// With a layout below 4.00 (3.10 or 2.00) the result is veqr000 whatever was asked. With 4.00,
// veqr000 becomes veqr100 and an explicit 100 or 200 is kept.
TEST(QRCode, AjustarVersaoQRCode)
{
    using V = TpcnVersaoQrCode;
    struct Caso {
        V pedida;
        TpcnVersaoDF layout;
        V esperada;
    };
    const Caso casos[] = {
        {V::veqr200, TpcnVersaoDF::ve310, V::veqr000}, {V::veqr100, TpcnVersaoDF::ve200, V::veqr000},
        {V::veqr000, TpcnVersaoDF::ve400, V::veqr100}, {V::veqr100, TpcnVersaoDF::ve400, V::veqr100},
        {V::veqr200, TpcnVersaoDF::ve400, V::veqr200},
    };
    for (const Caso& c : casos) {
        // Both enum values are folded into one number to tell the cases apart in failure output.
        SCOPED_TRACE(static_cast<int>(c.pedida) * 10 + static_cast<int>(c.layout));
        EXPECT_EQ(TRORuNFe::AjustarVersaoQRCode(c.pedida, c.layout), c.esperada);
    }
}

TEST(QRCode, PublishedVersion2Vector)
{
    test::TempDir tmp;
    TRORuNFe nfe;
    nfe.Configuracoes().Arquivos().SetIniServicos(tmp.File(QStringLiteral("nenhum.ini")));  // the built-in table
    nfe.Configuracoes().Geral().SetCSC(QStringLiteral("SEU-CODIGO-CSC-CONTRIBUINTE-36-CARACTERES"));
    nfe.Configuracoes().Geral().SetIdCSC(QStringLiteral("000001"));
    nfe.Configuracoes().Geral().VersaoQRCode = TpcnVersaoQrCode::veqr200;
    // The base address is read for SE production under the URL-QRCode key at version 2.00, and the
    // built URL must start with it.
    const QString base = nfe.LerURLDeParams(QStringLiteral("NFCe"), QStringLiteral("SE"), TpcnTipoAmbiente::taProducao,
                                            QStringLiteral("URL-QRCode"), 2.00);
    ASSERT_FALSE(base.isEmpty());
    // The spaces in the key must be dropped. Version 2 output carries the key, "2", the
    // environment 1, the token id "000001" written as "1", and then the hash.
    const QString url = nfe.GetURLQRCode(28, TpcnTipoAmbiente::taProducao,
                                         QStringLiteral("2817 0800 1562 2500 0131 6501 1000 0151 3415 6204 0824"),
                                         QString(), EncodeDateTime(2017, 8, 1, 10, 0, 0), Currency(10.0),
                                         Currency(0.0), kDigest, 4.00);
    EXPECT_EQ(url, base + QStringLiteral("?p=28170800156225000131650110000151341562040824|2|1|1|"
                                         "DC6AE2C2B9A992BE59679AC365E29922DE6B7511"));
}

TEST(QRCode, Version1Form)
{
    // The -03:00 offset is what the dhEmi hex field in the expected URLs holds.
    FusoFixo fuso(QStringLiteral("-03:00"));
    const TDateTime dhEmi = EncodeDateTime(2018, 10, 1, 7, 28, 14);
    struct Caso {
        const char* nome;
        int cUF;
        TpcnTipoAmbiente amb;
        TpcnVersaoQrCode versao;
        double layout;
        const char* dest;
        QString esperadoSemHash;  // everything up to the hash
    };
    // Per the cases, SP writes its hex fields in lower case and other states keep upper case.
    const QString lowerDh = kDhEmiHex.toLower(), lowerDig = kDigestHex.toLower();
    const Caso casos[] = {
        {"base with ? (SP, lower-case hex)", 35, TpcnTipoAmbiente::taProducao, TpcnVersaoQrCode::veqr100, 4.00,
         " 12345678909 ",
         QStringLiteral("https://sp/qr?tipo=1&chNFe=") + kChaveSP +
             QStringLiteral("&nVersao=100&tpAmb=1&cDest=12345678909&dhEmi=") + lowerDh +
             QStringLiteral("&vNF=1234.57&vICMS=0.10&digVal=") + lowerDig + QStringLiteral("&cIdToken=000001")},
        {"empty destination omits cDest", 35, TpcnTipoAmbiente::taProducao, TpcnVersaoQrCode::veqr000, 4.00, "  ",
         QStringLiteral("https://sp/qr?tipo=1&chNFe=") + kChaveSP + QStringLiteral("&nVersao=100&tpAmb=1&dhEmi=") +
             lowerDh + QStringLiteral("&vNF=1234.57&vICMS=0.10&digVal=") + lowerDig +
             QStringLiteral("&cIdToken=000001")},
        {"layout 3.10 uses the bare key even when 2 is asked", 35, TpcnTipoAmbiente::taProducao,
         TpcnVersaoQrCode::veqr200, 3.10, "",
         QStringLiteral("https://sp/qr?tipo=1&chNFe=") + kChaveSP + QStringLiteral("&nVersao=100&tpAmb=1&dhEmi=") +
             lowerDh + QStringLiteral("&vNF=1234.57&vICMS=0.10&digVal=") + lowerDig +
             QStringLiteral("&cIdToken=000001")},
        {"other states keep upper-case hex; base without ?", 28, TpcnTipoAmbiente::taProducao,
         TpcnVersaoQrCode::veqr100, 4.00, "",
         QStringLiteral("https://se/qr?chNFe=") + kChaveSP + QStringLiteral("&nVersao=100&tpAmb=1&dhEmi=") +
             kDhEmiHex + QStringLiteral("&vNF=1234.57&vICMS=0.10&digVal=") + kDigestHex +
             QStringLiteral("&cIdToken=000001")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRORuNFe nfe;
        Preparar(nfe);
        nfe.Configuracoes().Geral().VersaoQRCode = c.versao;
        // 1234.565 must come out as "1234.57" and 0.1 as "0.10". The destination is trimmed, and a
        // blank one omits cDest altogether.
        const QString url = nfe.GetURLQRCode(c.cUF, c.amb, kChaveSP, QString::fromLatin1(c.dest), dhEmi,
                                             Currency(1234.565), Currency(0.1), kDigest, c.layout);
        // The 13 characters skipped below are the length of "&cHashQRCode=".
        const qsizetype p = url.indexOf(QStringLiteral("&cHashQRCode="));
        ASSERT_GT(p, 0) << url.toStdString();
        EXPECT_EQ(url.left(p), c.esperadoSemHash);
        // The hash covers the parameters, the token id and the CSC.
        const QString params = c.esperadoSemHash.mid(c.esperadoSemHash.indexOf(QStringLiteral("chNFe=")));
        EXPECT_EQ(url.mid(p + 13), Sha1(params + QStringLiteral("CSC-DE-TESTE")));
    }
}

TEST(QRCode, Version2Form)
{
    FusoFixo fuso(QStringLiteral("-03:00"));
    const TDateTime dhEmi = EncodeDateTime(2018, 10, 1, 7, 28, 14);
    const QString offline = QStringLiteral("41181033657677000156650010001654399001654399");
    const QString online = QStringLiteral("41181033657677000156650010001654391001654399");
    struct Caso {
        const char* nome;
        QString chave;
        QString semHash;  // up to and including the "|" before the hash
    };
    const Caso casos[] = {
        {"offline contingency carries day, total and digest (PR: lower case)", offline,
         QStringLiteral("https://pr/qr2?p=") + offline + QStringLiteral("|2|2|01|150.00|") + kDigestHex.toLower() +
             QStringLiteral("|1|")},
        {"online carries none of them", online, QStringLiteral("https://pr/qr2?p=") + online + QStringLiteral("|2|2|1|")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRORuNFe nfe;
        Preparar(nfe);
        nfe.Configuracoes().Geral().VersaoQRCode = TpcnVersaoQrCode::veqr200;
        // The destination "123" appears in neither case, since the version 2 form carries no
        // destination.
        const QString url = nfe.GetURLQRCode(41, TpcnTipoAmbiente::taHomologacao, c.chave, QStringLiteral("123"),
                                             dhEmi, Currency(150.0), Currency(0.0), kDigest, 4.00);
        ASSERT_TRUE(url.startsWith(c.semHash)) << url.toStdString();
        // The hashed text is what follows "?p=" with the trailing "|" dropped, plus the CSC. For
        // the online case that is the key, then "|2|2|1", then the CSC.
        const QString p = c.semHash.mid(c.semHash.indexOf(QStringLiteral("?p=")) + 3);
        EXPECT_EQ(url.mid(c.semHash.size()), Sha1(p.chopped(1) + QStringLiteral("CSC-DE-TESTE")));
    }
}

TEST(QRCode, OfflineCodeLaidOutAsTheSignedFixture)
{
    FISCAL_REQUIRE_SHARED(xml, "fixtures/xml/nfce_com_qrcode.xml");
    const QString doc = QString::fromUtf8(test::ReadBytes(xml));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("<qrCode>(?:<!\\[CDATA\\[)?([^<\\]]*)")).match(doc);
    ASSERT_TRUE(m.hasMatch());
    const QString publicado = m.captured(1);
    const QString digest = QRegularExpression(QStringLiteral("<DigestValue>([^<]*)")).match(doc).captured(1);

    TRORuNFe nfe;
    // The fixture uses the token id "1", not "000001".
    Preparar(nfe, "CSC-DE-TESTE", "1");
    nfe.Configuracoes().Geral().VersaoQRCode = TpcnVersaoQrCode::veqr200;
    const QString url = nfe.GetURLQRCode(29, TpcnTipoAmbiente::taHomologacao,
                                         QStringLiteral("29181033657677000156650010001654399001654399"), QString(),
                                         EncodeDateTime(2018, 10, 1, 7, 28, 14), Currency(150.0), Currency(0.0),
                                         digest, 4.00);
    // Parameters compared from "?p=" up to the hash, hex case aside.
    const auto parametros = [](const QString& u) {
        // Keeps the text from "?p=" up to the last "|" in lower case. This sets aside both the hex
        // case and the trailing hash, which depends on the CSC.
        return u.mid(u.indexOf(QStringLiteral("?p=")), u.lastIndexOf(QLatin1Char('|')) - u.indexOf(QStringLiteral("?p=")))
            .toLower();
    };
    EXPECT_EQ(parametros(url), parametros(publicado));
    // BA's version 2 key has no "?", so "?p=" is appended to it.
    EXPECT_TRUE(url.startsWith(QStringLiteral("https://ba/qr?p=")));
}

TEST(QRCode, TokenIdAndBadInput)
{
    FusoFixo fuso(QStringLiteral("-03:00"));
    const TDateTime dhEmi = EncodeDateTime(2018, 10, 1, 7, 28, 14);
    const auto gerar = [&](TRORuNFe& nfe, const QString& chave) {
        return nfe.GetURLQRCode(35, TpcnTipoAmbiente::taProducao, chave, QString(), dhEmi, Currency(1.0),
                                Currency(0.0), kDigest, 4.00);
    };
    {
        TRORuNFe nfe;
        Preparar(nfe, "CSC", "000001");
        nfe.Configuracoes().Geral().VersaoQRCode = TpcnVersaoQrCode::veqr100;
        // Version 1 writes the token id as configured, "000001".
        EXPECT_TRUE(gerar(nfe, kChaveSP).contains(QStringLiteral("&cIdToken=000001&cHashQRCode=")));
        nfe.Configuracoes().Geral().VersaoQRCode = TpcnVersaoQrCode::veqr200;
        // Version 2 writes the same token id as "1".
        EXPECT_TRUE(gerar(nfe, kChaveSP).contains(QStringLiteral("|2|1|1|")));
    }

    struct Caso {
        const char* nome;
        const char* csc;
        QString chave;
        const char* contem;  // expected in the message of ERORuNFeException
    };
    // A CSC of only spaces is refused like an empty one. The key must have exactly 44 digits; 43,
    // 45 and none are all refused.
    const Caso casos[] = {
        {"empty CSC", "", kChaveSP, "CSC"},
        {"blank CSC", "   ", kChaveSP, "CSC"},
        {"key with 43 digits", "CSC", kChaveSP.left(43), "44"},
        {"key with 45 digits", "CSC", kChaveSP + QLatin1Char('1'), "44"},
        {"empty key", "CSC", QString(), "44"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRORuNFe nfe;
        Preparar(nfe, c.csc);
        // The URL is discarded; only the exception text matters.
        const QString msg = MensagemDe([&] { gerar(nfe, c.chave); });
        EXPECT_TRUE(msg.startsWith(QStringLiteral("ERORuNFeException: "))) << msg.toStdString();
        EXPECT_TRUE(msg.contains(QString::fromLatin1(c.contem))) << msg.toStdString();
    }

    // Lookup errors reach the caller.
    TRORuNFe nfe;
    Preparar(nfe);
    // cUF 33 resolves to the section NFCe_RJ_P, which kTabela lacks. The lookup's own message
    // passes through without the ERORuNFeException prefix.
    EXPECT_EQ(MensagemDe([&] {
                  nfe.GetURLQRCode(33, TpcnTipoAmbiente::taProducao, kChaveSP, QString(), dhEmi, Currency(1.0),
                                   Currency(0.0), kDigest, 4.00);
              }),
              QStringLiteral("Sessão \"NFCe_RJ_P\", não encontrada no arquivo \"RORuNFeServicos\""));
}

TEST(QRCode, ConsultationAddress)
{
    struct Caso {
        const char* nome;
        TpcnVersaoQrCode versao;
        double layout;
        const char* url;
    };
    // Version 2 with layout 4.00 reads the "_2.00" key. Version 1, or layout 3.10 even when
    // version 2 is asked, reads the bare key.
    const Caso casos[] = {
        {"version 2", TpcnVersaoQrCode::veqr200, 4.00, "https://sp/consulta2"},
        {"version 1 reads the bare key", TpcnVersaoQrCode::veqr100, 4.00, "https://sp/consulta"},
        {"layout 3.10", TpcnVersaoQrCode::veqr200, 3.10, "https://sp/consulta"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TRORuNFe nfe;
        Preparar(nfe);
        nfe.Configuracoes().Geral().VersaoQRCode = c.versao;
        EXPECT_EQ(nfe.GetURLConsultaNFCe(35, TpcnTipoAmbiente::taProducao, c.layout), QString::fromLatin1(c.url));
    }
    TRORuNFe nfe;
    Preparar(nfe);
    // NFCe_PR_H has no URL-ConsultaNFCe key of any version, so the message names the service, the
    // section and the table.
    EXPECT_EQ(MensagemDe([&] { nfe.GetURLConsultaNFCe(41, TpcnTipoAmbiente::taHomologacao, 4.00); }),
              QStringLiteral("URL para o serviço \"URL-ConsultaNFCe\" não encontrada na sessão \"NFCe_PR_H\" no "
                             "arquivo \"RORuNFeServicos\""));
}

TEST(QRCode, ConsultationAddressFromTheBuiltInTable)
{
    FISCAL_REQUIRE_SHARED(uriJson, "fixtures/data/uri_consulta_nfce.json");
    test::TempDir tmp;
    TRORuNFe nfe;
    // The file is never created, so the built-in table answers.
    nfe.Configuracoes().Arquivos().SetIniServicos(tmp.File(QStringLiteral("nenhum.ini")));
    nfe.Configuracoes().Geral().VersaoQRCode = TpcnVersaoQrCode::veqr200;
    EXPECT_EQ(nfe.GetURLConsultaNFCe(35, TpcnTipoAmbiente::taProducao, 4.00),
              QStringLiteral("https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica"));
    EXPECT_EQ(nfe.GetURLConsultaNFCe(29, TpcnTipoAmbiente::taHomologacao, 4.00),
              QStringLiteral("http://hinternet.sefaz.ba.gov.br/nfce/consulta"));
}

TEST(ChaveContingencia, KeyAndCheckDigit)
{
    struct Caso {
        const char* nome;
        std::function<void(TNFe&)> preparar;
        const char* chave;
    };
    const Caso casos[] = {
        {"foreign destination, total ending in half a cent rounds to even",
         [](TNFe& n) {
             n.Dest.EnderDest.UF = QStringLiteral("EX");
             n.Dest.EnderDest.cMun = 9999999;
             n.Dest.CNPJCPF = QStringLiteral("123");
             n.Ide.tpNF = TpcnTipoNFe::tnSaida;
             n.Ide.tpEmis = TpcnTipoEmissao::teNormal;
             n.Total.ICMSTot.vNF = Currency(10.005);
             n.Total.ICMSTot.vICMS = Currency(1.0);
             n.Ide.dEmi = EncodeDate(2019, 3, 5);
         },
         "990000000000000000000000000100012054"},
        {"outgoing to a CPF, half a cent rounds up to even, FS-DA",
         [](TNFe& n) {
             n.Dest.EnderDest.UF = QStringLiteral("SP");
             n.Dest.EnderDest.cMun = 3550308;
             n.Emit.EnderEmit.cMun = 4106902;
             n.Dest.CNPJCPF = QStringLiteral("12345678909");
             n.Ide.tpNF = TpcnTipoNFe::tnSaida;
             n.Ide.tpEmis = TpcnTipoEmissao::teFSDA;
             n.Total.ICMSTot.vNF = Currency(10.015);
             n.Ide.dEmi = EncodeDate(2019, 3, 31);
         },
         "355000123456789090000000000100222313"},
        {"incoming uses the issuer's municipality",
         [](TNFe& n) {
             n.Dest.EnderDest.cMun = 3550308;
             n.Emit.EnderEmit.cMun = 4106902;
             n.Ide.tpNF = TpcnTipoNFe::tnEntrada;
             n.Ide.tpEmis = TpcnTipoEmissao::teSVCRS;
             n.Total.ICMSTot.vST = Currency(0.01);
             n.Ide.dEmi = EncodeDate(2019, 3, 9);
         },
         "417000000000000000000000000000021091"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFe n;
        c.preparar(n);
        TRORuNFe nfe;
        // The key has 36 digits, and its last digit must equal the one GerarDigito_Contigencia
        // computes over the first 35.
        const QString chave = nfe.GerarChaveContingencia(n);
        EXPECT_EQ(chave, QString::fromLatin1(c.chave));
        int digito = -1;
        EXPECT_TRUE(TRORuNFe::GerarDigito_Contigencia(digito, chave.left(35)));
        EXPECT_EQ(chave.right(1), QString::number(digito));
    }
}

TEST(ChaveContingencia, CheckDigit)
{
    struct Caso {
        const char* texto;
        bool ok;
        int digito;
    };
    // The cases fit weights that rise from 2 at the rightmost digit, modulo 11. 6×2=12 leaves 1,
    // and remainders 0 and 1 give digit 0; 1×3 leaves 3, giving 11−3=8. Fewer than 35 digits, or
    // empty text, returns false, and the digit is still set to 0 (d starts at -1).
    const Caso casos[] = {
        {"99000000000000000000000000010001205", true, 4},
        {"35000012345678909000000000010022231", true, 2},
        {"35-0000.1234 5678909000000000010022231", true, 2},  // non-digits dropped
        {"00000000000000000000000000000000000", true, 0},      // remainder 0
        {"00000000000000000000000000000000010", true, 8},      // remainder 3
        {"00000000000000000000000000000000006", true, 0},      // remainder 1
        {"3500001234567890900000000001002223", false, 0},      // 34 digits
        {"", false, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        int d = -1;
        const bool ok = TRORuNFe::GerarDigito_Contigencia(d, QString::fromLatin1(c.texto));
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(d, c.digito);
    }
}
