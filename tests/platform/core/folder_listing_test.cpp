#include "platform/core/folder_listing.h"

#include "platform/core/atomic_file.h"

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fiscal;

namespace {

// Writes the bytes at a path given as bytes.
void Criar(const QByteArray& caminho, const QByteArray& bytes)
{
    const int fd = ::open(caminho.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << caminho.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    ::close(fd);
}

QStringList Nomes(const QList<FolderEntry>& entradas)
{
    QStringList out;
    for (const FolderEntry& e : entradas)
        out << e.name;
    out.sort();
    return out;
}

FolderEntry::Kind Tipo(const QList<FolderEntry>& entradas, const QString& nome)
{
    for (const FolderEntry& e : entradas)
        if (e.name == nome)
            return e.kind;
    ADD_FAILURE() << nome.toStdString() << " not listed";
    return FolderEntry::Other;
}

}  // namespace

// A name is its bytes: whatever is not UTF-8 comes back byte for byte and is shown escaped.
TEST(FolderListing, EveryNameRoundTripsByItsBytes)
{
    const struct {
        const char* nome;
        QByteArray bytes;
        QString mostrado;
    } casos[] = {
        {"ASCII", "nfce-000011.xml", QStringLiteral("nfce-000011.xml")},
        {"UTF-8", "caixa-s\xc3\xa9rie2", QStringLiteral("caixa-série2")},
        {"Latin-1", "caixa-s\xe9rie2", QStringLiteral("caixa-s\\xe9rie2")},
        {"four-byte UTF-8", "nota-\xf0\x9f\x98\x80.xml", QString::fromUtf8("nota-\xf0\x9f\x98\x80.xml")},
        {"an overlong slash", "a\xc0\xaf" "b", QStringLiteral("a\\xc0\\xafb")},
        {"an encoded surrogate", "a\xed\xa0\x80", QStringLiteral("a\\xed\\xa0\\x80")},
        {"a sequence cut at the end", "fim\xe2\x82", QStringLiteral("fim\\xe2\\x82")},
        {"bytes no UTF-8 uses", "\xf5\xff\xfe", QStringLiteral("\\xf5\\xff\\xfe")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString nome = NameFromBytes(c.bytes);
        EXPECT_EQ(NameToBytes(nome), c.bytes);
        EXPECT_EQ(ShownName(nome), c.mostrado);
    }
}

TEST(FolderListing, EveryEntryIsListedAndAFailureIsNoEmptyFolder)
{
    test::TempDir dir;
    const QByteArray raiz = QFile::encodeName(dir.Path());
    const QByteArray latin1 = raiz + "/caixa-s\xe9rie2";
    ASSERT_EQ(::mkdir(latin1.constData(), 0755), 0);
    Criar(latin1 + "/nfce-11.xml", "<x/>");
    Criar(raiz + "/a.xml", "<x/>");
    Criar(raiz + "/n\xe3o.xml", "<x/>");
    ASSERT_EQ(::symlink("a.xml", (raiz + "/ligada.xml").constData()), 0);
    ASSERT_EQ(::symlink("nada", (raiz + "/quebrada.xml").constData()), 0);
    ASSERT_EQ(::mkfifo((raiz + "/fila.xml").constData(), 0600), 0);
    ASSERT_EQ(::symlink("caixa-s\xe9rie2", (raiz + "/atalho").constData()), 0);

    QList<FolderEntry> e;
    ASSERT_EQ(ListFolder(dir.Path(), e), FolderListing::Listed);
    const QString pasta = NameFromBytes("caixa-s\xe9rie2");
    EXPECT_EQ(Nomes(e), (QStringList{QStringLiteral("a.xml"), QStringLiteral("atalho"), pasta, QStringLiteral("fila.xml"),
                                     QStringLiteral("ligada.xml"), NameFromBytes("n\xe3o.xml"),
                                     QStringLiteral("quebrada.xml")}));
    EXPECT_EQ(Tipo(e, pasta), FolderEntry::Folder);
    EXPECT_EQ(Tipo(e, QStringLiteral("a.xml")), FolderEntry::File);
    EXPECT_EQ(Tipo(e, QStringLiteral("ligada.xml")), FolderEntry::File);
    EXPECT_EQ(Tipo(e, QStringLiteral("quebrada.xml")), FolderEntry::Dangling);
    EXPECT_EQ(Tipo(e, QStringLiteral("fila.xml")), FolderEntry::Other);
    EXPECT_EQ(Tipo(e, QStringLiteral("atalho")), FolderEntry::Folder);
    // a link says so, whatever it leads to
    for (const FolderEntry& f : e)
        EXPECT_EQ(f.link, f.name == QLatin1String("atalho") || f.name.endsWith(QLatin1String("da.xml")))
            << f.name.toStdString();

    // the Latin-1 folder is listed, and its file read and written, by the same bytes
    const QString sub = dir.Path() + QLatin1Char('/') + pasta;
    ASSERT_EQ(ListFolder(sub, e), FolderListing::Listed);
    EXPECT_EQ(Nomes(e), QStringList{QStringLiteral("nfce-11.xml")});
    QByteArray lidos;
    ASSERT_TRUE(ReadRegularFileBytes(sub + QStringLiteral("/nfce-11.xml"), lidos));
    EXPECT_EQ(lidos, QByteArray("<x/>"));
    WriteFileAtomic(sub + QStringLiteral("/nfce-11.xml"), "<y/>");
    EXPECT_EQ(ReadFileAsLastSeen(sub + QStringLiteral("/nfce-11.xml")), QByteArray("<y/>"));
    WriteFileAtomic(sub + QStringLiteral("/nova/nfce-12.xml"), "<z/>");
    EXPECT_EQ(ReadFileBytes(sub + QStringLiteral("/nova/nfce-12.xml")), QByteArray("<z/>"));
    // no look-alike folder was made beside it
    ASSERT_EQ(ListFolder(dir.Path(), e), FolderListing::Listed);
    EXPECT_EQ(e.size(), 7);

    // only a folder that does not exist is empty
    QString motivo;
    EXPECT_EQ(ListFolder(dir.File(QStringLiteral("nao-existe")), e, &motivo), FolderListing::Missing);
    EXPECT_EQ(ListFolder(dir.File(QStringLiteral("a.xml")), e, &motivo), FolderListing::Missing);
    ASSERT_EQ(::symlink("laco", (raiz + "/laco").constData()), 0);
    EXPECT_EQ(ListFolder(dir.File(QStringLiteral("laco")), e, &motivo), FolderListing::Failed);
    EXPECT_FALSE(motivo.isEmpty());
    const QByteArray fechada = raiz + "/fechada";
    ASSERT_EQ(::mkdir(fechada.constData(), 0), 0);
    if (DIR* d = ::opendir(fechada.constData())) {
        ::closedir(d);  // a user allowed to read every folder
    } else {
        motivo.clear();
        EXPECT_EQ(ListFolder(QFile::decodeName(fechada), e, &motivo), FolderListing::Failed);
        EXPECT_FALSE(motivo.isEmpty());
    }
    ::chmod(fechada.constData(), 0755);
}

// A path built from a listed name is asked about, and its folders made, by its bytes: a kept byte
// never stands for U+FFFD, so the Latin-1 entry is found and no look-alike appears beside it.
TEST(FolderListing, PathsAreAskedAndMadeByTheirBytes)
{
    test::TempDir dir;
    const QByteArray raiz = QFile::encodeName(dir.Path());
    Criar(raiz + "/nota\xe9.xml", "<x/>");
    ASSERT_EQ(::mkdir((raiz + "/Filial\xe9").constData(), 0755), 0);
    ASSERT_EQ(::symlink("nota\xe9.xml", (raiz + "/ligada\xe9.xml").constData()), 0);
    ASSERT_EQ(::symlink("nada", (raiz + "/quebrada\xe9.xml").constData()), 0);
    // the text U+FFFD names: nothing stands there
    const QByteArray trocado = "nota\xef\xbf\xbd.xml";

    const struct {
        QByteArray nome;
        bool existe, arquivo, pasta, link;
    } casos[] = {
        {"nota\xe9.xml", true, true, false, false},
        {"Filial\xe9", true, false, true, false},
        {"ligada\xe9.xml", true, true, false, true},
        {"quebrada\xe9.xml", false, false, false, true},
        {"nota\xe8.xml", false, false, false, false},
        {trocado, false, false, false, false},
    };
    for (const auto& c : casos) {
        const QString caminho = NameFromBytes(raiz + '/' + c.nome);
        SCOPED_TRACE(ShownName(caminho).toStdString());
        EXPECT_EQ(PathExists(caminho), c.existe);
        EXPECT_EQ(IsRegularFile(caminho), c.arquivo);
        EXPECT_EQ(IsFolder(caminho), c.pasta);
        EXPECT_EQ(IsSymbolicLink(caminho), c.link);
    }
    EXPECT_FALSE(PathExists(QString()));

    // folders made on the way, under the Latin-1 one and with a kept byte of their own
    const QString nova = NameFromBytes(raiz + "/Filial\xe9/caixa\xe7" "a/2026/");
    ASSERT_TRUE(MakeFolders(nova));
    EXPECT_TRUE(MakeFolders(nova));  // already there
    struct stat st {};
    EXPECT_EQ(::stat((raiz + "/Filial\xe9/caixa\xe7" "a/2026").constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(MakeFolders(NameFromBytes(raiz + "/nota\xe9.xml/sub")));  // a file on the way
    QList<FolderEntry> e;
    ASSERT_EQ(ListFolder(dir.Path(), e), FolderListing::Listed);
    EXPECT_EQ(e.size(), 4);
    ASSERT_EQ(ListFolder(NameFromBytes(raiz + "/Filial\xe9"), e), FolderListing::Listed);
    EXPECT_EQ(Nomes(e), QStringList{NameFromBytes("caixa\xe7" "a")});
}

// The writer's temporaries that no writer holds, beside their whole target, go before a folder is
// listed, whatever their age; a held one, or one without its target, stays.
TEST(FolderListing, AbandonedTemporariesAreSweptBeforeTheListing)
{
    test::TempDir dir;
    const QByteArray raiz = QFile::encodeName(dir.Path());
    Criar(raiz + "/nfce-000007.xml", "<inteira/>");
    Criar(raiz + "/.nfce-000007.xml.kontar-tmp-Ab12Z9", "<intei");  // a writer stopped here
    Criar(raiz + "/.nfce-000007.xml.kontar-tmp-Vivo01", "<in");     // a writer at work
    Criar(raiz + "/.nfce-000008.xml.kontar-tmp-Sozin1", "<nova/>");  // its target never named
    Criar(raiz + "/.nfce-000007.xml.outro-tmp-Ab12Z9", "");          // not the writer's
    const int vivo = ::open((raiz + "/.nfce-000007.xml.kontar-tmp-Vivo01").constData(), O_RDONLY);
    ASSERT_GE(vivo, 0);
    ASSERT_EQ(::flock(vivo, LOCK_EX), 0);

    QList<FolderEntry> e;
    ASSERT_EQ(ListFolder(dir.Path(), e), FolderListing::Listed);
    EXPECT_EQ(e.size(), 5) << "nothing goes without the sweep";
    ASSERT_EQ(ListFolder(dir.Path(), e, nullptr, true), FolderListing::Listed);
    EXPECT_EQ(Nomes(e), (QStringList{QStringLiteral(".nfce-000007.xml.kontar-tmp-Vivo01"),
                                     QStringLiteral(".nfce-000007.xml.outro-tmp-Ab12Z9"),
                                     QStringLiteral(".nfce-000008.xml.kontar-tmp-Sozin1"),
                                     QStringLiteral("nfce-000007.xml")}));
    ::close(vivo);
    ASSERT_EQ(ListFolder(dir.Path(), e, nullptr, true), FolderListing::Listed);
    EXPECT_EQ(e.size(), 3);

    // a writer's temporary is never taken from it: each write of a folder swept meanwhile lands
    for (int i = 0; i < 50; ++i) {
        AtomicFile f(dir.File(QStringLiteral("nfce-000007.xml")));
        f.Write(QByteArray::number(i));
        ASSERT_EQ(ListFolder(dir.Path(), e, nullptr, true), FolderListing::Listed);
        f.Commit();
        ASSERT_EQ(ReadFileBytes(dir.File(QStringLiteral("nfce-000007.xml"))), QByteArray::number(i));
    }
}
