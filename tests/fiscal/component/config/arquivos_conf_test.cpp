/*
 * Checks how the invoice component's file settings choose folders: defaults taken from the program
 * folder, the coupling of the day and month flags, and nested folders built from a base path, a
 * tax number, a model, a date and a literal. The fixture fixes the clock at 2026-03-04 and points
 * the program folder at a fresh temporary one before the component is built, so every expected
 * path is known below that folder. The path getters also create the folders they return.
 */
#include "fiscal/component/config/arquivos_conf.h"
#include "fiscal/component/config/configuracoes.h"
#include "fiscal/component/dfe_component.h"
#include "fiscal/base/utils.h"
#include "platform/core/clock.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

using namespace fiscal;

namespace {

// A component whose clock stands at 2026-03-04 and whose program folder is a fresh temporary one.
class ArquivosConfTest : public ::testing::Test {
protected:
    // The program folder is set before the component is emplaced, so any default read from then on
    // comes from this test's folder. Members start in declaration order, so relogio_ exists before
    // usar_ gets its address.
    ArquivosConfTest()
        : relogio_(QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc())), usar_(&relogio_)
    {
        SetApplicationPath(dir_.Path());
        nfe_.emplace();
    }
    ~ArquivosConfTest() override
    {
        nfe_.reset();
        SetApplicationPath(QString());
    }

    // The reference points into nfe_ and is valid only while the fixture's component exists.
    TArquivosConfNFe& Arq() { return nfe_->Configuracoes().Arquivos(); }
    QString Base(const QString& nome) { return dir_.File(nome); }

    test::TempDir dir_;
    FixedClock relogio_;
    ScopedClock usar_;
    std::optional<TRORuNFe> nfe_;
};

}  // namespace

TEST_F(ArquivosConfTest, DefaultsComeFromTheProgramFolderAndStay)
{
    EXPECT_EQ(Arq().PathSalvar(), dir_.Path() + QStringLiteral("/Docs/"));
    EXPECT_EQ(Arq().PathSchemas(), dir_.Path() + QStringLiteral("/Schemas/"));
    EXPECT_EQ(Arq().IniServicos(), dir_.Path() + QStringLiteral("/RORuNFeServicos.ini"));
    SetApplicationPath(Base(QStringLiteral("outra")));
    EXPECT_EQ(Arq().PathSalvar(), dir_.Path() + QStringLiteral("/Docs/"));  // the first read fixed it

    // The setter trims the spaces and appends one trailing slash, so "  /tmp/x  " becomes
    // "/tmp/x/".
    Arq().SetPathSalvar(QStringLiteral("  /tmp/x  "));
    EXPECT_EQ(Arq().PathSalvar(), QStringLiteral("/tmp/x/"));

    // Without an owning component there is no program-folder default.
    TConfiguracoesNFe solta(nullptr);
    EXPECT_EQ(solta.Arquivos().PathSalvar(), QString());
    EXPECT_EQ(solta.Arquivos().IniServicos(), QString());
}

TEST_F(ArquivosConfTest, DateFlagsDependOnEachOther)
{
    // Turning the day on forces the month on, and turning the month off forces the day off.
    Arq().SetSepararPorDia(true);
    EXPECT_TRUE(Arq().SepararPorMes());
    Arq().SetSepararPorMes(false);
    EXPECT_FALSE(Arq().SepararPorDia());
    Arq().SetSepararPorDia(false);
    EXPECT_FALSE(Arq().SepararPorMes());
}

TEST_F(ArquivosConfTest, GetPathNFeExamples)
{
    struct Caso {
        const char* nome;
        bool cnpj, modelo, ano, mes, dia, literal;
        const char* esperado;  // below the base folder B
    };
    const Caso casos[] = {
        {"only month", false, false, false, true, false, false, "B/202603"},
        {"year and month", false, false, true, true, false, false, "B/2026/03"},
        {"only year", false, false, true, false, false, false, "B/2026"},
        {"day", false, false, false, true, true, false, "B/202603/04"},
        {"year month day", false, false, true, true, true, false, "B/2026/03/04"},
        {"everything", true, true, false, true, true, true, "B/12345678000195/NFCe/202603/04/NFCe"},
        {"nothing", false, false, false, false, false, false, "B"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case builds its own component because the first GetPathNFe call fixes the folder
        // order, as OrderIsFrozenAfterTheFirstCall shows.
        TRORuNFe nfe;
        TArquivosConfNFe& a = nfe.Configuracoes().Arquivos();
        a.PathNFe = Base(QStringLiteral("B"));
        a.SepararPorCNPJ = c.cnpj;
        a.SepararPorModelo = c.modelo;
        a.SepararPorAno = c.ano;
        a.SetSepararPorMes(c.mes);
        a.SetSepararPorDia(c.dia);
        a.AdicionarLiteral = c.literal;
        // Date 0 takes the clock's 2026-03-04, giving 202603, or 2026/03 with the year flag, plus
        // 04 with the day flag. The tax number loses its punctuation to 12345678000195, and model
        // 65 gives the NFCe folder and literal.
        const QString pasta = a.GetPathNFe(0, QStringLiteral("12.345.678/0001-95"), 65);
        EXPECT_EQ(pasta, dir_.File(QString::fromLatin1(c.esperado)));
        EXPECT_TRUE(QFileInfo(pasta).isDir());
    }
}

TEST_F(ArquivosConfTest, GetPathUsesTheGivenDate)
{
    Arq().PathNFe = Base(QStringLiteral("B"));
    Arq().SetSepararPorDia(true);
    // A given date replaces the clock's, so 2019-12-31 with day separation gives 201912/31.
    EXPECT_EQ(Arq().GetPathNFe(EncodeDate(2019, 12, 31)), Base(QStringLiteral("B/201912/31")));
}

TEST_F(ArquivosConfTest, LiteralIsNotDoubled)
{
    Arq().AdicionarLiteral = true;
    // With or without a trailing slash, a base already ending in Inu gets no second Inu.
    for (const char* base : {"Inu", "Inu/"}) {
        SCOPED_TRACE(base);
        Arq().PathInu = Base(QString::fromLatin1(base));
        const QString pasta = Arq().GetPathInu();
        EXPECT_FALSE(pasta.contains(QStringLiteral("Inu/Inu"))) << pasta.toStdString();
        EXPECT_TRUE(pasta.startsWith(Base(QStringLiteral("Inu"))));
    }
    Arq().PathInu = Base(QStringLiteral("Voids"));
    EXPECT_EQ(Arq().GetPathInu(), Base(QStringLiteral("Voids/Inu")));
}

TEST_F(ArquivosConfTest, OrderIsFrozenAfterTheFirstCall)
{
    Arq().PathNFe = Base(QStringLiteral("B"));
    Arq().SetSepararPorMes(true);
    // This first call fixes the order with only the date element, since CNPJ is still off.
    EXPECT_EQ(Arq().GetPathNFe(), Base(QStringLiteral("B/202603")));
    Arq().SepararPorCNPJ = true;
    // Turning CNPJ on afterwards changes nothing until the order is cleared.
    EXPECT_EQ(Arq().GetPathNFe(0, QStringLiteral("12345678000195")), Base(QStringLiteral("B/202603")));
    Arq().OrdenacaoPath().Clear();
    EXPECT_EQ(Arq().GetPathNFe(0, QStringLiteral("12345678000195")),
              Base(QStringLiteral("B/12345678000195/202603")));

    // A caller's own order.
    Arq().OrdenacaoPath().Clear();
    // Items added by hand are used in the order added, date first and then CNPJ.
    Arq().OrdenacaoPath().Add().Item = TTagOrdenacaoPath::opData;
    Arq().OrdenacaoPath().Add().Item = TTagOrdenacaoPath::opCNPJ;
    EXPECT_EQ(Arq().GetPathNFe(0, QStringLiteral("12345678000195")),
              Base(QStringLiteral("B/202603/12345678000195")));
    EXPECT_EQ(Arq().OrdenacaoPath()[1].GetDisplayName(), QStringLiteral("CNPJ"));
}

TEST_F(ArquivosConfTest, UnknownModelUsesTheComponentsModelAndNoLiteral)
{
    nfe_->Configuracoes().Geral().SetModeloDF(TpcnModeloDF::moNFCe);
    Arq().PathNFe = Base(QStringLiteral("B"));
    Arq().SepararPorModelo = true;
    Arq().AdicionarLiteral = true;
    // Model 99 is unknown, so the component's model, set to NFCe above, names the folder, and no
    // literal follows it.
    EXPECT_EQ(Arq().GetPathNFe(0, QString(), 99), Base(QStringLiteral("B/NFCe")));
    Arq().OrdenacaoPath().Clear();
    // The model folder already ends with the literal.
    EXPECT_EQ(Arq().GetPathNFe(0, QString(), 55), Base(QStringLiteral("B/NFe")));
}

TEST_F(ArquivosConfTest, EventAndDownloadFolders)
{
    Arq().PathEvento = Base(QStringLiteral("Ev"));
    EXPECT_EQ(Arq().GetPathEvento(TpcnTpEvento::teCancelamento), Base(QStringLiteral("Ev")));
    Arq().AdicionarLiteral = true;
    // Cleared so the next call rebuilds the order with the literal now enabled.
    Arq().OrdenacaoPath().Clear();
    const QString evento = Arq().GetPathEvento(TpcnTpEvento::teCancelamento);
    // The literal adds Evento and then the event's name.
    EXPECT_EQ(evento, Base(QStringLiteral("Ev/Evento/Cancelamento")));
    EXPECT_TRUE(QFileInfo(evento).isDir());

    // An empty download folder becomes PathSalvar for good.
    Arq().AdicionarLiteral = false;
    Arq().OrdenacaoPath().Clear();
    Arq().SetPathSalvar(Base(QStringLiteral("S")));
    Arq().DownloadDFe().SepararPorNome = true;
    // Separating by name drops the space and the dot, so "Loja Ltda." gives LojaLtda.
    EXPECT_EQ(Arq().GetPathDownload(QStringLiteral("Loja Ltda.")), Base(QStringLiteral("S/LojaLtda")));
    // The empty download folder was replaced by the save folder, slash included, and keeps that
    // value.
    EXPECT_EQ(Arq().DownloadDFe().PathDownload, Base(QStringLiteral("S/")));
    EXPECT_EQ(Arq().GetPathDownload(QString()), Base(QStringLiteral("S/")));
    Arq().AdicionarLiteral = true;
    Arq().OrdenacaoPath().Clear();
    // Download events nest the name folder, then Evento, then the event's name.
    EXPECT_EQ(Arq().GetPathDownloadEvento(TpcnTpEvento::teCCe, QStringLiteral("X")),
              Base(QStringLiteral("S/X/Evento/CCe")));
}

TEST_F(ArquivosConfTest, CnpjElementFallsBackToTheCertificate)
{
    // No certificate is configured: the base backend reports no tax number, so nothing is added.
    Arq().PathNFe = Base(QStringLiteral("B"));
    Arq().SepararPorCNPJ = true;
    // The given text has no digits at all, which is what sends the lookup to the certificate.
    EXPECT_EQ(Arq().GetPathNFe(0, QStringLiteral("sem digitos")), Base(QStringLiteral("B")));
}
