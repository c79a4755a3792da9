#pragma once

// TDialogs, the application's only way to the operator (message boxes, input, certificate choice),
// replaceable by tests, and the certificate source the chooser lists.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

class QWidget;

namespace fiscal::app {

// One certificate as the chooser lists it.
struct CertificadoListado {
    QString subject;
    QString serial;
    QDateTime validade;  // end of validity
};

// Where the chooser gets its certificates and imports PFX files.
class TFonteCertificados {
public:
    virtual ~TFonteCertificados() = default;
    virtual std::vector<CertificadoListado> Listar() = 0;
    // Adds the certificate and key of a PFX file; raises with the reason, adding nothing.
    virtual void Importar(const QString& arquivoPfx, const QByteArray& senha) = 0;
};

// The application's only way to the operator.
class TDialogs {
public:
    virtual ~TDialogs() = default;
    // Modal boxes with one OK button.
    virtual void Informacao(const QString& texto) = 0;
    virtual void Erro(const QString& texto) = 0;
    // Worth knowing, not a failure.
    virtual void Aviso(const QString& texto) = 0;
    // A question with Yes and No, No the default (Escape and the close box answer No): true on Yes.
    virtual bool Confirmacao(const QString& texto) = 0;
    // The typed text; the empty text on Cancel.
    virtual QString InputBox(const QString& titulo, const QString& prompt, const QString& padrao) = 0;
    // The chosen certificate's serial number; the empty text on Cancel.
    virtual QString SelecionarCertificado(TFonteCertificados& fonte, const QString& titulo,
                                          const QString& texto) = 0;
};

// Widgets with plain text. With no screen (offscreen platform) each message goes to standard
// error and is answered as OK, a question as No; the input box and the chooser answer as Cancel.
class TQtDialogs : public TDialogs {
public:
    void Informacao(const QString& texto) override;
    void Erro(const QString& texto) override;
    void Aviso(const QString& texto) override;
    bool Confirmacao(const QString& texto) override;
    QString InputBox(const QString& titulo, const QString& prompt, const QString& padrao) override;
    QString SelecionarCertificado(TFonteCertificados& fonte, const QString& titulo, const QString& texto) override;

    static bool SemTela();
    // Tests: SemTela() answers as given (-1: as the platform says again).
    static void SimularTela(int semTela);
};

// A message as standard error shows it: what "\r\n" joins (a message and its cause) on one line,
// each "\n" a line of its own, no empty line, no carriage return.
QString TextoParaTerminal(const QString& texto);

// The program's title, the caption of its message boxes.
inline const QString kTituloAplicacao = QStringLiteral("NFe Kontar");

// The dialogs in use: the Qt ones unless SetDialogs installed others (not owned).
TDialogs& Dialogs();
void SetDialogs(TDialogs* dialogs);

class ScopedDialogs {
public:
    explicit ScopedDialogs(TDialogs* dialogs);
    ~ScopedDialogs();
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    TDialogs* previous_;
};

// The active window, the parent of modal boxes.
QWidget* JanelaAtiva();

}  // namespace fiscal::app
