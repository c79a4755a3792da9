/*
 * Builds and drives a demo run of the program in a temporary folder. Prepare checks that the tools
 * are built and runs helper scripts that derive the issuer CNPJ, create a PKI and lay out the
 * program folder. It also starts the HTTPS double and the SMTP capture, writes the trust bundle
 * and password file, and finally calls WriteAnswers, whose script produces the double's answers
 * and the consulted keys. Script, Run and Start all use Environment(), which depends on folder_.
 * Prepare must therefore succeed before Run, Start or SetAnswers, which dereference double_ and
 * use folder_.
 */
#include "tests/support/demo_run.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace fiscal::test {

namespace {

const char* const kMeses[] = {"Janeiro", "Fevereiro", "Março", "Abril", "Maio", "Junho",
                              "Julho", "Agosto", "Setembro", "Outubro", "Novembro", "Dezembr"};

// FISCAL_SOURCE_DIR is a compile-time string literal joined to the scripts path.
QString ScriptPath(const QString& name) { return QStringLiteral(FISCAL_SOURCE_DIR "/scripts/") + name; }

// An empty path is rejected before QFileInfo is asked.
bool Executavel(const QString& path) { return !path.isEmpty() && QFileInfo(path).isExecutable(); }

}  // namespace

DemoRun::DemoRun(DemoRunOptions options) : options_(std::move(options)) {}

DemoRun::~DemoRun()
{
    // Peers stop by their process ids before their folders go.
    capture_.reset();
    // The explicit resets fix the order, capture then double. work_ is a member and is removed
    // only after this body returns.
    double_.reset();
}

// DEMO_PROGRAM, like DEMO_CERTSTORE and DEMO_GENERATOR below, is a path fixed at build time; a
// non-executable path gives an empty string.
QString DemoRun::ProgramPath() { return Executavel(QStringLiteral(DEMO_PROGRAM)) ? QStringLiteral(DEMO_PROGRAM) : QString(); }

QString DemoRun::CertStoreToolPath()
{
    return Executavel(QStringLiteral(DEMO_CERTSTORE)) ? QStringLiteral(DEMO_CERTSTORE) : QString();
}

QString DemoRun::GeneratorPath()
{
    return Executavel(QStringLiteral(DEMO_GENERATOR)) ? QStringLiteral(DEMO_GENERATOR) : QString();
}

// An empty result means every tool is present, which is Prepare's condition to go on.
QString DemoRun::MissingTools()
{
    QStringList faltam;
    if (ProgramPath().isEmpty())
        faltam << QStringLiteral("nfe_kontar");
    if (CertStoreToolPath().isEmpty())
        faltam << QStringLiteral("demo_certstore");
    if (GeneratorPath().isEmpty())
        faltam << QStringLiteral("month_generator");
    return faltam.join(QStringLiteral(", "));
}

// Always the previous calendar month, so in January it is December of the previous year.
QString DemoRun::Referencia() const { return QDate::currentDate().addMonths(-1).toString(QStringLiteral("yyyyMM")); }

QString DemoRun::MesAtual() const { return QDate::currentDate().toString(QStringLiteral("yyyyMM")); }

QString DemoRun::EmitidasDir() const { return folder_ + QStringLiteral("/NFe/Emitidas/") + Referencia(); }

// Voided numbers go under the current month, while issued invoices go under the reference month.
QString DemoRun::InutilizadasDir() const { return folder_ + QStringLiteral("/NFe/Inutilizadas/") + MesAtual(); }

QString DemoRun::Assunto() const
{
    const QDate ref = QDate::currentDate().addMonths(-1);
    // month() is 1 to 12, so the index runs 0 to 11. The year is taken from the same shifted date,
    // so the year is right in January.
    return QStringLiteral("Notas Fiscais %1/%2").arg(QString::fromUtf8(kMeses[ref.month() - 1])).arg(ref.year());
}

QStringList DemoRun::Destinatarios() const
{
    return {QStringLiteral("fiscal@loja.demo.test"), QStringLiteral("contador1@escritorio.demo.test"),
            QStringLiteral("contador2@escritorio.demo.test")};
}

// Python scripts run through python3 and every other script through bash, with the script path as
// the first argument. Starting is bounded at 10 s and finishing at scriptTimeoutMs. On timeout the
// process is killed and waited for briefly, so it does not outlive p.
bool DemoRun::Script(const QStringList& args, QByteArray* out)
{
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(args.first().endsWith(QLatin1String(".py")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("bash"),
            args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(options_.scriptTimeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
        error_ = args.first() + QStringLiteral(" did not finish");
        return false;
    }
    // Stdout is read before the exit check so that a failure message can carry it after stderr.
    const QByteArray stdOut = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error_ = args.first() + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAllStandardError() + stdOut);
        return false;
    }
    if (out)
        *out = stdOut;
    return true;
}

bool DemoRun::Prepare()
{
    const QString faltam = MissingTools();
    if (!faltam.isEmpty()) {
        error_ = QStringLiteral("not built: ") + faltam;
        return false;
    }
    const QString shared = TestDataDir();

    QByteArray emitente;
    if (!Script({ScriptPath(QStringLiteral("demo_emitente.py")), shared + QStringLiteral("/fixtures/xml/nfce.xml")},
                &emitente))
        return false;
    // The first space-separated word of the script's output is taken as the CNPJ; empty output
    // gives an empty CNPJ.
    cnpj_ = QString::fromLatin1(emitente.split(' ').value(0));
    pki_ = work_.File(QStringLiteral("pki"));
    if (!Script({ScriptPath(QStringLiteral("demo_pki")), pki_, cnpj_}))
        return false;

    HttpsDouble::Options o;
    o.clientCert = HttpsDouble::ClientCert::Required;
    // These three files come from the demo_pki step, so the double can only be configured after it
    // succeeds.
    o.certFile = pki_ + QStringLiteral("/server.pem");
    o.keyFile = pki_ + QStringLiteral("/server.key");
    o.clientCaFile = pki_ + QStringLiteral("/ca.pem");
    double_ = std::make_unique<HttpsDouble>(o);
    // Until the month exists, nothing is answered.
    double_->SetDefaultAnswer(HttpsDouble::Answer(500, "sem resposta preparada"));
    if (!double_->Start()) {
        error_ = QStringLiteral("double: ") + double_->Error();
        return false;
    }
    capture_ = std::make_unique<SmtpCapture>(options_.smtpModes);
    // The capture reports setup failure through Error() right after construction.
    if (!capture_->Error().isEmpty()) {
        error_ = QStringLiteral("capture: ") + capture_->Error();
        return false;
    }

    // One bundle for both peers' authorities, given to the program as its extra trusted roots.
    caBundle_ = work_.File(QStringLiteral("ca-bundle.pem"));
    {
        QFile f(caBundle_);
        if (!f.open(QIODevice::WriteOnly)) {
            error_ = QStringLiteral("cannot write ") + caBundle_;
            return false;
        }
        // The bundle is the double's CA followed by the SMTP capture's CA, and it is closed at the
        // brace so it is complete before the folder script runs.
        f.write(ReadBytes(pki_ + QStringLiteral("/ca.pem")));
        f.write(ReadBytes(SmtpPki().caCert));
    }
    const QString senha = work_.File(QStringLiteral("smtp.senha"));
    {
        QFile f(senha);
        if (!f.open(QIODevice::WriteOnly)) {
            error_ = QStringLiteral("cannot write ") + senha;
            return false;
        }
        // The password goes into a file, so that only its path appears on the folder script's
        // command line.
        f.write(SmtpCapture::Password().toUtf8());
    }

    folder_ = work_.File(QStringLiteral("programa"));
    // The folder script receives the ports the peers actually bound, so it must run after both
    // have started.
    if (!Script({ScriptPath(QStringLiteral("demo_folder")), QStringLiteral("--dir"), folder_, QStringLiteral("--program"),
                 ProgramPath(), QStringLiteral("--shared"), shared, QStringLiteral("--pki"), pki_,
                 QStringLiteral("--double-port"), QString::number(double_->Port()), QStringLiteral("--smtp-port"),
                 capture_->PortText(), QStringLiteral("--generator"), GeneratorPath(), QStringLiteral("--certstore"),
                 CertStoreToolPath(), QStringLiteral("--smtp-user"),
                 SmtpCapture::User(), QStringLiteral("--smtp-password-file"), senha, QStringLiteral("--roots"),
                 caBundle_}))
        return false;

    return WriteAnswers();
}

bool DemoRun::WriteAnswers()
{
    const QString answersFile = work_.File(QStringLiteral("answers.json"));
    // Options become flags; --authorised is passed only when it differs from the default of 1.
    QStringList args = {ScriptPath(QStringLiteral("demo_answers.py")), QStringLiteral("--month-dir"), EmitidasDir(),
                        QStringLiteral("--out"), answersFile};
    for (int n : options_.refuse)
        args << QStringLiteral("--refuse") << QString::number(n);
    if (options_.delayMs > 0)
        args << QStringLiteral("--delay-ms") << QString::number(options_.delayMs);
    if (options_.authorised != 1)
        args << QStringLiteral("--authorised") << QString::number(options_.authorised);
    QByteArray out;
    if (!Script(args, &out))
        return false;
    // Cleared first, so calling again after changing Options() replaces the keys rather than
    // merging them. Each stdout line of exactly two words, status then key, adds an entry; a line
    // "100 K" maps K to 100, and other lines are ignored.
    consultas_.clear();
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2)
            consultas_.insert(QString::fromLatin1(parts[1]), parts[0].toInt());
    }
    // The answers come from the file the script wrote, not from stdout, and must be a JSON object.
    const QJsonDocument doc = QJsonDocument::fromJson(ReadBytes(answersFile));
    if (!doc.isObject()) {
        error_ = QStringLiteral("demo_answers.py wrote no JSON object");
        return false;
    }
    SetAnswers(doc.object());
    return true;
}

void DemoRun::SetAnswers(const QJsonObject& answers)
{
    // A copy is kept, so Answers() returns what the double was last given.
    answers_ = answers;
    double_->SetAnswers(answers);
}

QProcessEnvironment DemoRun::Environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // XDG_DATA_HOME is set only once folder_ exists, so the first scripts of Prepare run with the
    // caller's own value.
    if (!folder_.isEmpty())
        env.insert(QStringLiteral("XDG_DATA_HOME"), folder_ + QStringLiteral("/dados"));
    // the program trusts the peers through sistema.ini's RaizesConfiaveis only
    env.remove(QStringLiteral("SSL_CERT_FILE"));
    env.remove(QStringLiteral("SSL_CERT_DIR"));
    // Proxies are removed and no_proxy covers loopback, so connections to the local peers go
    // direct.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1,localhost"));
    return env;
}

std::unique_ptr<QProcess> DemoRun::Start() { return Start(Environment()); }

std::unique_ptr<QProcess> DemoRun::Start(const QProcessEnvironment& env)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    // The program runs from the work folder with the AUTO argument. The wait for start is bounded
    // at 10 s, and the caller owns the returned process.
    p->setWorkingDirectory(work_.Path());
    StartWithDefaultSignals(*p);
    p->start(folder_ + QStringLiteral("/nfe_kontar"), {QStringLiteral("AUTO")});
    p->waitForStarted(10000);
    return p;
}

DemoResult DemoRun::Run(int timeoutMs) { return Run(timeoutMs, Environment()); }

DemoResult DemoRun::Run(int timeoutMs, const QProcessEnvironment& env)
{
    DemoResult r;
    std::unique_ptr<QProcess> p = Start(env);
    r.finished = p->waitForFinished(timeoutMs);
    // On timeout the process is killed and waited for briefly, so its output can still be read
    // below.
    if (!r.finished) {
        p->kill();  // by its pid
        p->waitForFinished(5000);
    }
    // A crash counts only if the process finished by itself, and exitCode stays -1 for any
    // abnormal exit, a kill included.
    r.crashed = r.finished && p->exitStatus() == QProcess::CrashExit;
    r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.out = p->readAllStandardOutput();
    r.err = p->readAllStandardError();
    return r;
}

}  // namespace fiscal::test

