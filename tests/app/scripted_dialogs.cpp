/*
 * Checks a dialog stub that plays back queued expectations. Each Expect call adds a step, and
 * every dialog override sends its kind and text through Next. Next records the call, takes the
 * front step and checks it against the call. The destructor reports any step still queued.
 */
#include "tests/app/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace fiscal::test {

const char* KindName(ScriptedDialogs::Kind kind)
{
    switch (kind) {
    case ScriptedDialogs::Kind::Informacao:
        return "information";
    case ScriptedDialogs::Kind::Erro:
        return "error";
    case ScriptedDialogs::Kind::Aviso:
        return "warning";
    case ScriptedDialogs::Kind::Confirmacao:
        return "question";
    case ScriptedDialogs::Kind::InputBox:
        return "input box";
    case ScriptedDialogs::Kind::SelecionarCertificado:
        return "certificate chooser";
    }
    // This return is reached only by a value that is none of the enumerators.
    return "?";
}

ScriptedDialogs::~ScriptedDialogs()
{
    // One failure per leftover step: each is a box the test expected but the code never opened.
    for (const Step& s : script_)
        ADD_FAILURE() << "expected " << KindName(s.kind) << " box never came: " << s.text.toStdString();
}

ScriptedDialogs& ScriptedDialogs::Expect(Kind kind, const QString& text, const QString& answer)
{
    script_.push_back({kind, text, answer, {}});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::ExpectConfirmacao(const QString& text, bool sim)
{
    return Expect(Kind::Confirmacao, text, sim ? QStringLiteral("sim") : QString());
}

ScriptedDialogs& ScriptedDialogs::ExpectChooser(std::function<QString(app::TFonteCertificados&)> answer)
{
    script_.push_back({Kind::SelecionarCertificado, QString(), QString(), std::move(answer)});
    return *this;
}

const ScriptedDialogs::Step* ScriptedDialogs::Next(Kind kind, const QString& text)
{
    calls_.push_back({kind, text});
    if (script_.empty()) {
        ADD_FAILURE() << "unexpected " << KindName(kind) << " box: " << text.toStdString();
        return nullptr;
    }
    // The step is copied before pop_front so the returned pointer stays usable, but only until the
    // next dialog call overwrites current_.
    current_ = script_.front();
    script_.pop_front();
    // A mismatched step is still consumed, so one wrong box does not shift every later expectation
    // by one.
    if (current_.kind != kind || (!current_.text.isEmpty() && current_.text != text)) {
        ADD_FAILURE() << "expected " << KindName(current_.kind) << " box \"" << current_.text.toStdString()
                      << "\", got " << KindName(kind) << " box \"" << text.toStdString() << "\"";
        return nullptr;
    }
    return &current_;
}

void ScriptedDialogs::Informacao(const QString& texto) { Next(Kind::Informacao, texto); }

void ScriptedDialogs::Erro(const QString& texto) { Next(Kind::Erro, texto); }

void ScriptedDialogs::Aviso(const QString& texto) { Next(Kind::Aviso, texto); }

bool ScriptedDialogs::Confirmacao(const QString& texto)
{
    // An unexpected question is answered No: nothing irreversible runs.
    const Step* s = Next(Kind::Confirmacao, texto);
    // ExpectConfirmacao stores "sim" for Yes and an empty answer for No, so any non-empty answer
    // reads as Yes.
    return s && !s->answer.isEmpty();
}

QString ScriptedDialogs::InputBox(const QString& titulo, const QString& prompt, const QString&)
{
    // Title and prompt are joined by a bar, so an expectation for this box gives its text as
    // "title|prompt".
    const Step* s = Next(Kind::InputBox, titulo + QLatin1Char('|') + prompt);
    return s ? s->answer : QString();
}

QString ScriptedDialogs::SelecionarCertificado(app::TFonteCertificados& fonte, const QString& titulo, const QString&)
{
    const Step* s = Next(Kind::SelecionarCertificado, titulo);
    if (!s)
        return QString();
    // A chooser handler takes precedence over the fixed answer and gets the same certificate
    // source the dialog received.
    return s->chooser ? s->chooser(fonte) : s->answer;
}

}  // namespace fiscal::test
