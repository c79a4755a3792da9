// The unattended run killed at each write of an invoice the authority confirms in step 2 (its own
// file and its copy under the standard name in the current month), then run again to the end; and
// that invoice's own file found by its name's bytes.
#include "tests/app/e2e_support.h"
#include "tests/app/passos_support.h"
#include "tests/support/kill_at.h"

#include <QFileInfo>
#include <QJsonArray>

#include <cstdio>
#include <sys/stat.h>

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

// The file at a path given as bytes; empty when it cannot be read.
QByteArray LerPeloNome(const QByteArray& caminho)
{
    QByteArray bytes;
    if (std::FILE* f = std::fopen(caminho.constData(), "rb")) {
        char bloco[4096];
        for (std::size_t n; (n = std::fread(bloco, 1, sizeof bloco, f)) > 0;)
            bytes.append(bloco, static_cast<qsizetype>(n));
        std::fclose(f);
    }
    return bytes;
}

// The demo month prepared, and its invoice the double authorises: its key, its own file (no
// protocol in it yet), those bytes, and the protocol the answer gives it.
struct NotaAutorizada {
    QString chave;
    QString proprio;
    QByteArray antes;
    QString nProt;
};

void PrepararAutorizada(DemoRun& demo, NotaAutorizada& n)
{
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    n.chave = ChaveAutorizada(demo);
    ASSERT_EQ(n.chave.size(), 44) << "the demo month has no invoice the double authorises";
    n.proprio = ArquivoDaNota(demo, NumeroDaChave(n.chave));
    ASSERT_FALSE(n.proprio.isEmpty());
    n.antes = fiscal::test::ReadBytes(n.proprio);
    ASSERT_FALSE(n.antes.contains("<protNFe"));
    n.nProt = ProtocoloDaResposta(demo, n.chave);
    ASSERT_FALSE(n.nProt.isEmpty());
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
        NotaAutorizada n;
        PrepararAutorizada(demo, n);
        if (::testing::Test::HasFatalFailure())
            return;
        const QString& chave = n.chave;
        const QString& proprio = n.proprio;
        const QByteArray& antes = n.antes;
        const QString& nProt = n.nProt;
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

// The invoice the authority confirms in step 2, filed under a name that is not UTF-8 (renamed, or
// in a folder so named), takes its protocol in its own file, found by that name's bytes; and it is
// archived so. Nothing is made under the name with its byte replaced.
TEST(E2eGravacao, AnInvoiceUnderANameNotInUtf8TakesItsProtocolInItsOwnFile)
{
    REQUER_PROGRAMA();
    struct Caso {
        const char* nome;
        QByteArray pasta;    // under the month's folder; empty: the folder itself
        QByteArray arquivo;  // empty: its own name
        QString entrada;     // its entry in the invoices' archive; empty: its own name
    };
    const Caso casos[] = {
        {"renamed in Latin-1", {}, "NFCe-pendente-\xe9.xml", QStringLiteral("NFCe-pendente-é.xml")},
        {"in a folder named in Latin-1", "Filial\xe9", {}, {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        NotaAutorizada n;
        PrepararAutorizada(demo, n);
        if (::testing::Test::HasFatalFailure())
            return;
        QByteArray destino = QFile::encodeName(demo.EmitidasDir());
        if (!c.pasta.isEmpty()) {
            destino += '/' + c.pasta;
            ASSERT_EQ(::mkdir(destino.constData(), 0755), 0);
        }
        destino += '/' + (c.arquivo.isEmpty() ? QFile::encodeName(QFileInfo(n.proprio).fileName()) : c.arquivo);
        ASSERT_EQ(std::rename(QFile::encodeName(n.proprio).constData(), destino.constData()), 0);

        const DemoResult r = demo.Run();
        ASSERT_TRUE(r.finished) << Texto(r.err);
        EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
        EXPECT_TRUE(QString::fromUtf8(r.err).trimmed().endsWith(kEnviados)) << Texto(r.err);
        ASSERT_TRUE(Ler(demo).consultas.contains(n.chave));
        const QByteArray depois = LerPeloNome(destino);
        EXPECT_TRUE(TemProtocolo(depois, n.chave, n.nProt)) << depois.toStdString();

        const QString entrada = c.entrada.isEmpty() ? QFileInfo(n.proprio).fileName() : c.entrada;
        bool arquivada = false;
        for (const auto& e : fiscal::test::passos::LerEntradasZip(demo.Folder() + QStringLiteral("/temp/Emitidas.zip")))
            if (e.nome == entrada) {
                arquivada = true;
                EXPECT_EQ(e.bytes, depois);
            }
        EXPECT_TRUE(arquivada) << entrada.toStdString();

        // Every name under NFe, by its bytes: none with the byte turned into U+FFFD.
        const Saida arvore = Ferramenta(QStringLiteral("find"), {demo.Folder() + QStringLiteral("/NFe")});
        ASSERT_EQ(arvore.code, 0) << Texto(arvore.out);
        EXPECT_FALSE(arvore.out.contains("\xef\xbf\xbd")) << Texto(arvore.out);
    }
}
