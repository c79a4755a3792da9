#pragma once

#include "app/dialogs.h"

#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace fiscal::test {

// Dialogs answered from a script: each call must match the next expected one (kind and, when
// given, text); anything else fails the running test. Every call is recorded.
class ScriptedDialogs : public app::TDialogs {
public:
    enum class Kind { Informacao, Erro, Aviso, Confirmacao, InputBox, SelecionarCertificado };
    struct Call {
        Kind kind;
        QString text;
    };

    ScriptedDialogs() : scope_(this) {}
    ~ScriptedDialogs() override;

    // Expects a box of this kind; an empty text matches any.
    ScriptedDialogs& Expect(Kind kind, const QString& text = QString(), const QString& answer = QString());
    // Expects a question with this text, answered Yes or No.
    ScriptedDialogs& ExpectConfirmacao(const QString& text, bool sim);
    // Expects the chooser; the handler answers from the source the chooser was given.
    ScriptedDialogs& ExpectChooser(std::function<QString(app::TFonteCertificados&)> answer);

    const std::vector<Call>& Calls() const { return calls_; }
    bool AllAnswered() const { return script_.empty(); }

    void Informacao(const QString& texto) override;
    void Erro(const QString& texto) override;
    void Aviso(const QString& texto) override;
    bool Confirmacao(const QString& texto) override;
    QString InputBox(const QString& titulo, const QString& prompt, const QString& padrao) override;
    QString SelecionarCertificado(app::TFonteCertificados& fonte, const QString& titulo, const QString& texto) override;

private:
    struct Step {
        Kind kind;
        QString text;
        QString answer;
        std::function<QString(app::TFonteCertificados&)> chooser;
    };
    const Step* Next(Kind kind, const QString& text);

    app::ScopedDialogs scope_;
    std::deque<Step> script_;
    Step current_;
    std::vector<Call> calls_;
};

const char* KindName(ScriptedDialogs::Kind kind);

}  // namespace fiscal::test
