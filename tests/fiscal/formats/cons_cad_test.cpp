/*
 * Checks the register query TConsCad and its answer TRetConsCad. Requests are filled field by
 * field, written by GerarXML and compared whole. When the shared schema file is found, the output
 * is also validated; when it is not, Validar returns an empty list and the check passes. Answers
 * are parsed by LerXML from Leitor.Arquivo into header fields and an InfCad collection. The tests
 * cover padding of CNPJ and CPF, what is kept when reading fails, and copying entries to another
 * object.
 */
#include "fiscal/formats/cons_cad.h"

#include "tests/fiscal/formats/schema_check.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace fiscal {
namespace {

// When test::SharedPath returns an empty path, no validation runs and the empty list returned
// looks the same as a valid document.
QStringList Validar(const QString& xml, const char* xsd)
{
    const QString path = test::SharedPath(QStringLiteral("schemas/PL_009_V4/") + QString::fromLatin1(xsd));
    return path.isEmpty() ? QStringList() : test::schema::Validate(xml.toUtf8(), path);
}

TEST(ConsCadTest, WritesOnlyTheFirstGivenIdentifier)
{
    struct Caso {
        const char* nome;
        const char* IE;
        const char* CNPJ;
        const char* CPF;
        const char* esperado;  // the identifier element written; null for none
    };
    // The order of the cases shows the precedence: IE first, then CNPJ, then CPF. Only one
    // identifier element is written, even when all three are set.
    const Caso casos[] = {
        {"IE", "110042490114", "", "", "<IE>110042490114</IE>"},
        {"IE wins over CNPJ and CPF", "110042490114", "93623057000128", "90483926086", "<IE>110042490114</IE>"},
        {"CNPJ", "", "93623057000128", "", "<CNPJ>93623057000128</CNPJ>"},
        {"CNPJ wins over CPF", "", "93623057000128", "90483926086", "<CNPJ>93623057000128</CNPJ>"},
        {"CPF", "", "", "90483926086", "<CPF>90483926086</CPF>"},
        {"none", "", "", "", nullptr},
    };
    for (const Caso& c : casos) {
        TConsCad cons;
        cons.UF = QStringLiteral("SP");
        cons.Versao = QStringLiteral("2.00");
        cons.IE = QString::fromLatin1(c.IE);
        cons.CNPJ = QString::fromLatin1(c.CNPJ);
        cons.CPF = QString::fromLatin1(c.CPF);
        // Alerts are joined with | into the failure message, so a failing case shows why.
        EXPECT_TRUE(cons.GerarXML()) << c.nome << ": " << cons.Gerador.ListaDeAlertas.join(QLatin1Char('|')).toStdString();
        const QString xml = cons.Gerador.ArquivoFormatoXML;
        const QString cabecalho =
            QStringLiteral("<ConsCad xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\"><infCons>"
                           "<xServ>CONS-CAD</xServ><UF>SP</UF>");
        // In the none case the expected XML closes right after UF, and GerarXML still returns
        // true.
        const QString identificador = c.esperado ? QString::fromLatin1(c.esperado) : QString();
        EXPECT_EQ(xml, cabecalho + identificador + QStringLiteral("</infCons></ConsCad>")) << c.nome;
        // Only cases that write an identifier are checked against the schema.
        if (c.esperado) {
            EXPECT_EQ(Validar(xml, "consCad_v2.00.xsd"), QStringList()) << c.nome;
        }
    }
}

TEST(ConsCadTest, ShortCpfIsZeroFilledAndAWrongOneAlertsUnderItsId)
{
    TConsCad cons;
    cons.UF = QStringLiteral("SP");
    cons.Versao = QStringLiteral("2.00");
    // Three digits are left-padded with zeros to eleven, so 123 becomes 00000000123. The padded
    // number still fails its check, and the first alert is filed under ID:CPF/CPF.
    cons.CPF = QStringLiteral("123");
    EXPECT_FALSE(cons.GerarXML());
    EXPECT_TRUE(cons.Gerador.ArquivoFormatoXML.contains(QStringLiteral("<CPF>00000000123</CPF>")));
    ASSERT_FALSE(cons.Gerador.ListaDeAlertas.isEmpty());
    EXPECT_TRUE(cons.Gerador.ListaDeAlertas.at(0).contains(QStringLiteral("ID:CPF/CPF")));
}

// A register answer by IE; the header carries no CNPJ, the entries do.
QString RetConsCad(const QString& entradas)
{
    // %1 receives the infCad entries after cUF. The header's IE element is what the padding test
    // swaps for a CNPJ.
    return QStringLiteral("<retConsCad versao=\"2.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infCons>"
                          "<verAplic>SP-CAD_PL_200</verAplic><cStat>111</cStat>"
                          "<xMotivo>Consulta cadastro com uma ocorrência</xMotivo><UF>SP</UF><IE>110042490114</IE>"
                          "<dhCons>2024-02-01T10:11:12-03:00</dhCons><cUF>35</cUF>%1</infCons></retConsCad>")
        .arg(entradas);
}

// Two entries. The first has a three-digit CNPJ and a full address. The second has a nine-digit
// CPF, a dBaixa and no address, so padding and defaults can be checked for each.
const QString kDuasEntradas = QStringLiteral(
    "<infCad><IE>110042490114</IE><CNPJ>191</CNPJ><UF>SP</UF><cSit>1</cSit><indCredNFe>1</indCredNFe>"
    "<indCredCTe>4</indCredCTe><xNome>BANCO DO BRASIL SA</xNome><xFant>BB</xFant><xRegApur>NORMAL - REGIME PERIÓDICO"
    "</xRegApur><CNAE>6422100</CNAE><dIniAtiv>1985-03-04</dIniAtiv><dUltSit>2010-01-05</dUltSit>"
    "<IEAtual>110042490114</IEAtual><ender><xLgr>AVENIDA PAULISTA</xLgr><nro>1230</nro><xCpl>ANDAR 5</xCpl>"
    "<xBairro>BELA VISTA</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><CEP>1310100</CEP></ender></infCad>"
    "<infCad><IE>110042490114</IE><CPF>123456789</CPF><UF>SP</UF><cSit>0</cSit><indCredNFe>0</indCredNFe>"
    "<indCredCTe>0</indCredCTe><xNome>JOSÉ DA SILVA</xNome><dBaixa>2020-12-31</dBaixa></infCad>");

TEST(RetConsCadTest, HeaderKeepsItsOwnValuesAndEachEntryItsOwn)
{
    const QString answer = RetConsCad(kDuasEntradas);
    // The fixture must itself pass the answer schema, so the parser is tested against a valid
    // document.
    ASSERT_EQ(Validar(answer, "retConsCad_v2.00.xsd"), QStringList());

    TRetConsCad ret;
    ret.Leitor.Arquivo = answer;
    ASSERT_TRUE(ret.LerXML());
    EXPECT_EQ(ret.versao, QStringLiteral("2.00"));
    EXPECT_EQ(ret.verAplic, QStringLiteral("SP-CAD_PL_200"));
    EXPECT_EQ(ret.cStat, 111);
    EXPECT_EQ(ret.xMotivo, QStringLiteral("Consulta cadastro com uma ocorrência"));
    EXPECT_EQ(ret.UF, QStringLiteral("SP"));
    EXPECT_EQ(ret.IE, QStringLiteral("110042490114"));
    // The header carries only IE, so its CNPJ and CPF stay empty even though the entries have
    // them.
    EXPECT_EQ(ret.CNPJ, QString());
    EXPECT_EQ(ret.CPF, QString());
    // The -03:00 offset is not applied: dhCons keeps the written clock time 10:11:12.
    EXPECT_EQ(ret.dhCons, EncodeDateTime(2024, 2, 1, 10, 11, 12));
    EXPECT_EQ(ret.cUF, 35);

    ASSERT_EQ(ret.InfCad.Count(), 2);
    const TInfCadCollectionItem& a = ret.InfCad[0];
    // CNPJ is left-padded to 14 digits, so 191 becomes 00000000000191.
    EXPECT_EQ(a.CNPJ, QStringLiteral("00000000000191"));
    EXPECT_EQ(a.CPF, QString());
    EXPECT_EQ(a.IE, QStringLiteral("110042490114"));
    EXPECT_EQ(a.UF, QStringLiteral("SP"));
    EXPECT_EQ(a.cSit, 1);
    EXPECT_EQ(a.indCredNFe, 1);
    EXPECT_EQ(a.indCredCTe, 4);
    EXPECT_EQ(a.xNome, QStringLiteral("BANCO DO BRASIL SA"));
    EXPECT_EQ(a.xFant, QStringLiteral("BB"));
    EXPECT_EQ(a.xRegApur, QStringLiteral("NORMAL - REGIME PERIÓDICO"));
    EXPECT_EQ(a.CNAE, 6422100);
    EXPECT_EQ(a.dIniAtiv, EncodeDate(1985, 3, 4));
    EXPECT_EQ(a.dUltSit, EncodeDate(2010, 1, 5));
    // An entry without dBaixa reads it as 0.
    EXPECT_EQ(a.dBaixa, 0);
    EXPECT_EQ(a.IEAtual, QStringLiteral("110042490114"));
    EXPECT_EQ(a.IEUnica, QString());
    EXPECT_EQ(a.xLgr, QStringLiteral("AVENIDA PAULISTA"));
    EXPECT_EQ(a.nro, QStringLiteral("1230"));
    EXPECT_EQ(a.xCpl, QStringLiteral("ANDAR 5"));
    EXPECT_EQ(a.xBairro, QStringLiteral("BELA VISTA"));
    EXPECT_EQ(a.cMun, 3550308);
    EXPECT_EQ(a.xMun, QStringLiteral("SAO PAULO"));
    // CEP is read as a number, so the seven digits compare as 1310100 with no padding.
    EXPECT_EQ(a.CEP, 1310100);

    const TInfCadCollectionItem& b = ret.InfCad[1];
    EXPECT_EQ(b.CNPJ, QString());
    // CPF is left-padded to 11 digits, so 123456789 becomes 00123456789.
    EXPECT_EQ(b.CPF, QStringLiteral("00123456789"));
    EXPECT_EQ(b.xNome, QStringLiteral("JOSÉ DA SILVA"));
    EXPECT_EQ(b.dBaixa, EncodeDate(2020, 12, 31));
    // Without an ender group, the address strings stay empty and cMun stays 0.
    EXPECT_EQ(b.xLgr, QString());
    EXPECT_EQ(b.cMun, 0);
}

TEST(RetConsCadTest, HeaderWithItsOwnCnpjIsPaddedAndNoEntryGivesOneEmptyOne)
{
    // The header IE is replaced by a CNPJ with surrounding spaces and only 11 digits. It is
    // trimmed and padded to 14, so 93623057000 becomes 00093623057000.
    QString answer = RetConsCad(QString()).replace(QStringLiteral("<IE>110042490114</IE>"),
                                                   QStringLiteral("<CNPJ>  93623057000 </CNPJ>"));
    TRetConsCad ret;
    ret.Leitor.Arquivo = answer;
    ASSERT_TRUE(ret.LerXML());
    EXPECT_EQ(ret.CNPJ, QStringLiteral("00093623057000"));
    EXPECT_EQ(ret.IE, QString());
    // With no infCad in the answer, one empty entry is still created.
    ASSERT_EQ(ret.InfCad.Count(), 1);
    EXPECT_EQ(ret.InfCad[0].IE, QString());
    EXPECT_EQ(ret.InfCad[0].CNPJ, QString());
}

TEST(RetConsCadTest, MissingGroupOrBadDateGivesFalseAndKeepsWhatWasRead)
{
    TRetConsCad semGrupo;
    // No infCons group: LerXML fails and no entry is created.
    semGrupo.Leitor.Arquivo = QStringLiteral("<retConsCad versao=\"2.00\"><cStat>259</cStat></retConsCad>");
    EXPECT_FALSE(semGrupo.LerXML());
    EXPECT_EQ(semGrupo.InfCad.Count(), 0);

    TRetConsCad dataRuim;
    // Only the second entry's dBaixa has the wrong format. The header and both entries are read
    // before the failure is reported.
    dataRuim.Leitor.Arquivo =
        RetConsCad(QString(kDuasEntradas).replace(QStringLiteral("2020-12-31"), QStringLiteral("31/12/2020")));
    EXPECT_FALSE(dataRuim.LerXML());
    EXPECT_EQ(dataRuim.cStat, 111);
    ASSERT_EQ(dataRuim.InfCad.Count(), 2);
    EXPECT_EQ(dataRuim.InfCad[0].CEP, 1310100);
    EXPECT_EQ(dataRuim.InfCad[1].xNome, QStringLiteral("JOSÉ DA SILVA"));
}

TEST(RetConsCadTest, SetterCopiesTheEntriesSoTheSourceCanGo)
{
    TRetConsCad destino;
    {
        // The source lives on the heap inside a block, so it is destroyed before the checks run.
        auto origem = std::make_unique<TRetConsCad>();
        origem->Leitor.Arquivo = RetConsCad(kDuasEntradas);
        ASSERT_TRUE(origem->LerXML());
        destino.SetInfCad(origem->InfCad);
        // The source is cleared before it goes. The destination keeping two entries shows
        // SetInfCad copied them rather than shared them.
        origem->InfCad.Clear();
    }
    ASSERT_EQ(destino.InfCad.Count(), 2);
    EXPECT_EQ(destino.InfCad[0].xMun, QStringLiteral("SAO PAULO"));
    EXPECT_EQ(destino.InfCad[1].CPF, QStringLiteral("00123456789"));
}

}  // namespace
}  // namespace fiscal
