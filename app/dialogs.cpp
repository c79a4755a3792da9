/*
 * Carries the operator's messages, questions, input and certificate choice, either to Qt widgets
 * or, when there is no screen, to standard error. Dialogs() returns the TDialogs installed through
 * SetDialogs or ScopedDialogs, and otherwise one shared TQtDialogs. Each TQtDialogs method first
 * asks SemTela(); when it is true, a message is printed and an answer is given without any window.
 * TextoParaTerminal turns a message into the lines written to standard error.
 */
#include "app/dialogs.h"

#include "app/certificate_chooser.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <cstdio>

namespace fiscal::app {

namespace {

TDialogs* g_dialogs = nullptr;
// -1 means the platform name decides. SimularTela sets 0 or 1 so that SemTela() answers false or
// true whatever the platform.
int g_semTela = -1;

// The function-local static is built on first use, so without SetDialogs every caller shares this
// one instance.
TQtDialogs& QtDialogs()
{
    static TQtDialogs dialogs;
    return dialogs;
}

void ParaStderr(const char* tipo, const QString& texto)
{
    // The message is reshaped for a terminal and written as UTF-8. The flush sends it out at once
    // even when stderr is buffered.
    std::fprintf(stderr, "%s: %s\n", tipo, TextoParaTerminal(texto).toUtf8().constData());
    std::fflush(stderr);
}

void Caixa(QMessageBox::Icon icone, const QString& texto)
{
    QMessageBox box(icone, kTituloAplicacao, texto, QMessageBox::Ok, JanelaAtiva());
    // Plain text keeps markup-like characters in a message from being read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

QString TextoParaTerminal(const QString& texto)
{
    // "\r\n" (or a lone "\r") joins a message and its cause; "\n" starts a line of its own.
    QString t = texto;
    // CRLF is folded to CR first, so both CRLF and a lone CR join parts. For example,
    // "Falha.\r\nCausa\nOutra" gives "Falha. Causa" and "Outra" on two lines.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    QStringList linhas;
    for (const QString& linha : t.split(QLatin1Char('\n'))) {
        QString junta;
        for (const QString& parte : linha.split(QLatin1Char('\r'))) {
            const QString p = parte.trimmed();
            if (p.isEmpty())
                continue;
            if (!junta.isEmpty()) {
                const QChar fim = junta.back();
                // After ".", ":", ";" or "," only a space is added; otherwise "; " is added, so
                // "Erro\rcausa" gives "Erro; causa".
                junta += fim == QLatin1Char('.') || fim == QLatin1Char(':') || fim == QLatin1Char(';') ||
                                 fim == QLatin1Char(',')
                             ? QStringLiteral(" ")
                             : QStringLiteral("; ");
            }
            junta += p;
        }
        if (!junta.isEmpty())
            linhas << junta;
    }
    return linhas.join(QLatin1Char('\n'));
}

void TQtDialogs::SimularTela(int semTela) { g_semTela = semTela; }

bool TQtDialogs::SemTela()
{
    if (g_semTela >= 0)
        return g_semTela != 0;
    // The offscreen and minimal platforms have no screen to show a window on.
    return QGuiApplication::platformName() == QLatin1String("offscreen") ||
           QGuiApplication::platformName() == QLatin1String("minimal");
}

void TQtDialogs::Informacao(const QString& texto)
{
    if (SemTela())
        return ParaStderr("Informação", texto);
    Caixa(QMessageBox::Information, texto);
}

void TQtDialogs::Erro(const QString& texto)
{
    if (SemTela())
        return ParaStderr("Erro", texto);
    Caixa(QMessageBox::Critical, texto);
}

void TQtDialogs::Aviso(const QString& texto)
{
    if (SemTela())
        return ParaStderr("Aviso", texto);
    Caixa(QMessageBox::Warning, texto);
}

bool TQtDialogs::Confirmacao(const QString& texto)
{
    if (SemTela()) {
        ParaStderr("Pergunta", texto);
        // With no screen a question is printed and answered No, the same answer as the dialog's
        // default.
        return false;
    }
    QMessageBox box(QMessageBox::Question, kTituloAplicacao, texto, QMessageBox::Yes | QMessageBox::No, JanelaAtiva());
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Sim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Não"));
    // Enter, Escape and the close box all answer No, so Yes needs a deliberate click or the "&Sim"
    // accelerator.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString TQtDialogs::InputBox(const QString& titulo, const QString& prompt, const QString& padrao)
{
    if (SemTela())
        return QString();
    QInputDialog dlg(JanelaAtiva());
    dlg.setWindowTitle(titulo);
    dlg.setLabelText(prompt);
    dlg.setTextValue(padrao);
    dlg.setOkButtonText(QStringLiteral("OK"));
    dlg.setCancelButtonText(QStringLiteral("Cancelar"));
    // Cancel and an accepted empty text both give an empty string.
    if (dlg.exec() != QDialog::Accepted)
        return QString();
    return dlg.textValue();
}

QString TQtDialogs::SelecionarCertificado(TFonteCertificados& fonte, const QString& titulo, const QString& texto)
{
    if (SemTela())
        return QString();
    TfrmSelecionarCertificado dlg(fonte, titulo, texto, JanelaAtiva());
    if (dlg.exec() != QDialog::Accepted)
        return QString();
    return dlg.Escolhido();
}

// A null g_dialogs falls back to the shared Qt dialogs.
TDialogs& Dialogs() { return g_dialogs ? *g_dialogs : QtDialogs(); }

void SetDialogs(TDialogs* dialogs) { g_dialogs = dialogs; }

// The previous pointer is kept and restored on destruction, so nested scopes unwind in order.
ScopedDialogs::ScopedDialogs(TDialogs* dialogs) : previous_(g_dialogs) { g_dialogs = dialogs; }

ScopedDialogs::~ScopedDialogs() { g_dialogs = previous_; }

QWidget* JanelaAtiva() { return QApplication::activeWindow(); }

}  // namespace fiscal::app
