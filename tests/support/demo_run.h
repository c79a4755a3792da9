#pragma once

#include "tests/support/https_double.h"
#include "tests/support/smtp_capture.h"
#include "tests/support/test_support.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// A demo month in a temporary program folder, built by the scripts the one-command demo uses
// (scripts/demo_pki, scripts/demo_folder, scripts/demo_answers.py), with the tax-authority double
// (client certificate required) and the SMTP capture started on free loopback ports.
//
//   fiscal::test::DemoRun demo;
//   if (!demo.Prepare()) FAIL() << demo.Error();
//   auto r = demo.Run();            // the program with AUTO, offscreen
//   r.exitCode, r.err; demo.Double().Requests(); demo.Capture().Messages()
namespace fiscal::test {

struct DemoRunOptions {
    QList<int> refuse;  // numbers whose voiding the double refuses (241)
    int delayMs = 0;    // every prepared answer waits this long
    QStringList smtpModes;  // the SMTP capture's modes
    int scriptTimeoutMs = 120000;  // each script that builds the folder and its answers
    int authorised = 1;  // how many unconfirmed invoices, in key order, the double knows as authorised
};

struct DemoResult {
    bool finished = false;  // false: killed after the time bound
    bool crashed = false;   // ended by a signal
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class DemoRun {
public:
    explicit DemoRun(DemoRunOptions options = {});
    ~DemoRun();
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    // The program and the tools the folder is built with, beside the test's build; empty when
    // one is missing (MissingTools names it).
    static QString ProgramPath();
    static QString CertStoreToolPath();
    static QString GeneratorPath();
    static QString MissingTools();

    // PKI, peers, folder, answers. False with the reason in Error().
    bool Prepare();
    const QString& Error() const { return error_; }

    const QString& Folder() const { return folder_; }
    const QString& PkiDir() const { return pki_; }
    // The issuer's CNPJ, which the client certificate carries.
    const QString& Cnpj() const { return cnpj_; }
    // yyyyMM of the reference month (the previous one) and of the current month.
    QString Referencia() const;
    QString MesAtual() const;
    QString EmitidasDir() const;
    QString InutilizadasDir() const;  // of the current month
    // Consulted keys and the status the double gives each (100 or 217).
    const QMap<QString, int>& Consultas() const { return consultas_; }
    QStringList Destinatarios() const;
    // "Notas Fiscais <month item>/<year>" of the reference month.
    QString Assunto() const;

    // The answers options can change after Prepare; WriteAnswers gives the double the new ones.
    DemoRunOptions& Options() { return options_; }
    bool WriteAnswers();

    HttpsDouble& Double() { return *double_; }
    SmtpCapture& Capture() { return *capture_; }
    QJsonObject Answers() const { return answers_; }
    void SetAnswers(const QJsonObject& answers);

    QProcessEnvironment Environment() const;
    // Runs the program with AUTO; kills it after timeoutMs. env: Environment() unless given.
    DemoResult Run(int timeoutMs = 180000);
    DemoResult Run(int timeoutMs, const QProcessEnvironment& env);
    // Starts it and returns at once (the caller kills or waits).
    std::unique_ptr<QProcess> Start();
    std::unique_ptr<QProcess> Start(const QProcessEnvironment& env);

private:
    bool Script(const QStringList& args, QByteArray* out = nullptr);

    DemoRunOptions options_;
    TempDir work_;
    QString pki_;
    QString cnpj_;
    QString folder_;
    QString caBundle_;
    std::unique_ptr<HttpsDouble> double_;
    std::unique_ptr<SmtpCapture> capture_;
    QJsonObject answers_;
    QMap<QString, int> consultas_;
    QString error_;
};

}  // namespace fiscal::test
