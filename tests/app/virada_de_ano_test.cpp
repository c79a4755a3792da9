// December audited in January, through the clock: the month's invoices and voidings are looked
// for in January's folders, and a voiding goes out with the year it is made in.
#include "app/passos_etapas.h"
#include "tests/app/passos_janela.h"

#include <QComboBox>

namespace fiscal::app {
namespace {

using test::passos::JanelaTest;
using test::ScriptedDialogs;
namespace ps = test::passos;

class ViradaDoAno : public JanelaTest {
protected:
    ViradaDoAno() : JanelaTest(QDate(2027, 1, 10)) {}
};

TEST_F(ViradaDoAno, DecemberAuditedInJanuaryReadsJanuarysFoldersAndVoidsWithThisYear)
{
    ASSERT_EQ(J().edtMes->currentIndex(), 11);
    ASSERT_EQ(J().edtAno->currentText(), QStringLiteral("2026"));
    ASSERT_EQ(Mes().Year(), 2026);
    ASSERT_EQ(Mes().Month(), 12);

    for (const int n : {1, 2, 6}) {
        test::MonthInvoice m;
        m.number = n;
        Mes().AddInvoice(m);
    }
    // Signed late on the 31st, filed under January by the point of sale.
    test::MonthInvoice ultima;
    ultima.number = 5;
    ultima.emission = QDateTime(QDate(2026, 12, 31), QTime(23, 50));
    test::GeneratedInvoice g;
    const QByteArray xml = Mes().InvoiceXml(ultima, &g);
    test::MonthGenerator::WriteFile(dir_.File(QStringLiteral("NFe/Emitidas/202701/")) + g.key + QStringLiteral("-nfe.xml"),
                                    xml);
    // 3 was voided at the start of January.
    test::MonthVoiding v;
    v.first = 3;
    v.receipt = QDateTime(QDate(2027, 1, 2), QTime(10, 0), QTimeZone::utc());
    const test::GeneratedVoiding anterior = Mes().AddVoiding(v);
    ASSERT_TRUE(anterior.path.contains(QStringLiteral("/202701/"))) << anterior.path.toStdString();

    Resposta("/inu", ps::RespostaInutilizacao(102, 4, 1, 27));
    ScriptedDialogs dialogs;
    ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
    ASSERT_TRUE(J().tblNotasFiscais.Locate(QStringLiteral("ID_NOTA"), 5)) << "January's folder was not read";
    ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
    EXPECT_TRUE(dialogs.Calls().empty()) << dialogs.Calls()[0].text.toStdString();

    EXPECT_EQ(Saltos(), (QList<qint64>{3, 4}));
    ASSERT_EQ(Pedidos("/inu"), 1);
    const QByteArray pedido = srv_.Requests().last().body;
    EXPECT_TRUE(pedido.contains("<ano>27</ano>")) << pedido.toStdString();
    EXPECT_TRUE(pedido.contains("<nNFIni>4</nNFIni>")) << pedido.toStdString();
    auto& inu = J().tblInutilizacoes;
    ASSERT_TRUE(inu.Locate(QStringLiteral("NR_INU"), 3));
    EXPECT_EQ(inu.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString(), anterior.path);
    EXPECT_EQ(inu.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), anterior.protocol);
    ASSERT_TRUE(inu.Locate(QStringLiteral("NR_INU"), 4));
    EXPECT_TRUE(inu.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString().contains(QStringLiteral("/202701/")))
        << inu.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString().toStdString();
}

// A number voided in December (its result filed in December's folder, with December's year) is
// found by what the result says: it is not asked again in January with the new year.
TEST_F(ViradaDoAno, ANumberVoidedInDecemberIsNotAskedAgainInJanuary)
{
    for (const int n : {1, 2, 5}) {
        test::MonthInvoice m;
        m.number = n;
        Mes().AddInvoice(m);
    }
    test::MonthVoiding dezembro;
    dezembro.first = 3;
    dezembro.followingMonth = false;
    dezembro.receipt = QDateTime(QDate(2026, 12, 20), QTime(10, 0), QTimeZone::utc());
    const test::GeneratedVoiding tres = Mes().AddVoiding(dezembro);
    ASSERT_TRUE(tres.path.contains(QStringLiteral("/202612/"))) << tres.path.toStdString();
    test::MonthVoiding janeiro;
    janeiro.first = 4;
    janeiro.receipt = QDateTime(QDate(2027, 1, 2), QTime(10, 0), QTimeZone::utc());
    const test::GeneratedVoiding quatro = Mes().AddVoiding(janeiro);

    Resposta("/inu", ps::RespostaInutilizacao(563, 3, 1, 27));
    ScriptedDialogs dialogs;
    ASSERT_TRUE(Comando(&TfrmKontar::btnColetarClick));
    ASSERT_TRUE(Comando(&TfrmKontar::btnApurarClick));
    ASSERT_TRUE(Comando(&TfrmKontar::btnInutilizarClick));
    EXPECT_TRUE(dialogs.Calls().empty()) << dialogs.Calls()[0].text.toStdString();

    EXPECT_EQ(Pedidos("/inu"), 0);
    auto& inu = J().tblInutilizacoes;
    for (const test::GeneratedVoiding& v : {tres, quatro}) {
        SCOPED_TRACE(v.first);
        ASSERT_TRUE(inu.Locate(QStringLiteral("NR_INU"), v.first));
        EXPECT_EQ(inu.FieldByName(QStringLiteral("TX_ARQUIVO")).AsString(), v.path);
        EXPECT_EQ(inu.FieldByName(QStringLiteral("CD_PROTOCOLO")).AsString(), v.protocol);
    }
}

}  // namespace
}  // namespace fiscal::app
