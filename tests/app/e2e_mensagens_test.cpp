// The real program's errors as a shop owner meets them: each says, in Portuguese on its line, what
// is wrong, where, and what to do.
#include "tests/app/e2e_support.h"
#include "tests/support/demo_run.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

#include <pwd.h>
#include <unistd.h>

using fiscal::test::DemoResult;
using fiscal::test::DemoRun;
using namespace fiscal::test::e2e;

namespace {

// sistema.ini's line that starts with `chave=` replaced by `linha`.
void TrocarLinha(const QString& pasta, const QByteArray& chave, const QByteArray& linha)
{
    // The file is read as raw bytes and split on '\n', so untouched lines, including any trailing
    // '\r', are written back byte for byte, and joining with '\n' restores the original layout.
    const QString ini = pasta + QStringLiteral("/sistema.ini");
    QByteArrayList saida;
    // The match ignores sections: every line in any section that starts with `chave=` is replaced.
    // `linha` may itself hold '\n', as in the Usuario case, which adds lines after the replaced
    // one.
    for (const QByteArray& l : fiscal::test::ReadBytes(ini).split('\n'))
        saida << (l.startsWith(chave + '=') ? linha : l);
    fiscal::test::MonthGenerator::WriteFile(ini, saida.join('\n'));
}

// Returns the value of the first line that starts with `chave=`, trimmed of surrounding whitespace
// (a '\r' too), so "Numero=123\r" gives "123". It is empty both when the key is absent and when
// its value is empty.
QByteArray LinhaDoIni(const QString& pasta, const QByteArray& chave)
{
    for (const QByteArray& l : fiscal::test::ReadBytes(pasta + QStringLiteral("/sistema.ini")).split('\n'))
        if (l.startsWith(chave + '='))
            return l.mid(chave.size() + 1).trimmed();
    return {};
}

// A loopback port nobody listens on.
quint16 PortaFechada()
{
    // The loopback port is chosen by the system on listen and read while still bound. It is 0 when
    // listening fails.
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 porta = s.serverPort();
    s.close();
    return porta;
}

// Execucao holds what a case changes in how the program is run: the environment it gets, a command
// put before it, and a reason to skip the case.
struct Execucao {
    QProcessEnvironment env;
    QStringList antes;  // what runs the program (setpriv...), empty: the program itself
    QString skip;       // why this case cannot run here
};

// `preparar` edits the demo and the Execucao, and fills `diz` with the fragments that a single
// error line must hold together. `status` is the expected exit code, and `enviado` says whether
// exactly one mail is expected.
struct Caso {
    const char* nome;
    std::function<void(DemoRun&, Execucao&, QList<QByteArray>& diz)> preparar;
    int status;
    bool enviado;
};

}  // namespace

// Each case changes the demo month in one way and runs AUTO: the run ends with the status, an
// "Erro:" line says in Portuguese what the case is about (the words of `diz`), and none carries
// the English of the libraries below (curl's, the database client's, the mail's).
TEST(E2eMensagens, EachErrorSaysWhatToDo)
{
    REQUER_PROGRAMA();
    // An empty list makes the two cases that need another user's files mark themselves skipped.
    // Otherwise the list becomes the command the program is run under.
    const QStringList semCapacidades = SemCapacidadesDeRoot();
    const Caso casos[] = {
        {"certificate store empty (another user, another XDG_DATA_HOME)",
         [](DemoRun& demo, Execucao& e, QList<QByteArray>& diz) {
             // A fresh, empty folder as XDG_DATA_HOME means the store under it,
             // nfe-kontar/certificados/My, does not exist, and the message must give that full
             // path.
             const QString vazio = demo.Folder() + QStringLiteral("/outro-usuario");
             QDir().mkpath(vazio);
             e.env.insert(QStringLiteral("XDG_DATA_HOME"), vazio);
             // The expected text quotes the Numero value read from the demo's own sistema.ini, so
             // the test follows whatever number the demo was prepared with.
             diz << "Certificado \"" + LinhaDoIni(demo.Folder(), "Numero") + "\" não encontrado"
                 << (vazio + QStringLiteral("/nfe-kontar/certificados/My")).toUtf8() << "XDG_DATA_HOME"
                 << "\"Configurações\"" << "\"Importar…\"" << "que não existe";
         },
         1, false},
        {"the certificate store of another user",
         [&semCapacidades](DemoRun&, Execucao& e, QList<QByteArray>& diz) {
             if (semCapacidades.isEmpty()) {
                 e.skip = QStringLiteral("not root: no other user's folder to make");
                 return;
             }
             // The store lives under the demo environment's XDG_DATA_HOME. Handing its nfe-kontar
             // folder to uid 65534 with mode 0700 shuts out any other user without root's
             // capabilities.
             const QString loja = e.env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/nfe-kontar");
             if (::chown(QFile::encodeName(loja).constData(), 65534, 65534) != 0 ||
                 ::chmod(QFile::encodeName(loja).constData(), 0700) != 0) {
                 e.skip = QStringLiteral("chown failed");
                 return;
             }
             e.antes = semCapacidades;
             // getpwuid's answer is overwritten by the next call: the name is copied first.
             const passwd* outro = ::getpwuid(65534);
             // Falls back to the numeric id when there is no passwd entry for 65534.
             const QByteArray dono = outro ? QByteArray(outro->pw_name) : QByteArray("65534");
             diz << "que o usuário " + QByteArray(::getpwuid(::geteuid())->pw_name) + " não pode ler"
                 << "pertence ao usuário " + dono;
         },
         1, false},
        {"XDG_DATA_HOME relative",
         [](DemoRun&, Execucao& e, QList<QByteArray>& diz) {
             // A relative value must be refused by name, not resolved against the working
             // directory.
             e.env.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("dados"));
             diz << "XDG_DATA_HOME=dados não é um caminho absoluto";
         },
         1, false},
        {"sistema.ini absent",
         [](DemoRun& demo, Execucao&, QList<QByteArray>& diz) {
             QFile::remove(demo.Folder() + QStringLiteral("/sistema.ini"));
             // The folder is named with a trailing slash, and the message must point at the
             // example file in docs.
             diz << "sistema.ini não foi encontrado na pasta do programa, " + demo.Folder().toUtf8() + "/"
                 << "docs/sistema.ini.exemplo";
         },
         1, false},
        {"sistema.ini saved as SISTEMA.INI",
         [](DemoRun& demo, Execucao&, QList<QByteArray>& diz) {
             // Only the letter case differs, so the program must notice the upper-case file and
             // tell the owner to rename it.
             QFile::rename(demo.Folder() + QStringLiteral("/sistema.ini"), demo.Folder() + QStringLiteral("/SISTEMA.INI"));
             diz << "sistema.ini não foi encontrado" << "há SISTEMA.INI" << "renomeie-o para sistema.ini";
         },
         1, false},
        {"Numero empty",
         [](DemoRun& demo, Execucao&, QList<QByteArray>& diz) {
             // The key stays but its value is empty; the error must name [Certificado] Numero and
             // the "Configurações" screen.
             TrocarLinha(demo.Folder(), "Numero", "Numero=");
             diz << "[Certificado] Numero" << "\"Configurações\"";
         },
         1, false},
        {"Schemas missing",
         [](DemoRun& demo, Execucao&, QList<QByteArray>& diz) {
             // a link to the repository's schemas: the link goes, not what it points at
             const QString schemas = demo.Folder() + QStringLiteral("/Schemas");
             if (QFileInfo(schemas).isSymLink())
                 QFile::remove(schemas);
             else
                 QDir(schemas).removeRecursively();
             diz << "Schemas" << "schemas/PL_009_V4";
         },
         1, false},
        {"the lock folder under a folder that does not exist",
         [](DemoRun& demo, Execucao& e, QList<QByteArray>& diz) {
             // FIREBIRD_LOCK points two levels into a folder that is missing, and the message must
             // give that exact path.
             const QString trava = demo.Folder() + QStringLiteral("/nao-existe/travas");
             e.env.insert(QStringLiteral("FIREBIRD_LOCK"), trava);
             diz << "FIREBIRD_LOCK" << trava.toUtf8() << "não existe";
         },
         1, false},
        {"a database user that does not exist",
         [](DemoRun& demo, Execucao&, QList<QByteArray>& diz) {
             // The existing Dir value is kept and Usuario is added as a new line right after it,
             // so only the database user changes.
             const QByteArray dir = "Dir=" + LinhaDoIni(demo.Folder(), "Dir");
             TrocarLinha(demo.Folder(), "Dir", dir + "\nUsuario=fulano");
             diz << "[Dados] Usuario" << "STR_PONTOSVENDA";
         },
         1, false},
        {"RaizesConfiaveis a Windows path",
         [](DemoRun& demo, Execucao&, QList<QByteArray>& diz) {
             // A drive-letter path must be refused, with the value quoted back in parentheses.
             TrocarLinha(demo.Folder(), "RaizesConfiaveis", "RaizesConfiaveis=C:\\raizes");
             diz << "RaizesConfiaveis na seção [Certificado] de sistema.ini é um caminho do Windows (C:\\raizes)";
         },
         1, false},
        {"the lock folder of another user",
         [&semCapacidades](DemoRun& demo, Execucao& e, QList<QByteArray>& diz) {
             if (semCapacidades.isEmpty()) {
                 e.skip = QStringLiteral("not root: no other user's folder to make");
                 return;
             }
             // Left by another user (nobody), mode 0770: this user, without root's capabilities,
             // cannot write in it.
             const QString trava = demo.Folder() + QStringLiteral("/trava-alheia");
             QDir().mkpath(trava);
             // Owner and group nobody with mode 0770 leave write access to those two alone.
             if (::chown(QFile::encodeName(trava).constData(), 65534, 65534) != 0 ||
                 ::chmod(QFile::encodeName(trava).constData(), 0770) != 0) {
                 e.skip = QStringLiteral("chown failed");
                 return;
             }
             e.env.insert(QStringLiteral("FIREBIRD_LOCK"), trava);
             e.antes = semCapacidades;
             diz << "a pasta de travas do banco de dados " + trava.toUtf8()
                 << "recusa o usuário " + QByteArray(::getpwuid(::geteuid())->pw_name) << "FIREBIRD_LOCK";
         },
         1, false},
        {"Dir a Windows relative path",
         [](DemoRun& demo, Execucao&, QList<QByteArray>& diz) {
             // A dot-backslash path must be refused, and the message must suggest writing it as
             // pdv.fdb.
             TrocarLinha(demo.Folder(), "Dir", "Dir=.\\pdv.fdb");
             diz << "Dir na seção [Dados] de sistema.ini é um caminho do Windows (.\\pdv.fdb)" << "como pdv.fdb";
         },
         1, false},
        {"the tax authority unreachable",
         [](DemoRun& demo, Execucao&, QList<QByteArray>& diz) {
             const QString tabela = demo.Folder() + QStringLiteral("/RORuNFeServicos.ini");
             const QByteArray porta = QByteArray::number(PortaFechada());
             QByteArray t = fiscal::test::ReadBytes(tabela);
             t.replace("127.0.0.1:" + QByteArray::number(demo.Double().Port()), "127.0.0.1:" + porta);
             fiscal::test::MonthGenerator::WriteFile(tabela, t);
             diz << "SEFAZ" << "https://127.0.0.1:" + porta + "/" << "127.0.0.1, porta " + porta
                 << "conexão recusada" << "A rede deste computador" << "ou o endereço do serviço";
         },
         1, false},
        // The step that asks the authority stops the run; the mail's own words are the sender's test.
        {"RaizesConfiaveis naming nothing readable",
         [](DemoRun& demo, Execucao&, QList<QByteArray>& diz) {
             const QString vazia = demo.Folder() + QStringLiteral("/raizes");
             QDir().mkpath(vazia);
             // The value is relative, and the expected message gives the folder under the program
             // folder, so the program must resolve it there.
             TrocarLinha(demo.Folder(), "RaizesConfiaveis", "RaizesConfiaveis=raizes");
             diz << "As raízes confiáveis da configuração RaizesConfiaveis não puderam ser lidas (nenhum certificado "
                    "legível em " + vazia.toUtf8() + ")";
         },
         1, false},
    };
    // Each case gets its own DemoRun, so one case's edits to the month never reach the next case.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        DemoRun demo;
        ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
        Execucao e;
        // Cases edit a copy of the demo's environment; a case that changes none of it runs with
        // the demo's own environment.
        e.env = demo.Environment();
        QList<QByteArray> diz;
        c.preparar(demo, e, diz);
        // A skipped case is reported on stderr and the loop goes on. The test itself is not marked
        // skipped.
        if (!e.skip.isEmpty()) {
            std::fprintf(stderr, "[ skipped case ] %s: %s\n", c.nome, qPrintable(e.skip));
            continue;
        }
        // The first word of the prefix is run, with the rest of the prefix, the program path and
        // AUTO as its arguments. With no prefix, takeFirst yields the program path itself. For
        // example, a prefix {"p", "-x"} runs p with "-x", "<folder>/nfe_kontar", "AUTO".
        QStringList args = e.antes;
        args << demo.Folder() + QStringLiteral("/nfe_kontar") << QStringLiteral("AUTO");
        const DemoResult r = RodarPrograma(args.takeFirst(), args, e.env, demo.Folder());
        ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
        EXPECT_EQ(r.exitCode, c.status) << Texto(r.err);
        const QList<QByteArray> erros = LinhasDeErro(r.err);
        ASSERT_FALSE(erros.isEmpty()) << Texto(r.err);
        // One line holds it all.
        bool achou = false;
        // `achou` becomes true once any one error line holds every fragment of `diz`. Fragments
        // spread over several lines do not count.
        for (const QByteArray& l : erros) {
            bool todas = true;
            for (const QByteArray& d : diz)
                todas = todas && l.contains(d);
            achou = achou || todas;
        }
        EXPECT_TRUE(achou) << QByteArrayList(diz).join(" | ").toStdString() << "\n" << Texto(r.err);
        // These English texts are looked for in the whole of stderr, not only in the "Erro:"
        // lines.
        for (const char* ingles : {"Failed to connect", "Couldn't connect", "operating system directive",
                                   "Permission denied", "I/O error", "Error opening database", "No certificate"})
            EXPECT_FALSE(r.err.contains(ingles)) << ingles << "\n" << Texto(r.err);
        // Every case above sets `enviado` to false, so no mail may go out in any of them.
        EXPECT_EQ(demo.Capture().Messages().size(), c.enviado ? 1 : 0) << Texto(r.err);
    }
}

// Values in quotes, as a Windows owner writes them: read as the text inside them, Dir and the
// [Certificado] keys alike; the month is mailed (status 0).
TEST(E2eMensagens, ValuesInQuotesAreReadAsWritten)
{
    REQUER_PROGRAMA();
    DemoRun demo;
    ASSERT_TRUE(demo.Prepare()) << demo.Error().toStdString();
    // Dir is written in quotes around the demo database's absolute path.
    TrocarLinha(demo.Folder(), "Dir", "Dir=\"" + demo.Folder().toUtf8() + "/pdv.fdb\"");
    // Each key is rewritten around its current value, read just before. Since that value is
    // trimmed, "Estado=X" becomes "Estado=\"X\"".
    for (const QByteArray& chave : {QByteArray("Numero"), QByteArray("RaizesConfiaveis"), QByteArray("Estado")})
        TrocarLinha(demo.Folder(), chave, chave + "=\"" + LinhaDoIni(demo.Folder(), chave) + "\"");
    const DemoResult r = demo.Run(120000);
    ASSERT_TRUE(r.finished) << "the program hung; stderr:\n" << Texto(r.err);
    EXPECT_EQ(r.exitCode, 0) << Texto(r.err);
    // A run that reads quoted values must print no "Erro:" line at all.
    EXPECT_TRUE(LinhasDeErro(r.err).isEmpty()) << Texto(r.err);
    EXPECT_EQ(demo.Capture().Messages().size(), 1) << Texto(r.err);
}
