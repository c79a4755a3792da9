/*
 * Tests the steps that pack invoice, event and voiding files into zip archives and the helpers
 * around them. The helpers cover entry naming, the temp folder, choosing files from the working
 * tables, naming events of invoices the authority does not know, snapshots of the month's folders,
 * typed number lists and pop-up menu rules. Each test builds files or table rows under a TempDir
 * and checks the result. Archive bytes are checked through the test helpers and, where a second
 * view is needed, through python3 or zipinfo.
 */
#include "app/passos_etapas.h"
#include "app/portao.h"
#include "platform/core/atomic_file.h"

#include "app/working_tables.h"
#include "platform/core/exception.h"
#include "platform/core/folder_listing.h"
#include "tests/app/passos_support.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace fiscal::app {
namespace {

using dataset::TMemTable;
using test::TempDir;
namespace ps = test::passos;

// An invoice-like file that deflate shrinks.
QByteArray Conteudo(const QString& marca)
{
    // The XML header and forty repeated item elements make the content compressible, and the mark
    // in each item tells one file's content from another's.
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc><NFe>";
    for (int i = 0; i < 40; ++i)
        x += "<det nItem=\"" + QByteArray::number(i) + "\"><prod><xProd>" + marca.toUtf8() + "</xProd></prod></det>";
    return x + "</NFe></nfeProc>";
}

QString Criar(const TempDir& dir, const QString& relativo, const QByteArray& bytes)
{
    // Nested folders in the relative path are created first, so callers can pass paths like
    // "m/sub/b.xml" without making the folders.
    const QString arquivo = dir.File(relativo);
    QDir().mkpath(QFileInfo(arquivo).absolutePath());
    EXPECT_TRUE(ps::Gravar(arquivo, bytes)) << arquivo.toStdString();
    QByteArray lido;  // as step 1 reads it
    // The bytes read are thrown away; only the read's success is checked, so a file that cannot be
    // read fails the test here rather than later in packing.
    EXPECT_TRUE(ReadRegularFileBytes(arquivo, lido));
    return arquivo;
}

TEST(PassosArquivos, EntriesByFileNameDeflatedInRowOrder)
{
    TempDir dir;
    // The list is deliberately not sorted by name, and one file sits in a subfolder, to show that
    // entries follow list order and drop the folder part.
    const QStringList arquivos = {
        Criar(dir, QStringLiteral("NFe/Emitidas/202611/b-nfe.xml"), Conteudo(QStringLiteral("b"))),
        Criar(dir, QStringLiteral("NFe/Emitidas/202611/a-nfe.xml"), Conteudo(QStringLiteral("a"))),
        Criar(dir, QStringLiteral("NFe/Emitidas/202611/sub/c-nfe.xml"), Conteudo(QStringLiteral("c"))),
    };
    const QString zip = dir.File(QStringLiteral("Emitidas.zip"));
    CompactarArquivos(zip, arquivos);

    // Entry names are the bare file names in the order given: "sub/c-nfe.xml" becomes "c-nfe.xml",
    // and b comes before a.
    EXPECT_EQ(ps::EntradasZip(zip), (QStringList{"b-nfe.xml", "a-nfe.xml", "c-nfe.xml"}));
    const QStringList metodos = ps::MetodosZip(zip);
    ASSERT_EQ(metodos.size(), 3);
    for (const QString& m : metodos)
        EXPECT_TRUE(m.startsWith(QStringLiteral("def"))) << m.toStdString();  // deflate, any level
    // Reading one entry back proves the deflated data round-trips to the exact bytes written.
    EXPECT_EQ(ps::LerEntrada(zip, QStringLiteral("c-nfe.xml")), Conteudo(QStringLiteral("c")));

    // A second pack replaces the archive whole.
    CompactarArquivos(zip, arquivos.mid(1, 1));
    // Packing only the middle file leaves a single entry, so nothing from the earlier archive is
    // merged in.
    EXPECT_EQ(ps::EntradasZip(zip), QStringList{"a-nfe.xml"});
}

// An entry carries its file's modification time, so two packs of the same files are the same bytes.
TEST(PassosArquivos, EntriesKeepTheirFilesTimes)
{
    TempDir dir;
    // The file's modification time is set by hand below, so the entry time can be compared with a
    // known value.
    const QString arquivo = dir.File(QStringLiteral("NFe/Emitidas/202511/a-nfe.xml"));
    QDir().mkpath(QFileInfo(arquivo).absolutePath());
    ASSERT_TRUE(ps::Gravar(arquivo, Conteudo(QStringLiteral("a"))));
    {
        QFile f(arquivo);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2025, 11, 10), QTime(10, 20, 30)), QFileDevice::FileModificationTime));
    }
    QByteArray lido;
    ASSERT_TRUE(ReadRegularFileBytes(arquivo, lido));
    const QString zip = dir.File(QStringLiteral("Emitidas.zip"));
    // The bytes returned by the pack equal the file left on disk, which is what makes the later
    // byte comparison meaningful.
    const QByteArray primeiro = CompactarArquivos(zip, {arquivo}).Bytes();
    EXPECT_EQ(primeiro, test::ReadBytes(zip));
    // python3's zipfile reads the first entry's stored time, a check independent of the code under
    // test.
    const ps::Saida data = ps::Rodar(QStringLiteral("python3"),
                                     {QStringLiteral("-c"),
                                      QStringLiteral("import sys, zipfile; "
                                                     "print(zipfile.ZipFile(sys.argv[1]).infolist()[0].date_time)"),
                                      zip});
    EXPECT_EQ(data.out.trimmed(), QByteArray("(2025, 11, 10, 10, 20, 30)"));
    QTest::qWait(2100);  // past the archive format's two-second step
    // Repacking after the wait gives identical bytes; had the entry taken the current clock, the
    // stored time would have moved by at least one step.
    EXPECT_EQ(CompactarArquivos(zip, {arquivo}).Bytes(), primeiro);
}

TEST(PassosArquivos, FilesOfOneNameAllReachTheArchive)
{
    TempDir dir;
    const QStringList arquivos = {
        Criar(dir, QStringLiteral("x/1-nfe.xml"), Conteudo(QStringLiteral("x"))),
        Criar(dir, QStringLiteral("y/1-nfe.xml"), Conteudo(QStringLiteral("y"))),
        Criar(dir, QStringLiteral("z/1-NFE.xml"), Conteudo(QStringLiteral("z"))),
        Criar(dir, QStringLiteral("w/1-nfe (2).xml"), Conteudo(QStringLiteral("w"))),
        Criar(dir, QStringLiteral("v/semext"), Conteudo(QStringLiteral("v"))),
        Criar(dir, QStringLiteral("u/semext"), Conteudo(QStringLiteral("u"))),
    };
    // Duplicates are compared without regard to case and get " (n)" before the extension:
    // "1-NFE.xml" becomes "1-NFE (3).xml". "1-nfe (2).xml" then meets the generated name and
    // becomes "1-nfe (2) (2).xml". A name without an extension takes the suffix at its end.
    const QStringList esperados = {"1-nfe.xml", "1-nfe (2).xml", "1-NFE (3).xml", "1-nfe (2) (2).xml", "semext",
                                   "semext (2)"};
    // The names are checked alone first, then checked again as the archive holds them.
    EXPECT_EQ(NomesDasEntradas(arquivos), esperados);

    const QString zip = dir.File(QStringLiteral("Emitidas.zip"));
    CompactarArquivos(zip, arquivos);
    ASSERT_EQ(ps::EntradasZip(zip), esperados);
    const QStringList marcas = {"x", "y", "z", "w", "v", "u"};
    // Mark i belongs to file i, so each renamed entry must hold the content of the file it was
    // made from, not a neighbour's.
    for (int i = 0; i < esperados.size(); ++i) {
        SCOPED_TRACE(esperados[i].toStdString());
        EXPECT_EQ(ps::LerEntrada(zip, esperados[i]), Conteudo(marcas[i]));
    }
}

// A name that is not UTF-8 (a copy from a Windows share) goes in with its bytes read as
// Windows-1252, in UTF-8 under the archive's UTF-8 flag, and is made unique only after that: two
// names that differ in such a byte stay two entries, each holding its own file.
TEST(PassosArquivos, NamesNotInUtf8GoInAsWindows1252)
{
    // Each case gives raw on-disk names and the entry names expected for them, in the same order.
    struct Caso {
        const char* nome;
        QList<QByteArray> nomes;  // as the file system holds them
        QStringList esperados;
    };
    const Caso casos[] = {
        {"two names differing in one byte", {"venda-\xe9.xml", "venda-\xe8.xml"},
         {QStringLiteral("venda-é.xml"), QStringLiteral("venda-è.xml")}},
        {"one such name keeps its byte", {"nota\xe9.xml"}, {QStringLiteral("notaé.xml")}},
        {"the same text in UTF-8 beside it", {"venda-\xe9.xml", "venda-\xc3\xa9.xml"},
         {QStringLiteral("venda-é.xml"), QStringLiteral("venda-é (2).xml")}},
        {"one letter in upper and in lower case", {"VENDA-\xc9.XML", "venda-\xe9.xml"},
         {QStringLiteral("VENDA-É.XML"), QStringLiteral("venda-é (2).xml")}},
        {"the code page's own upper half and an undefined byte", {"pre\xe7o-\x80.xml", "nota\x81.xml"},
         {QStringLiteral("preço-€.xml"), QStringLiteral("nota\u0081.xml")}},
        {"UTF-8 and a stray byte in one name", {"s\xc3\xa9rie-\xe9.xml"}, {QStringLiteral("série-é.xml")}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TempDir dir;
        QStringList arquivos;
        for (int i = 0; i < c.nomes.size(); ++i) {
            // one folder per file, by the name's bytes, as the collect lists it
            const QByteArray pasta = QFile::encodeName(dir.Path()) + '/' + QByteArray::number(i);
            // POSIX mkdir is used on the byte path so the folder is made exactly as those bytes
            // say.
            ASSERT_EQ(::mkdir(pasta.constData(), 0755), 0);
            // The path is joined as bytes and converted to a QString only once, through
            // NameFromBytes, so a byte that is not valid UTF-8 reaches the code under test as the
            // listing would give it.
            const QString arquivo = NameFromBytes(pasta + '/' + c.nomes[i]);
            WriteFileAtomic(arquivo, Conteudo(QString::number(i)));
            QByteArray lido;
            ASSERT_TRUE(ReadRegularFileBytes(arquivo, lido));
            arquivos << arquivo;
        }
        // Joining with '|' prints both whole lists in one failure message.
        EXPECT_EQ(NomesDasEntradas(arquivos).join(u'|'), c.esperados.join(u'|'));

        const QString zip = dir.File(QStringLiteral("Emitidas.zip"));
        ASSERT_NO_THROW(CompactarArquivos(zip, arquivos));
        const QList<ps::EntradaLida> entradas = ps::LerEntradasZip(zip);
        ASSERT_EQ(entradas.size(), c.esperados.size());
        for (int i = 0; i < entradas.size(); ++i) {
            SCOPED_TRACE(c.esperados[i].toStdString());
            EXPECT_EQ(entradas[i].nome, c.esperados[i]);
            // Every entry carries the UTF-8 flag, including those whose name came in as single
            // bytes.
            EXPECT_TRUE(entradas[i].utf8);
            // Content i was written to file i, so this checks order and that two names differing
            // in one byte kept apart.
            EXPECT_EQ(entradas[i].bytes, Conteudo(QString::number(i)));
        }
    }
}

TEST(PassosArquivos, NoFileGivesAnEmptyArchiveThatReplacesTheOld)
{
    TempDir dir;
    const QString zip = dir.File(QStringLiteral("Emitidas.zip"));
    CompactarArquivos(zip, {Criar(dir, QStringLiteral("a.xml"), Conteudo(QStringLiteral("a")))});
    // An empty file list still writes an archive, and it replaces the one holding "a.xml".
    CompactarArquivos(zip, {});
    ASSERT_TRUE(QFileInfo::exists(zip));
    // zipinfo gives an independent count of entries.
    const ps::Saida s = ps::Rodar(QStringLiteral("zipinfo"), {zip});
    EXPECT_TRUE(s.out.contains("number of entries: 0")) << s.out.toStdString();
}

TEST(PassosArquivos, AFailedPackLeavesTheOldArchiveAndNamesTheFile)
{
    TempDir dir;
    const QString zip = dir.File(QStringLiteral("Eventos.zip"));
    const QString a = Criar(dir, QStringLiteral("a.xml"), Conteudo(QStringLiteral("a")));
    CompactarArquivos(zip, {a});
    const QByteArray antes = test::ReadBytes(zip);

    const QString sumido = dir.File(QStringLiteral("sumido-procEventoNFe.xml"));
    try {
        // ExigirArquivos checks the list before any packing; its EFileError names the missing file
        // and the archive constant it was meant for.
        ExigirArquivos(kZipEventos, {a, sumido});
        ADD_FAILURE() << "no error for a missing file";
    } catch (const EFileError& e) {
        EXPECT_TRUE(e.Message().contains(sumido)) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(kZipEventos));
    }
    // The library itself refuses too, and the archive there stays as it was.
    EXPECT_THROW(CompactarArquivos(zip, {a, sumido}), EFileError);
    EXPECT_EQ(test::ReadBytes(zip), antes);
    // Hidden files are listed too, so a temporary archive left beside the real one after the
    // failure would show here.
    EXPECT_EQ(QDir(dir.Path()).entryList({"*.zip*"}, QDir::Files | QDir::Hidden), QStringList{"Eventos.zip"});
}

TEST(PassosArquivos, TempFolder)
{
    TempDir dir;
    // Made when missing, kept with what it holds when present.
    const QString temp = PrepararPastaTemp(dir.Path());
    EXPECT_TRUE(QFileInfo(temp).isDir());
    Criar(dir, QStringLiteral("temp/Emitidas.zip"), "x");
    // A trailing slash on the base path gives the same folder, and the file already inside
    // survives the second call.
    EXPECT_EQ(PrepararPastaTemp(dir.Path() + QLatin1Char('/')), temp);
    EXPECT_TRUE(QFileInfo::exists(dir.File(QStringLiteral("temp/Emitidas.zip"))));

    // A file in its place: the folder cannot be made, and that is said.
    TempDir outro;
    // A regular file named "temp" blocks creating the folder, so the call must throw an EFileError
    // naming it.
    Criar(outro, QStringLiteral("temp"), "não é pasta");
    try {
        PrepararPastaTemp(outro.Path());
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("temp"))) << e.Message().toStdString();
    }
}

TEST(PassosArquivos, FilesOfTheRowsToPack)
{
    TMemTable notas, eventos, inu;
    DefinirNotasFiscais(notas);
    DefinirEventos(eventos);
    DefinirInutilizacoes(inu);
    // Closed tables give nothing.
    EXPECT_TRUE(ArquivosEmitidas(notas).isEmpty());
    notas.CreateDataSet();
    eventos.CreateDataSet();
    inu.CreateDataSet();
    // Each call appends and posts one invoice row with its id, confirmation flag and file path.
    const auto nota = [&](int id, bool confirmada, const QString& arquivo) {
        notas.Append();
        notas.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(id);
        notas.FieldByName(QStringLiteral("TP_CONFIRMADA")).SetAsBoolean(confirmada);
        notas.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(arquivo);
        notas.Post();
    };
    nota(3, true, QStringLiteral("/n/3.xml"));
    nota(1, true, QStringLiteral("/n/1.xml"));
    nota(2, false, QStringLiteral("/n/2.xml"));
    // Only confirmed rows are listed, in ascending order (ids 1 and 3), not in the order they were
    // appended (3, 1, 2).
    EXPECT_EQ(ArquivosEmitidas(notas), (QStringList{"/n/1.xml", "/n/3.xml"}));

    for (const char* chave : {"B", "A"}) {
        eventos.Append();
        eventos.FieldByName(QStringLiteral("CD_CHAVE")).SetAsString(QString::fromLatin1(chave));
        eventos.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(QStringLiteral("/e/%1.xml").arg(chave));
        eventos.Post();
    }
    // Events appended B then A come back as A then B.
    EXPECT_EQ(ArquivosEventos(eventos), (QStringList{"/e/A.xml", "/e/B.xml"}));

    // Pending and failed voidings have no file and are left out.
    const auto salto = [&](int n, const QString& arquivo) {
        inu.Append();
        inu.FieldByName(QStringLiteral("NR_INU")).SetAsInteger(n);
        inu.FieldByName(QStringLiteral("TX_ARQUIVO")).SetAsString(arquivo);
        inu.Post();
    };
    salto(7, QStringLiteral("/i/7.xml"));
    // The row with an empty file path stands for a voiding without a result file.
    salto(5, QString());
    salto(6, QStringLiteral("/i/6.xml"));
    // The empty path is dropped and the rest come back ascending, 6 then 7, though appended 7 then
    // 6.
    EXPECT_EQ(ArquivosInutilizadas(inu), (QStringList{"/i/6.xml", "/i/7.xml"}));
}

// A registered event of an invoice the authority answered it does not know (217) is named with its
// number, once per key; an answer that knows the invoice, uses its number under another key or
// says nothing of it is not this disagreement, nor is an invoice not consulted.
TEST(PassosApurarEventos, ARegisteredEventOfAnInvoiceTheAuthorityDoesNotKnowIsNamed)
{
    // Each key is the fixed prefix followed by n zero-padded to 19 digits, so chave(1) ends in
    // eighteen zeros and a 1.
    const auto chave = [](int n) { return QStringLiteral("4126032328508900018565001%1").arg(n, 19, 10, QLatin1Char('0')); };
    TRespostaConsulta naoConhece;
    naoConhece.motivo = QStringLiteral("217 - Rejeição: NF-e não consta na base de dados da SEFAZ");
    TRespostaConsulta conhecida;
    conhecida.conhecida = true;
    TRespostaConsulta outraChave;
    outraChave.outraChave = true;
    TRespostaConsulta incerta;
    incerta.incerta = true;
    // Key 6 has no entry here: that invoice was never consulted.
    const QMap<QString, TRespostaConsulta> respostas = {
        {chave(1), naoConhece}, {chave(2), conhecida}, {chave(3), outraChave}, {chave(4), incerta}, {chave(5), naoConhece}};
    // Fields are key, number, event type, a flag set only for the EPEC, and the event's file path;
    // key 1 has two events.
    const QList<TEventoRegistrado> eventos = {
        {chave(1), 1, QStringLiteral("Cancelamento"), false, QStringLiteral("/ev/cancelamento-1.xml")},
        {chave(1), 1, QStringLiteral("CCe"), false, QStringLiteral("/ev/cce-1.xml")},
        {chave(2), 2, QStringLiteral("Cancelamento"), false, QStringLiteral("/ev/2.xml")},
        {chave(3), 3, QStringLiteral("Cancelamento"), false, QStringLiteral("/ev/3.xml")},
        {chave(4), 4, QStringLiteral("Cancelamento"), false, QStringLiteral("/ev/4.xml")},
        {chave(5), 5, QStringLiteral("EPEC"), true, QStringLiteral("/ev/epec-5.xml")},
        {chave(6), 6, QStringLiteral("Cancelamento"), false, QStringLiteral("/ev/6.xml")},
    };
    const QList<TFalhaInutilizacao> nomeados = EventosDeNotasDesconhecidas(eventos, respostas);
    // Only keys 1 and 5 are named: key 1 once despite two events, while keys 2 to 4 have other
    // answers and key 6 has none.
    ASSERT_EQ(nomeados.size(), 2);
    EXPECT_EQ(nomeados[0].numero, 1);
    EXPECT_TRUE(nomeados[0].motivo.contains(chave(1))) << nomeados[0].motivo.toStdString();
    EXPECT_TRUE(nomeados[0].motivo.contains(naoConhece.motivo)) << nomeados[0].motivo.toStdString();
    // Key 1's reason names its first event, the Cancelamento, and below its file path in native
    // separators.
    EXPECT_TRUE(nomeados[0].motivo.contains(QStringLiteral("o evento Cancelamento"))) << nomeados[0].motivo.toStdString();
    EXPECT_TRUE(nomeados[0].motivo.contains(QDir::toNativeSeparators(QStringLiteral("/ev/cancelamento-1.xml"))));
    // Only the flagged EPEC event brings the "transmitida" wording into its reason.
    EXPECT_FALSE(nomeados[0].motivo.contains(QStringLiteral("transmitida")));
    EXPECT_EQ(nomeados[1].numero, 5);
    EXPECT_TRUE(nomeados[1].motivo.contains(QStringLiteral("EPEC ainda precisa ser transmitida")))
        << nomeados[1].motivo.toStdString();

    // The message opens with kMsgEventosSemNota and puts each named number on its own line as
    // "Número n: ".
    const QString mensagem = MensagemEventosSemNota(nomeados);
    EXPECT_TRUE(mensagem.startsWith(kMsgEventosSemNota));
    EXPECT_TRUE(mensagem.contains(QStringLiteral("\nNúmero 1: ")));
    EXPECT_TRUE(mensagem.contains(QStringLiteral("\nNúmero 5: ")));
}

// The month's folders after the picture: what holds other bytes, went or came counts as a change;
// a new mode, a link elsewhere, the same bytes written again, or this program's own writes do not.
TEST(PassosPastas, WhatChangesTheMonthSinceThePicture)
{
    struct Caso {
        const char* nome;
        // Each case alters the folders after the snapshot; a null nomeado means MudancaDesde must
        // report nothing.
        std::function<void(const TempDir&)> mexer;
        const char* nomeado;  // in the reason; nullptr: no change
    };
    // Writes through the test helper, not WriteFileAtomic, so the write counts as coming from
    // outside the program.
    const auto gravar = [](const QString& arquivo, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(arquivo).absolutePath());
        EXPECT_TRUE(ps::Gravar(arquivo, bytes)) << arquivo.toStdString();
    };
    const Caso casos[] = {
        {"nothing", [](const TempDir&) {}, nullptr},
        {"a new mode", [](const TempDir& d) { QFile(d.File("m/a.xml")).setPermissions(QFileDevice::ReadOwner); }, nullptr},
        {"a link elsewhere", [](const TempDir& d) { QFile::link(d.File("m/a.xml"), d.File("outro.xml")); }, nullptr},
        {"the same bytes written again",
         [&](const TempDir& d) { gravar(d.File("m/sub/b.xml"), Conteudo(QStringLiteral("b"))); }, nullptr},
        {"this program's writes",
         [](const TempDir& d) {
             // Writes done with WriteFileAtomic, even to new bytes or a new file, are expected not
             // to count as changes.
             WriteFileAtomic(d.File("m/a.xml"), Conteudo(QStringLiteral("protocolo")));
             WriteFileAtomic(d.File("n/copia.xml"), Conteudo(QStringLiteral("copia")));
         },
         nullptr},
        {"other bytes of the same size", [&](const TempDir& d) { gravar(d.File("m/a.xml"), Conteudo(QStringLiteral("x"))); },
         "a.xml"},
        {"a file gone", [](const TempDir& d) { QFile::remove(d.File("m/sub/b.xml")); }, "b.xml"},
        {"a new file", [&](const TempDir& d) { gravar(d.File("m/sub/c.xml"), "<NFe/>"); }, "c.xml"},
        {"a file where no folder was", [&](const TempDir& d) { gravar(d.File("n/d.xml"), "<NFe/>"); }, "d.xml"},
        {"a link in place of a file",
         [](const TempDir& d) {
             QFile::remove(d.File("m/a.xml"));
             QFile::link(d.File("m/sub/b.xml"), d.File("m/a.xml"));
         },
         "a.xml"},
        {"a file never read, written", [&](const TempDir& d) { gravar(d.File("m/desktop.ini"), "[x]"); }, "desktop.ini"},
        // read since the collect, the gate's own reads among them: still a change
        {"other bytes, read since",
         [&](const TempDir& d) {
             gravar(d.File("m/a.xml"), Conteudo(QStringLiteral("x")));
             QByteArray lido;
             ReadRegularFileBytes(d.File("m/a.xml"), lido);
         },
         "a.xml"},
        {"a new file, read since",
         [&](const TempDir& d) {
             gravar(d.File("m/sub/c.xml"), "<NFe/>");
             QByteArray lido;
             ReadRegularFileBytes(d.File("m/sub/c.xml"), lido);
         },
         "c.xml"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TempDir dir;
        // The record is shared with the snapshot, and it is closed for reading below, once the
        // snapshot is taken.
        const auto registro = std::make_shared<FileRecord>();  // what the collect reads
        Criar(dir, QStringLiteral("m/a.xml"), Conteudo(QStringLiteral("a")));
        Criar(dir, QStringLiteral("m/sub/b.xml"), Conteudo(QStringLiteral("b")));
        // desktop.ini is written but, unlike the files made with Criar, never read before the
        // snapshot; this is the "file never read" case.
        ASSERT_TRUE(ps::Gravar(dir.File(QStringLiteral("m/desktop.ini")), "[.ShellClassInfo]"));
        // The snapshot covers "n" though it does not yet exist, so a file appearing there later is
        // caught.
        const TFotoDasPastas foto =
            FotografarPastas({dir.File(QStringLiteral("m")), dir.File(QStringLiteral("n"))}, registro);
        registro->CloseForReading();
        QTest::qSleep(20);  // file times move on
        c.mexer(dir);
        // MudancaDesde returns an empty string when nothing counts as changed, otherwise a reason
        // naming the changed file.
        const QString mudanca = MudancaDesde(foto);
        if (c.nomeado) {
            EXPECT_TRUE(mudanca.contains(QString::fromLatin1(c.nomeado))) << mudanca.toStdString();
        } else {
            EXPECT_TRUE(mudanca.isEmpty()) << mudanca.toStdString();
        }
    }
}

// A link in the month's folder is pictured as itself: what it leads to, outside, is never walked.
TEST(PassosPastas, APictureNeverWalksALink)
{
    TempDir dir;
    Criar(dir, QStringLiteral("fora/x.xml"), Conteudo(QStringLiteral("x")));
    Criar(dir, QStringLiteral("m/a.xml"), Conteudo(QStringLiteral("a")));
    // m/fora is a link to a folder outside the snapshotted tree that holds x.xml.
    ASSERT_TRUE(QFile::link(dir.File(QStringLiteral("fora")), dir.File(QStringLiteral("m/fora"))));
    const TFotoDasPastas foto = FotografarPastas({dir.File(QStringLiteral("m"))});
    // The link is recorded as one entry, and x.xml beyond it is absent, so the snapshot did not
    // follow it.
    EXPECT_TRUE(foto.arquivos.contains(dir.File(QStringLiteral("m/fora"))));
    EXPECT_FALSE(foto.arquivos.contains(dir.File(QStringLiteral("m/fora/x.xml"))));
}

TEST(PassosComandos, TypedNumbers)
{
    struct Caso {
        const char* nome;
        QString texto;
        QList<qint64> numeros;
        bool erro;
    };
    // Accepted numbers run from 1 to 999999999; commas, blanks and tabs separate them, empty items
    // are skipped, and empty text gives an empty list.
    const Caso casos[] = {
        {"comma and blank", QStringLiteral("1003, 1004"), {1003, 1004}, false},
        {"blanks only", QStringLiteral("1003 1004\t1005"), {1003, 1004, 1005}, false},
        {"cancelled box", QString(), {}, false},
        {"empty items skipped", QStringLiteral("1003,,1004,"), {1003, 1004}, false},
        {"limits", QStringLiteral("1,999999999"), {1, 999999999}, false},
        {"a word", QStringLiteral("1003, x"), {}, true},
        {"zero", QStringLiteral("0"), {}, true},
        {"negative", QStringLiteral("1003,-5"), {}, true},
        {"too big", QStringLiteral("1000000000"), {}, true},
        {"decimal", QStringLiteral("10.5"), {}, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        try {
            const QList<qint64> numeros = NumerosDigitados(c.texto);
            EXPECT_FALSE(c.erro);
            EXPECT_EQ(numeros, c.numeros);
        } catch (const EConvertError& e) {
            EXPECT_TRUE(c.erro) << e.Message().toStdString();
        }
    }
}

TEST(PassosComandos, PopUpRules)
{
    struct Caso {
        const char* nome;
        bool aberta;
        QList<bool> confirmadas;  // one invoice row each
        int atual;
        // The four flags are, in order, visualizar, consultar, inutilizar and cancelar.
        TMenuNotas esperado;
    };
    const Caso casos[] = {
        {"nothing collected", false, {}, -1, {false, false, false, false}},
        {"empty month", true, {}, -1, {false, false, false, false}},
        {"current row not confirmed", true, {true, false}, 1, {true, true, true, true}},
        {"current row confirmed", true, {true, false}, 0, {true, true, false, true}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TMemTable notas;
        DefinirNotasFiscais(notas);
        if (c.aberta)
            notas.CreateDataSet();
        for (int i = 0; i < c.confirmadas.size(); ++i) {
            notas.Append();
            notas.FieldByName(QStringLiteral("ID_NOTA")).SetAsInteger(100 + i);
            notas.FieldByName(QStringLiteral("TP_CONFIRMADA")).SetAsBoolean(c.confirmadas[i]);
            notas.Post();
        }
        // A negative index leaves the cursor where the appends left it.
        if (c.atual >= 0)
            notas.SetRecNo(c.atual);
        const TMenuNotas m = RegrasMenuNotas(notas);
        EXPECT_EQ(m.visualizar, c.esperado.visualizar);
        EXPECT_EQ(m.consultar, c.esperado.consultar);
        EXPECT_EQ(m.inutilizar, c.esperado.inutilizar);
        EXPECT_EQ(m.cancelar, c.esperado.cancelar);
    }
}

}  // namespace
}  // namespace fiscal::app
