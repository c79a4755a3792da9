/*
 * Checks TMemIniFile, an in-memory INI store, by loading text through SetStrings or a file path
 * and reading it back with ReadString, ReadInteger, ReadBool, ReadSections and ReadSection.
 * Writes, key deletes and section erases are each followed by reads, and one test re-parses
 * GetStrings into a second instance to compare the text. The last test goes to disk: the
 * constructor loads a file and UpdateFile writes it back with a given mode. Each test builds its
 * own instance, so no state carries between them.
 */
#include "platform/ini/mem_ini_file.h"

#include "platform/core/atomic_file.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <sys/stat.h>

using namespace fiscal;

namespace {
// CRLF endings, a ';' comment line, blanks around a key and its value, a value holding '=' and
// ';', an empty value, and section names spelled differently from the lookups below.
const char* kSample =
    "; comment\r\n"
    "[Certificado]\r\n"
    "  NumSerie =  00AB12  \r\n"
    "Senha=a=b;c\r\n"
    "Vazio=\r\n"
    "UF=SP\r\n"
    "\r\n"
    "[dados]\r\n"
    "Host=localhost\r\n"
    "Port=3050\r\n";
}

TEST(MemIniFile, ReadsRawTrimmedValuesCaseInsensitively)
{
    TMemIniFile ini;
    ini.SetStrings(QString::fromLatin1(kSample));
    // Section and key match whatever their ASCII case, and blanks on both sides of key and value
    // are cut, so "  NumSerie =  00AB12  " reads as "00AB12".
    EXPECT_EQ(ini.ReadString(QStringLiteral("CERTIFICADO"), QStringLiteral("numserie")), QStringLiteral("00AB12"));
    // Only the first '=' splits the line, and a ';' after it stays in the value rather than
    // starting a comment.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Certificado"), QStringLiteral("Senha")), QStringLiteral("a=b;c"));
    // empty value versus absent key
    EXPECT_EQ(ini.ReadString(QStringLiteral("Certificado"), QStringLiteral("Vazio"), QStringLiteral("def")), QString());
    // ReadString gives an empty string both here and for a missing key with an empty default, so
    // ValueExists is what tells the two apart.
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("Certificado"), QStringLiteral("Vazio")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Certificado"), QStringLiteral("Nada"), QStringLiteral("def")),
              QStringLiteral("def"));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Certificado"), QStringLiteral("Nada")));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Dados"), QStringLiteral("Port"), 0), 3050);
    // "localhost" is not a number, so the default 7 comes back rather than 0.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Dados"), QStringLiteral("Host"), 7), 7);
    // Sections come back in file order and spelled as in the file ("dados"), not as they were
    // looked up.
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("Certificado"), QStringLiteral("dados")}));
    // Keys come back as written and in order, and the empty-valued Vazio is listed.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("certificado")),
              (QStringList{QStringLiteral("NumSerie"), QStringLiteral("Senha"), QStringLiteral("Vazio"),
                           QStringLiteral("UF")}));
}

TEST(MemIniFile, TrimsControlCharactersButKeepsUnicodeSpaces)
{
    TMemIniFile ini;
    // Control characters (0x01, tab, 0x1A, 0x02) around key and value are cut like blanks, but the
    // no-break space after "Loja" and before "Chave" is kept.
    ini.SetStrings(QString::fromUtf8("[S]\n\x01Nome\t=\x1A Loja\xC2\xA0\x02\n\xC2\xA0" "Chave=v\n"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("Nome")), QString::fromUtf8("Loja\xC2\xA0"));
    // a no-break space is part of the key, not a blank around it
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("Chave"), QStringLiteral("absent")),
              QStringLiteral("absent"));
    // Only a lookup that carries the no-break space finds the key.
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QString::fromUtf8("\xC2\xA0" "Chave")), QStringLiteral("v"));
}

TEST(MemIniFile, WritesKeepOrderAndReplaceInPlace)
{
    TMemIniFile ini;
    ini.SetStrings(QString::fromLatin1(kSample));
    // An existing key, matched here with different case, gets its value replaced where it stands,
    // while writing to the absent section "Novo" appends that section at the end (checked below).
    ini.WriteString(QStringLiteral("certificado"), QStringLiteral("UF"), QStringLiteral("PR"));
    ini.WriteString(QStringLiteral("Novo"), QStringLiteral("K"), QStringLiteral("v"));
    ini.WriteBool(QStringLiteral("Novo"), QStringLiteral("B"), true);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Certificado"), QStringLiteral("uf")), QStringLiteral("PR"));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Novo"), QStringLiteral("b"), false));
    EXPECT_EQ(ini.ReadSections().last(), QStringLiteral("Novo"));
    // "k" removes the key written as "K", since key lookup ignores ASCII case.
    ini.DeleteKey(QStringLiteral("Novo"), QStringLiteral("k"));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Novo"), QStringLiteral("K")));
    ini.EraseSection(QStringLiteral("DADOS"));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("dados")));

    // Re-parsing the edited text must give the same text again, so GetStrings output reads back
    // unchanged.
    TMemIniFile again;
    again.SetStrings(ini.GetStrings());
    EXPECT_EQ(again.GetStrings(), ini.GetStrings());
}

// Sections are found by name through an index: a second header of a name already seen adds its
// keys to the first section (whose values win), only ASCII letters fold, and the lookups stay
// right after sections are erased and added.
TEST(MemIniFile, SectionsOfOneNameAndLookupsAfterChanges)
{
    TMemIniFile ini;
    // "[a]" repeats "[A]", so its k=2 is shadowed by k=1 while j=3 joins; "Ação" and "AÇÃO" differ
    // only in non-ASCII letters, so they stay two sections.
    ini.SetStrings(QString::fromUtf8("[A]\nk=1\n[B]\nx=b\n[a]\nk=2\nj=3\n[Ação]\nv=1\n[AÇÃO]\nv=2\n[C]\ny=c\n"));
    // The repeated "[a]" header adds no entry of its own.
    EXPECT_EQ(ini.ReadSections(), (QStringList{"A", "B", QString::fromUtf8("Ação"), QString::fromUtf8("AÇÃO"), "C"}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("K")), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("j")), QStringLiteral("3"));
    // The merged section lists every line of both headers in order, the shadowed k=2 included.
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("A")), (QStringList{"k=1", "k=2", "j=3"}));
    EXPECT_EQ(ini.ReadString(QString::fromUtf8("AÇÃO"), QStringLiteral("v")), QStringLiteral("2"));
    // "aÇÃO" finds "AÇÃO" because only the leading ASCII letter folds.
    EXPECT_EQ(ini.ReadString(QString::fromUtf8("aÇÃO"), QStringLiteral("v")), QStringLiteral("2"));

    // Erasing B moves the sections after it, and the lookups of C and Ação just below must still
    // land on them.
    ini.EraseSection(QStringLiteral("b"));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("B")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("c"), QStringLiteral("y")), QStringLiteral("c"));
    EXPECT_EQ(ini.ReadString(QString::fromUtf8("Ação"), QStringLiteral("v")), QStringLiteral("1"));
    ini.EraseSection(QStringLiteral("A"));
    // "b" is new after B was erased, so it goes at the end with its own spelling, while C gains z
    // after its y.
    ini.WriteString(QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("nova"));
    ini.WriteString(QStringLiteral("C"), QStringLiteral("z"), QStringLiteral("z"));
    EXPECT_EQ(ini.ReadSections(), (QStringList{QString::fromUtf8("Ação"), QString::fromUtf8("AÇÃO"), "C", "b"}));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("c")), (QStringList{"y=c", "z=z"}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("B"), QStringLiteral("X")), QStringLiteral("nova"));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("A")));

    // The copy is separate: clearing it leaves the original's sections in place.
    TMemIniFile copia = ini;
    copia.Clear();
    EXPECT_FALSE(copia.SectionExists(QStringLiteral("C")));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("C")));
}

// A header is what stands between "[" and the first "]", as the Windows profile functions read
// it: what follows the "]" is a comment, and the keys under it belong to that section.
TEST(MemIniFile, AHeaderWithACommentAfterItIsAHeader)
{
    TMemIniFile ini;
    // Headers with "; loja" or a tab and "# escritório" after the "]", one with leading blanks,
    // and "[ Outra ]x]", whose name stops at the first "]" and is trimmed to "Outra".
    ini.SetStrings(QString::fromUtf8("[Dados]\nDir=/pdv.fdb\n[Fiscal] ; loja\nEmail=f@x.test\n"
                                     "  [Contador]\t# escritório\nEmail=c@x.test\n[ Outra ]x]\nk=v\n"));
    EXPECT_EQ(ini.ReadSections(), (QStringList{"Dados", "Fiscal", "Contador", "Outra"}));
    // Dados ends at the next header even though that header line carries a trailing comment.
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("Dados")), QStringList{"Dir=/pdv.fdb"});
    EXPECT_EQ(ini.ReadString(QStringLiteral("Fiscal"), QStringLiteral("Email")), QStringLiteral("f@x.test"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Contador"), QStringLiteral("Email")), QStringLiteral("c@x.test"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Outra"), QStringLiteral("k")), QStringLiteral("v"));
}

TEST(MemIniFile, LoadsFileInAnyEncodingAndSavesAtomically)
{
    test::TempDir dir;
    const QString path = dir.File(QStringLiteral("sistema.ini"));
    WriteFileAtomic(path, QByteArray("[Fiscal]\nNome=Jos\xE9\n"));  // Windows-1252
    // The path constructor loads the file, and the read just below shows the single byte written
    // above decoded as "é".
    TMemIniFile ini(path);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Fiscal"), QStringLiteral("Nome")), QString::fromUtf8("José"));
    ini.WriteString(QStringLiteral("Fiscal"), QStringLiteral("Email"), QString::fromUtf8("ação@x"));
    // UpdateFile writes the new key after Nome, keeps the LF endings, and sets mode 0600, which
    // stat checks below through the low nine permission bits.
    ini.UpdateFile(0600);
    EXPECT_EQ(test::ReadBytes(path), QByteArray("[Fiscal]\nNome=José\nEmail=ação@x\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
