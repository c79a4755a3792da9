// The unattended run killed at each write of an invoice the authority confirms in step 2 (its own
// file and its copy under the standard name in the current month), then run again to the end.
#include "tests/app/e2e_support.h"
#include "tests/support/kill_at.h"

#include <QFileInfo>
#include <QJsonArray>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// The key the double authorises.
QString ChaveAutorizada(DemoRun& demo)
{
    for (auto it = demo.Consultas().begin(); it != demo.Consultas().end(); ++it)
        if (it.value() == 100)
            return it.key();
    return {};
}

// The protocol the double's answer gives the key.
QString ProtocoloDaResposta(DemoRun& demo, const QString& chave)
{
    for (const auto& v : demo.Answers().value(QStringLiteral("rules")).toArray()) {
        const QJsonObject regra = v.toObject();
        if (!regra.value(QStringLiteral("match")).toString().contains(chave))
            continue;
        const QString corpo =
            regra.value(QStringLiteral("answer")).toObject().value(QStringLiteral("body")).toString();
        if (const QString nProt = Tag(corpo, QStringLiteral("nProt")); !nProt.isEmpty())
            return nProt;
    }
    return {};
}

// Files under NFe other than `proprio` that hold the key.
QStringList Copias(DemoRun& demo, const QString& chave, const QString& proprio)
{
    QStringList out;
    const QString raiz = demo.Folder() + QStringLiteral("/NFe");
    for (const QString& rel : Arvore(raiz)) {
        const QString f = raiz + QLatin1Char('/') + rel;
        if (QFileInfo(f).absoluteFilePath() != QFileInfo(proprio).absoluteFilePath() &&
            Chave(fiscal::test::ReadBytes(f)) == chave)
            out << rel;
    }
    return out;
}

bool TemProtocolo(const QByteArray& xml, const QString& chave, const QString& nProt)
{
    const QString t = QString::fromUtf8(xml);
    return xml.contains("<nfeProc") && Chave(xml) == chave && Tag(t, QStringLiteral("nProt")) == nProt &&
           Tag(t, QStringLiteral("cStat")) == QLatin1String("100");
}

}  // namespace

// The run dies (SIGKILL) just before the atomic writer's n-th link: step 1 writes nothing, so the
// first two links are the confirmed invoice's pair and the third the first voiding. Whatever the
// moment, the invoice's own file holds its protocol after the rerun; only a run that died before
// writing any of the pair has the invoice consulted again.
TEST(E2eGravacao, KilledAtEachWriteOfAConfirmedInvoiceLeavesItsOwnFileConfirmed)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        int link;
        int escritos;  // files of the pair in place when the run died
        bool consultadaDeNovo;
    };
    const Caso casos[] = {
        {"before the first write of the pair", 1, 0, true},
        {"between the two writes", 2, 1, false},
        {"after both writes", 3, 2, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        const QString chave = ChaveAutorizada(demo);
        ASSERT_EQ(chave.size(), 44) << "the demo month has no invoice the double authorises";
        const QString proprio = ArquivoDaNota(demo, NumeroDaChave(chave));
        ASSERT_FALSE(proprio.isEmpty());
        const QByteArray antes = fiscal::test::ReadBytes(proprio);
        ASSERT_FALSE(antes.contains("<protNFe"));
        const QString nProt = ProtocoloDaResposta(demo, chave);
        ASSERT_FALSE(nProt.isEmpty());
        ASSERT_TRUE(Copias(demo, chave, proprio).isEmpty());

        const DemoResult morto =
            demo.Run(120000, fiscal::test::KillAtEnvironment(demo.Environment(), QStringLiteral("link"), c.link));
        ASSERT_TRUE(morto.finished) << Texto(morto.err);
        ASSERT_TRUE(morto.crashed) << "no link to die at\n" << Texto(morto.err);
        ASSERT_TRUE(Ler(demo).consultas.contains(chave));
        const QByteArray depoisDaMorte = fiscal::test::ReadBytes(proprio);
        const bool proprioEscrito = depoisDaMorte != antes;
        const QStringList copias = Copias(demo, chave, proprio);
        EXPECT_EQ(int(proprioEscrito) + copias.size(), c.escritos) << copias.join(u' ').toStdString();
        // The invoice's own file is written before any copy.
        EXPECT_EQ(proprioEscrito, c.escritos > 0) << copias.join(u' ').toStdString();
        if (proprioEscrito) {
            EXPECT_TRUE(TemProtocolo(depoisDaMorte, chave, nProt)) << depoisDaMorte.toStdString();
        }

        demo.Double().ClearRequests();
        const DemoResult r = demo.Run();
        ASSERT_TRUE(r.finished) << Texto(r.err);
        EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        const QByteArray depois = fiscal::test::ReadBytes(proprio);
        EXPECT_TRUE(TemProtocolo(depois, chave, nProt)) << depois.toStdString();
        EXPECT_EQ(Ler(demo).consultas.contains(chave), c.consultadaDeNovo) << Texto(r.err);
        for (const QString& copia : Copias(demo, chave, proprio)) {
            const QByteArray xml = fiscal::test::ReadBytes(demo.Folder() + QStringLiteral("/NFe/") + copia);
            EXPECT_TRUE(TemProtocolo(xml, chave, nProt)) << copia.toStdString();
        }
    }
}
