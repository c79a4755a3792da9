/*
 * Checks the invoice component's configuration object: its owner check, the presets that tie the
 * SSL library choice to three backends, the rules each setter applies to its input, the copy made
 * by Assign, and saving to and loading from ini files with encoded secrets. Setters push their
 * values into the component's SSL facade, so ExpectBackends compares every backend both in the
 * general settings and in that facade. Each test builds its own component. The password test fixes
 * the clock with a scoped clock for its duration.
 */
#include "fiscal/component/config/configuracoes.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/base/utils.h"
#include "platform/core/clock.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace fiscal;

namespace {

// The three values a library preset sets, in the order ExpectBackends compares them.
struct Backends {
    TSSLCryptLib cry;
    TSSLHttpLib http;
    TSSLXmlSignLib xs;
};

void ExpectBackends(const TRORuNFe& nfe, const Backends& b)
{
    const TGeralConf& g = nfe.Configuracoes().Geral();
    EXPECT_EQ(g.SSLCryptLib(), b.cry);
    EXPECT_EQ(g.SSLHttpLib(), b.http);
    EXPECT_EQ(g.SSLXmlSignLib(), b.xs);
    // The facade always mirrors the configuration.
    EXPECT_EQ(nfe.SSL().SSLCryptLib(), b.cry);
    EXPECT_EQ(nfe.SSL().SSLHttpLib(), b.http);
    EXPECT_EQ(nfe.SSL().SSLXmlSignLib(), b.xs);
}

}  // namespace

TEST(Configuracoes, OwnerMustBeTheInvoiceComponent)
{
    TRORuComponent outro;
    try {
        // Any owner other than the invoice component makes the constructor throw.
        TConfiguracoesNFe conf(&outro);
        FAIL() << "no exception";
    } catch (const ERORuDFeException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Owner de TConfiguracoes deve ser do tipo TRORuDFe"));
    }
    TConfiguracoesNFe semDono(nullptr);  // allowed: pushes nothing
    semDono.Certificados().SetNumeroSerie(QStringLiteral("ab"));
    // Serial numbers are uppercased even when no owner receives them.
    EXPECT_EQ(semDono.Certificados().NumeroSerie(), QStringLiteral("AB"));
    // With a null owner these names still come out, so the invoice configuration supplies them
    // itself.
    EXPECT_EQ(semDono.SessaoIni(), QStringLiteral("NFe"));
    EXPECT_EQ(semDono.WebServices().ResourceName, QStringLiteral("RORuNFeServicos"));
}

TEST(Configuracoes, SSLLibPresetsAndRecalculation)
{
    TRORuNFe nfe;
    TGeralConf& g = nfe.Configuracoes().Geral();
    // A new component starts with no library preset.
    EXPECT_EQ(g.SSLLib(), TSSLLib::libNone);

    struct Caso {
        const char* nome;
        TSSLLib lib;
        Backends esperado;
    };
    const Caso casos[] = {
        {"OpenSSL", TSSLLib::libOpenSSL, {TSSLCryptLib::cryOpenSSL, TSSLHttpLib::httpOpenSSL, TSSLXmlSignLib::xsXmlSec}},
        {"Capicom", TSSLLib::libCapicom, {TSSLCryptLib::cryCapicom, TSSLHttpLib::httpWinINet, TSSLXmlSignLib::xsMsXmlCapicom}},
        {"CapicomSoap", TSSLLib::libCapicomSoap, {TSSLCryptLib::cryCapicom, TSSLHttpLib::httpIndy, TSSLXmlSignLib::xsMsXmlCapicom}},
        {"WinCrypt", TSSLLib::libWinCrypt, {TSSLCryptLib::cryWinCrypt, TSSLHttpLib::httpWinHttp, TSSLXmlSignLib::xsLibXml2}},
        {"None", TSSLLib::libNone, {TSSLCryptLib::cryNone, TSSLHttpLib::httpNone, TSSLXmlSignLib::xsNone}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each preset sets all three backends, and CalcSSLLib is expected to report true right
        // after any of them, libNone included.
        g.SetSSLLib(c.lib);
        EXPECT_EQ(g.SSLLib(), c.lib);
        EXPECT_TRUE(g.CalcSSLLib());
        ExpectBackends(nfe, c.esperado);
    }

    // One backend changed by hand: custom; back again: the preset.
    g.SetSSLLib(TSSLLib::libCapicom);
    // One backend changed by hand so it no longer matches libCapicom turns the library into
    // libCustom, while the facade still receives the new backend.
    g.SetSSLHttpLib(TSSLHttpLib::httpWinHttp);
    EXPECT_EQ(g.SSLLib(), TSSLLib::libCustom);
    EXPECT_EQ(nfe.SSL().SSLHttpLib(), TSSLHttpLib::httpWinHttp);
    // Putting the preset's own value back makes the three match libCapicom again.
    g.SetSSLHttpLib(TSSLHttpLib::httpWinINet);
    EXPECT_EQ(g.SSLLib(), TSSLLib::libCapicom);

    // libCustom changes none of the three.
    g.SetSSLLib(TSSLLib::libCustom);
    EXPECT_EQ(g.SSLLib(), TSSLLib::libCustom);
    ExpectBackends(nfe, {TSSLCryptLib::cryCapicom, TSSLHttpLib::httpWinINet, TSSLXmlSignLib::xsMsXmlCapicom});
    // The next backend setter recomputes it from the three values.
    g.SetSSLXmlSignLib(TSSLXmlSignLib::xsMsXmlCapicom);
    EXPECT_EQ(g.SSLLib(), TSSLLib::libCapicom);
}

TEST(Configuracoes, SetterRules)
{
    TRORuNFe nfe;
    TConfiguracoesNFe& conf = nfe.Configuracoes();
    TWebServicesConf& ws = conf.WebServices();

    struct CasoUF {
        const char* valor;
        const char* uf;
        int codigo;
    };
    // Each case first resets to SP, so the cases that expect SP and 35 back show that rejected
    // input keeps the previous state. XX, an empty string and " RJ" with its leading space are
    // such cases. RJ and AM are accepted with codes 33 and 13.
    for (const CasoUF& c : {CasoUF{"sp", "SP", 35}, CasoUF{"XX", "SP", 35}, CasoUF{"", "SP", 35},
                            CasoUF{" RJ", "SP", 35}, CasoUF{"RJ", "RJ", 33}, CasoUF{"AM", "AM", 13}}) {
        SCOPED_TRACE(c.valor);
        ws.SetUF(QStringLiteral("SP"));
        ws.SetUF(QString::fromLatin1(c.valor));
        EXPECT_EQ(ws.UF(), QString::fromLatin1(c.uf));
        EXPECT_EQ(ws.UFCodigo(), c.codigo);
    }

    // Zero or negative attempts fall back to 5, and any positive count is kept.
    for (auto [valor, lido] : {std::pair{0, 5}, {-3, 5}, {1, 1}, {20, 20}}) {
        ws.SetTentativas(valor);
        EXPECT_EQ(ws.Tentativas(), lido) << valor;
    }
    // Intervals below 1000 are raised to 1000. From 1000 upward they are kept.
    for (auto [valor, lido] : {std::pair{0u, 1000u}, {500u, 1000u}, {1000u, 1000u}, {1001u, 1001u}}) {
        ws.SetIntervaloTentativas(valor);
        EXPECT_EQ(ws.IntervaloTentativas(), lido) << valor;
    }
    ws.Ambiente = TpcnTipoAmbiente::taProducao;
    // Production maps to code 1 and homologation to code 2.
    EXPECT_EQ(ws.AmbienteCodigo(), 1);
    ws.Ambiente = TpcnTipoAmbiente::taHomologacao;
    EXPECT_EQ(ws.AmbienteCodigo(), 2);

    TGeralConfNFe& g = conf.Geral();
    // The CSC id is trimmed and zero-padded to six digits, and text that is not a number counts as
    // zero. So "12" gives 000012, " 3 " gives 000003 and "abc" gives 000000.
    for (auto [valor, lido] : {std::pair{"12", "000012"}, {"abc", "000000"}, {"7", "000007"}, {" 3 ", "000003"}}) {
        g.SetIdCSC(QString::fromLatin1(valor));
        EXPECT_EQ(g.IdCSC(), QString::fromLatin1(lido)) << valor;
    }
    // The CSC is only trimmed.
    g.SetCSC(QStringLiteral("  ABC123  "));
    EXPECT_EQ(g.CSC(), QStringLiteral("ABC123"));

    // The default model code is 55 and NFCe is 65. The component's model name follows the setting.
    EXPECT_EQ(g.ModeloDFCodigo(), 55);
    g.SetModeloDF(TpcnModeloDF::moNFCe);
    EXPECT_EQ(g.ModeloDFCodigo(), 65);
    EXPECT_EQ(nfe.GetNomeModeloDFe(), QStringLiteral("NFCe"));

    // The default alert format. A value with none of its markers, or an empty one, is replaced by
    // it, while values holding %MSG% or %TAG% are kept as given.
    const QString padrao = QStringLiteral("TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
    for (auto [valor, lido] : {std::pair<QString, QString>{QStringLiteral("sem marcador"), padrao},
                               {QString(), padrao},
                               {QStringLiteral("%MSG%"), QStringLiteral("%MSG%")},
                               {QStringLiteral("x %TAG% y"), QStringLiteral("x %TAG% y")}}) {
        g.SetFormatoAlerta(valor);
        EXPECT_EQ(g.FormatoAlerta(), lido) << valor.toStdString();
    }

    g.FormaEmissao = TpcnTipoEmissao::teSVCRS;
    // teSVCRS maps to emission code 7.
    EXPECT_EQ(g.FormaEmissaoCodigo(), 7);

    TCertificadosConf& cert = conf.Certificados();
    // Spaces are removed and hex letters uppercased, in the configuration and in the facade alike:
    // " 0a 1b " becomes 0A1B.
    cert.SetNumeroSerie(QStringLiteral(" 0a 1b "));
    EXPECT_EQ(cert.NumeroSerie(), QStringLiteral("0A1B"));
    EXPECT_EQ(nfe.SSL().NumeroSerie(), QStringLiteral("0A1B"));
}

TEST(Configuracoes, PasswordHeldObfuscatedWithAClockKey)
{
    // The clock is fixed to the millisecond, so what Senha returns can be checked against exact
    // values however the stored form is built.
    FixedClock relogio(QDateTime(QDate(2026, 3, 4), QTime(13, 5, 9, 42), QTimeZone::utc()));
    ScopedClock usar(&relogio);
    TRORuNFe nfe;
    TCertificadosConf& cert = nfe.Configuracoes().Certificados();

    cert.SetSenha("segredo");
    EXPECT_EQ(cert.Senha(), QByteArray("segredo"));
    EXPECT_EQ(nfe.SSL().Senha(), QByteArray("segredo"));

    // Same password again at another time: nothing changes.
    relogio.Sleep(1234);
    cert.SetSenha("segredo");
    EXPECT_EQ(cert.Senha(), QByteArray("segredo"));

    cert.SetSenha("outra");
    EXPECT_EQ(cert.Senha(), QByteArray("outra"));
    EXPECT_EQ(nfe.SSL().Senha(), QByteArray("outra"));
    // An empty password reads back empty.
    cert.SetSenha(QByteArray());
    EXPECT_TRUE(cert.Senha().isEmpty());
}

TEST(Configuracoes, FacadeMirrorsWebServiceAndCertificateSettings)
{
    TRORuNFe nfe;
    TConfiguracoesNFe& conf = nfe.Configuracoes();
    // Construction pushed the namespace and the defaults.
    EXPECT_EQ(nfe.SSL().NameSpaceURI(), QStringLiteral("http://www.portalfiscal.inf.br/nfe"));
    // The facade starts with a 5000 timeout.
    EXPECT_EQ(nfe.SSL().TimeOut(), 5000);

    TWebServicesConf& ws = conf.WebServices();
    // Each proxy, timeout and SSL-type setter forwards its value to the facade at once.
    ws.SetProxyHost(QStringLiteral("proxy.local"));
    ws.SetProxyPort(QStringLiteral("3128"));
    ws.SetProxyUser(QStringLiteral("u"));
    ws.SetProxyPass(QStringLiteral("p"));
    ws.SetTimeOut(9000);
    ws.SetTimeOutPorThread(true);
    ws.SetSSLType(TSSLType::LT_TLSv1_2);
    EXPECT_EQ(nfe.SSL().ProxyHost(), QStringLiteral("proxy.local"));
    EXPECT_EQ(nfe.SSL().ProxyPort(), QStringLiteral("3128"));
    EXPECT_EQ(nfe.SSL().ProxyUser(), QStringLiteral("u"));
    EXPECT_EQ(nfe.SSL().ProxyPass(), QStringLiteral("p"));
    EXPECT_EQ(nfe.SSL().TimeOut(), 9000);
    EXPECT_TRUE(nfe.SSL().TimeOutPorThread());
    EXPECT_EQ(nfe.SSL().SSLType(), TSSLType::LT_TLSv1_2);

    TCertificadosConf& cert = conf.Certificados();
    // The certificate file and its raw bytes reach the facade too.
    cert.SetArquivoPFX(QStringLiteral("/tmp/a.pfx"));
    cert.SetDadosPFX("PFXDATA");
    EXPECT_EQ(nfe.SSL().ArquivoPFX(), QStringLiteral("/tmp/a.pfx"));
    EXPECT_EQ(nfe.SSL().DadosPFX(), QByteArray("PFXDATA"));
}

TEST(Configuracoes, AssignCopiesThroughTheSettersIntoTheOtherFacade)
{
    TRORuNFe origem;
    TConfiguracoesNFe& o = origem.Configuracoes();
    // A preset set on the source must arrive at the destination with all three of its backends.
    o.Geral().SetSSLLib(TSSLLib::libWinCrypt);
    o.Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    o.Geral().SetIdCSC(QStringLiteral("3"));
    o.Geral().SetCSC(QStringLiteral("CSC-X"));
    o.Geral().VersaoQRCode = TpcnVersaoQrCode::veqr200;
    o.Geral().ValidarDigest = false;
    o.Geral().IdentarXML = true;  // not copied
    o.WebServices().SetUF(QStringLiteral("RJ"));
    o.WebServices().Ambiente = TpcnTipoAmbiente::taProducao;
    o.WebServices().SetTentativas(20);
    o.WebServices().SetProxyHost(QStringLiteral("h"));
    o.WebServices().SetTimeOut(7000);
    o.WebServices().SetParams({QStringLiteral("[NFe_SP_P]"), QStringLiteral("a=b")});
    o.Certificados().SetNumeroSerie(QStringLiteral("abc"));
    o.Certificados().SetSenha("pw");
    o.Certificados().VerificarValidade = false;  // not copied
    o.Arquivos().SetPathSalvar(QStringLiteral("/tmp/x"));
    o.Arquivos().PathNFe = QStringLiteral("/tmp/x/Emitidas");
    o.Arquivos().SetSepararPorDia(true);
    o.Arquivos().OrdenacaoPath().Add().Item = TTagOrdenacaoPath::opData;
    o.RespTec().SetIdCSRT(4);
    o.RespTec().SetCSRT(QStringLiteral("tok"));

    TRORuNFe destino;
    TConfiguracoesNFe& d = destino.Configuracoes();
    // Assign copies through the destination's setters, so its facade also receives the serial
    // number, password, proxy host and timeout.
    d.Assign(&o);

    EXPECT_EQ(d.Geral().SSLLib(), TSSLLib::libWinCrypt);
    ExpectBackends(destino, {TSSLCryptLib::cryWinCrypt, TSSLHttpLib::httpWinHttp, TSSLXmlSignLib::xsLibXml2});
    EXPECT_EQ(d.Geral().ModeloDFCodigo(), 65);
    EXPECT_EQ(d.Geral().IdCSC(), QStringLiteral("000003"));
    EXPECT_EQ(d.Geral().CSC(), QStringLiteral("CSC-X"));
    EXPECT_EQ(d.Geral().VersaoQRCode, TpcnVersaoQrCode::veqr200);
    EXPECT_FALSE(d.Geral().ValidarDigest);
    // Fields Assign skips keep the destination's defaults: IdentarXML false and VerificarValidade
    // true.
    EXPECT_FALSE(d.Geral().IdentarXML);
    EXPECT_EQ(d.WebServices().UF(), QStringLiteral("RJ"));
    EXPECT_EQ(d.WebServices().UFCodigo(), 33);
    EXPECT_EQ(d.WebServices().Ambiente, TpcnTipoAmbiente::taProducao);
    EXPECT_EQ(d.WebServices().Tentativas(), 20);
    EXPECT_EQ(d.WebServices().Params().size(), 2);
    EXPECT_EQ(destino.SSL().ProxyHost(), QStringLiteral("h"));
    EXPECT_EQ(destino.SSL().TimeOut(), 7000);
    EXPECT_EQ(d.Certificados().NumeroSerie(), QStringLiteral("ABC"));
    EXPECT_EQ(destino.SSL().NumeroSerie(), QStringLiteral("ABC"));
    EXPECT_EQ(d.Certificados().Senha(), QByteArray("pw"));
    EXPECT_EQ(destino.SSL().Senha(), QByteArray("pw"));
    EXPECT_TRUE(d.Certificados().VerificarValidade);
    // The save folder keeps the trailing slash its setter added.
    EXPECT_EQ(d.Arquivos().PathSalvar(), QStringLiteral("/tmp/x/"));
    EXPECT_EQ(d.Arquivos().PathNFe, QStringLiteral("/tmp/x/Emitidas"));
    // Only the day flag was set on the source, and the month flag comes with it.
    EXPECT_TRUE(d.Arquivos().SepararPorMes());
    EXPECT_TRUE(d.Arquivos().SepararPorDia());
    ASSERT_EQ(d.Arquivos().OrdenacaoPath().Count(), 1);
    EXPECT_EQ(d.Arquivos().OrdenacaoPath()[0].Item, TTagOrdenacaoPath::opData);
    EXPECT_EQ(d.RespTec().IdCSRT(), 4);
    EXPECT_EQ(d.RespTec().CSRT(), QStringLiteral("tok"));
}

TEST(Configuracoes, GravarIniThenLerIniGivesTheSameValues)
{
    test::TempDir dir;
    TRORuNFe origem;
    TConfiguracoesNFe& o = origem.Configuracoes();
    o.Geral().SetSSLLib(TSSLLib::libCapicom);
    o.Geral().FormaEmissao = TpcnTipoEmissao::teOffLine;
    o.Geral().Salvar = false;
    o.Geral().SetFormatoAlerta(QStringLiteral("%MSG%"));
    o.Geral().IdentarXML = true;
    o.Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    o.Geral().VersaoDF = TpcnVersaoDF::ve310;
    o.Geral().SetIdCSC(QStringLiteral("2"));
    o.Geral().SetCSC(QStringLiteral("CSCVAL"));
    o.Geral().ForcarGerarTagRejeicao938 = TForcarGeracaoTag::fgtSempre;
    o.WebServices().SetUF(QStringLiteral("MG"));
    o.WebServices().Ambiente = TpcnTipoAmbiente::taProducao;
    o.WebServices().SetProxyHost(QStringLiteral("proxy"));
    o.WebServices().SetProxyPort(QStringLiteral("8080"));
    o.WebServices().SetProxyUser(QStringLiteral("usr"));
    // The proxy password holds a non-ASCII letter, so the round trip must keep the text encoding.
    o.WebServices().SetProxyPass(QStringLiteral("senhaÇ"));
    o.WebServices().SetTimeOut(12000);
    o.WebServices().SetIntervaloTentativas(3000);
    o.WebServices().AguardarConsultaRet = 1500;
    o.WebServices().SetSSLType(TSSLType::LT_TLSv1_2);
    o.WebServices().QuebradeLinha = QStringLiteral(";");
    o.WebServices().TimeZoneConf().SetModoDeteccao(TTimeZoneModoDeteccao::tzManual);
    o.WebServices().TimeZoneConf().SetTimeZoneStr(QStringLiteral("-04:00"));
    o.Certificados().SetArquivoPFX(QStringLiteral("/certs/a.pfx"));
    // Arbitrary binary bytes, one of them outside ASCII, for the PFX data to survive the file.
    o.Certificados().SetDadosPFX(QByteArray("\x01\x02PFX\xff", 6));
    o.Certificados().SetSenha("p@ss");
    o.Certificados().VerificarValidade = false;
    o.Arquivos().SetPathSalvar(dir.File(QStringLiteral("docs")));
    o.Arquivos().SetPathSchemas(dir.File(QStringLiteral("sch")));
    o.Arquivos().SetIniServicos(dir.File(QStringLiteral("srv.ini")));
    o.Arquivos().SepararPorAno = true;
    o.Arquivos().SetSepararPorDia(true);
    o.Arquivos().DownloadDFe().PathDownload = QStringLiteral("/down");
    o.Arquivos().DownloadDFe().SepararPorNome = true;
    o.Arquivos().PathInu = QStringLiteral("/inu");
    o.Arquivos().EmissaoPathNFe = true;
    o.RespTec().SetIdCSRT(9);
    o.RespTec().SetCSRT(QStringLiteral("csrt"));

    const QString arquivo = dir.File(QStringLiteral("conf.ini"));
    o.GravarIni(arquivo);
    // The written file must give group and others neither read nor write permission.
    EXPECT_EQ(QFileInfo(arquivo).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    TRORuNFe destino;
    TConfiguracoesNFe& d = destino.Configuracoes();
    // A second component reads the file back through an in-memory ini loaded from it.
    d.LerIni(TMemIniFile(arquivo));
    EXPECT_EQ(d.Geral().SSLLib(), TSSLLib::libCapicom);
    // Reading libCapicom back also sets the three backends to that preset.
    ExpectBackends(destino, {TSSLCryptLib::cryCapicom, TSSLHttpLib::httpWinINet, TSSLXmlSignLib::xsMsXmlCapicom});
    EXPECT_EQ(d.Geral().FormaEmissao, TpcnTipoEmissao::teOffLine);
    EXPECT_FALSE(d.Geral().Salvar);
    EXPECT_EQ(d.Geral().FormatoAlerta(), QStringLiteral("%MSG%"));
    EXPECT_TRUE(d.Geral().IdentarXML);
    EXPECT_EQ(d.Geral().ModeloDF(), TpcnModeloDF::moNFCe);
    EXPECT_EQ(d.Geral().VersaoDF, TpcnVersaoDF::ve310);
    EXPECT_EQ(d.Geral().IdCSC(), QStringLiteral("000002"));
    EXPECT_EQ(d.Geral().CSC(), QStringLiteral("CSCVAL"));
    EXPECT_EQ(d.Geral().ForcarGerarTagRejeicao938, TForcarGeracaoTag::fgtSempre);
    EXPECT_EQ(d.WebServices().UF(), QStringLiteral("MG"));
    EXPECT_EQ(d.WebServices().Ambiente, TpcnTipoAmbiente::taProducao);
    EXPECT_EQ(d.WebServices().ProxyHost(), QStringLiteral("proxy"));
    EXPECT_EQ(d.WebServices().ProxyPort(), QStringLiteral("8080"));
    EXPECT_EQ(d.WebServices().ProxyUser(), QStringLiteral("usr"));
    EXPECT_EQ(d.WebServices().ProxyPass(), QStringLiteral("senhaÇ"));
    EXPECT_EQ(destino.SSL().ProxyPass(), QStringLiteral("senhaÇ"));
    EXPECT_EQ(d.WebServices().TimeOut(), 12000);
    EXPECT_EQ(d.WebServices().IntervaloTentativas(), 3000u);
    EXPECT_EQ(d.WebServices().AguardarConsultaRet, 1500u);
    EXPECT_EQ(d.WebServices().SSLType(), TSSLType::LT_TLSv1_2);
    EXPECT_EQ(d.WebServices().QuebradeLinha, QStringLiteral(";"));
    EXPECT_EQ(d.WebServices().TimeZoneConf().ModoDeteccao(), TTimeZoneModoDeteccao::tzManual);
    EXPECT_EQ(d.WebServices().TimeZoneConf().TimeZoneStr(), QStringLiteral("-04:00"));
    EXPECT_EQ(d.Certificados().ArquivoPFX(), QStringLiteral("/certs/a.pfx"));
    EXPECT_EQ(d.Certificados().DadosPFX(), QByteArray("\x01\x02PFX\xff", 6));
    EXPECT_EQ(d.Certificados().Senha(), QByteArray("p@ss"));
    EXPECT_FALSE(d.Certificados().VerificarValidade);
    // Folders read back with the trailing slash their setter adds.
    EXPECT_EQ(d.Arquivos().PathSalvar(), dir.File(QStringLiteral("docs/")));
    EXPECT_EQ(d.Arquivos().PathSchemas(), dir.File(QStringLiteral("sch/")));
    EXPECT_EQ(d.Arquivos().IniServicos(), dir.File(QStringLiteral("srv.ini")));
    EXPECT_TRUE(d.Arquivos().SepararPorAno);
    EXPECT_TRUE(d.Arquivos().SepararPorMes());
    EXPECT_TRUE(d.Arquivos().SepararPorDia());
    EXPECT_EQ(d.Arquivos().DownloadDFe().PathDownload, QStringLiteral("/down"));
    EXPECT_TRUE(d.Arquivos().DownloadDFe().SepararPorNome);
    EXPECT_EQ(d.Arquivos().PathInu, QStringLiteral("/inu"));
    EXPECT_TRUE(d.Arquivos().EmissaoPathNFe);
    EXPECT_EQ(d.RespTec().IdCSRT(), 9);
    EXPECT_EQ(d.RespTec().CSRT(), QStringLiteral("csrt"));

    // The secrets are not in clear in the file.
    const QByteArray texto = test::ReadBytes(arquivo);
    EXPECT_FALSE(texto.contains("p@ss"));
    // Neither the certificate password nor any part of the proxy password may appear as plain
    // text.
    EXPECT_FALSE(texto.contains("senha"));
}

TEST(Configuracoes, LerIniKeepsCurrentValuesForMissingOrBadKeys)
{
    TRORuNFe nfe;
    TConfiguracoesNFe& c = nfe.Configuracoes();
    c.WebServices().SetTimeOut(7000);
    c.WebServices().SetTentativas(8);
    c.WebServices().SetUF(QStringLiteral("PR"));
    c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
    c.Geral().VersaoDF = TpcnVersaoDF::ve310;
    c.Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    c.WebServices().Ambiente = TpcnTipoAmbiente::taProducao;
    c.Certificados().SetDadosPFX("old");
    c.Certificados().SetSenha("old");
    c.WebServices().SetProxyPass(QStringLiteral("old"));

    TMemIniFile ini;
    ini.SetStrings(QStringLiteral("[DFe]\n"
                                  "SSLCryptLib=9\n"       // outside the type
                                  "SSLHttpLib=abc\n"      // not a number
                                  "UF=\n"                 // empty: not a state
                                  "DadosPFX=***not base64***\n"
                                  "[NFe]\n"
                                  "Timeout=\n"
                                  "Tentativas=x\n"
                                  "VersaoDF=-1\n"
                                  "ModeloDF=2\n"
                                  "Ambiente=0\n"));
    c.LerIni(ini);
    // SSLCryptLib is outside the type and SSLHttpLib is not a number, so both keep their values
    // and the library stays libOpenSSL.
    EXPECT_EQ(c.Geral().SSLCryptLib(), TSSLCryptLib::cryOpenSSL);
    EXPECT_EQ(c.Geral().SSLHttpLib(), TSSLHttpLib::httpOpenSSL);
    EXPECT_EQ(c.Geral().SSLLib(), TSSLLib::libOpenSSL);
    // An empty UF keeps PR.
    EXPECT_EQ(c.WebServices().UF(), QStringLiteral("PR"));
    // An empty Timeout and a non-numeric Tentativas keep 7000 and 8.
    EXPECT_EQ(c.WebServices().TimeOut(), 7000);
    EXPECT_EQ(c.WebServices().Tentativas(), 8);
    // VersaoDF -1 and ModeloDF 2 are rejected, keeping ve310 and NFCe.
    EXPECT_EQ(c.Geral().VersaoDF, TpcnVersaoDF::ve310);
    EXPECT_EQ(c.Geral().ModeloDF(), TpcnModeloDF::moNFCe);
    EXPECT_EQ(c.WebServices().Ambiente, TpcnTipoAmbiente::taProducao);  // 0 is taProducao
    // Encoded values: not Base64 empties, missing empties.
    EXPECT_TRUE(c.Certificados().DadosPFX().isEmpty());
    // The password and the proxy password set to "old" above are lost even though the ini holds no
    // such keys.
    EXPECT_TRUE(c.Certificados().Senha().isEmpty());
    EXPECT_TRUE(c.WebServices().ProxyPass().isEmpty());
}

TEST(Configuracoes, EncodedKeysWithAndWithoutChaveCryptINI)
{
    struct Caso {
        const char* nome;
        QByteArray chave;
    };
    for (const Caso& caso : {Caso{"sem chave", QByteArray()}, Caso{"com chave", QByteArray("K3y!")}}) {
        SCOPED_TRACE(caso.nome);
        TRORuNFe nfe;
        TConfiguracoesNFe& c = nfe.Configuracoes();
        // The first case writes and reads with no key, the second with a fixed one.
        c.ChaveCryptINI = caso.chave;
        c.Certificados().SetDadosPFX("PFX-BYTES");
        c.Certificados().SetSenha("pfxpass");
        c.WebServices().SetProxyHost(QStringLiteral("hostk"));
        c.WebServices().SetProxyPass(QStringLiteral("proxypw"));
        TMemIniFile ini;
        // GravarIni also accepts an in-memory ini, so the stored text can be read back directly.
        c.GravarIni(ini);

        // The stored forms peers read.
        const QByteArray k = caso.chave.isEmpty() ? QByteArray() : caso.chave;
        // Without a key the certificate data and password are stored as plain Base64. With one,
        // they pass through StrCrypt with that key first.
        auto esperado = [&](const QByteArray& v) {
            return QString::fromLatin1((k.isEmpty() ? v : StrCrypt(v, k)).toBase64());
        };
        EXPECT_EQ(ini.ReadString(QStringLiteral("DFe"), QStringLiteral("DadosPFX")), esperado("PFX-BYTES"));
        EXPECT_EQ(ini.ReadString(QStringLiteral("DFe"), QStringLiteral("Senha")), esperado("pfxpass"));
        // The proxy password always passes through StrCrypt. With no ChaveCryptINI the proxy host,
        // hostk here, serves as the key.
        const QByteArray kProxy = caso.chave.isEmpty() ? QByteArray("hostk") : caso.chave;
        EXPECT_EQ(ini.ReadString(QStringLiteral("Proxy"), QStringLiteral("Senha")),
                  QString::fromLatin1(StrCrypt("proxypw", kProxy).toBase64()));

        TRORuNFe outro;
        // The reader is given the same ChaveCryptINI, and with it recovers all three values.
        outro.Configuracoes().ChaveCryptINI = caso.chave;
        outro.Configuracoes().LerIni(ini);
        EXPECT_EQ(outro.Configuracoes().Certificados().DadosPFX(), QByteArray("PFX-BYTES"));
        EXPECT_EQ(outro.Configuracoes().Certificados().Senha(), QByteArray("pfxpass"));
        EXPECT_EQ(outro.Configuracoes().WebServices().ProxyPass(), QStringLiteral("proxypw"));
    }
}

TEST(Configuracoes, LerParams)
{
    test::TempDir dir;
    TRORuNFe nfe;
    TConfiguracoesNFe& c = nfe.Configuracoes();
    c.WebServices().SetParams({QStringLiteral("antes")});
    const QString faltando = dir.File(QStringLiteral("nao.ini"));
    try {
        // A missing file throws with its path in the message.
        c.LerParams(faltando);
        FAIL() << "no exception";
    } catch (const ERORuDFeException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Arquivo de Parâmetro não encontrado: ") + faltando);
    }
    // The failed call leaves the previous params in place.
    EXPECT_EQ(c.WebServices().Params(), QStringList{QStringLiteral("antes")});

    QFile f(dir.File(QStringLiteral("p.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Written with CRLF line endings.
    f.write("[NFe_SP_P]\r\nNfeStatusServico_4.00=https://x\r\n");
    f.close();
    c.LerParams(f.fileName());
    // Each line becomes one entry without its line ending, and the section header is an entry too.
    EXPECT_EQ(c.WebServices().Params(),
              (QStringList{QStringLiteral("[NFe_SP_P]"), QStringLiteral("NfeStatusServico_4.00=https://x")}));
}
