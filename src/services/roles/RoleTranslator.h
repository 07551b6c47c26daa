#pragma once
// Translates the text fields of the role being edited into a language the user names: one
// request per non-empty field, strictly one after another, with the chat model of the given
// configuration. Replies replace the fields of the editor's state as they arrive (only
// reasoning blocks are removed); nothing is stored. A failed field is reported and skipped.
#include "core/Json.h"
#include "utils/prompts/PromptOverrides.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

class RoleEditorState;

class RoleTranslator {
public:
    // The record keys of the translated fields in the order they are sent.
    static QStringList fieldKeys();
    // The label of a field in failure messages, in the current language.
    static QString fieldLabel(const QString &key);
    // Field texts of the state; `alternate_greetings` is the cards as one text, one per line.
    static QString fieldText(const RoleEditorState &state, const QString &key);
    static void setFieldText(RoleEditorState &state, const QString &key, const QString &text);

    // The language the dialog offers first: "中文" under Chinese, else "English".
    static QString defaultLanguage();
    // The `translatePrompt` override whole when there is one, else the built-in template,
    // filled with `target_language` and the time variables.
    static QString buildPrompt(const PromptOverrideMap &overrides, const QString &language);
    // The system message with the prompt and the user message with the text.
    static Json requestMessages(const QString &prompt, const QString &text);

    struct Hooks {
        // The state being edited, or nullptr once the editor is closed or gone.
        std::function<RoleEditorState *()> state;
        // After a reply has been put into its field.
        std::function<void()> refresh;
        // A field failed: its label and the error text ("Exception: …", redacted).
        std::function<void(const QString &label, const QString &error)> failed;
        // The request; ChatService::sendMessage unless replaced.
        std::function<QCoro::Task<QString>(Json config, Json messages)> send;
    };
    enum class Outcome { Translated, Canceled, Closed };

    // Takes effect between requests: a request already sent is not aborted, its reply is dropped.
    void cancel() { m_running = false; }
    bool isRunning() const { return m_running; }

    // One run over the fields. The translator must outlive the task.
    QCoro::Task<Outcome> run(Json config, QString prompt, Hooks hooks);

private:
    bool m_running = true;
};
