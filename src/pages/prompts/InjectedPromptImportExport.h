#pragma once
// The file actions of the injected prompts page: export of every prompt or of the
// selection (a compact file in the temporary folder, revealed and offered for sharing), and
// the import of an own file or a SillyTavern chat-completion preset with its mode and group.
// It reads the page's list and selection and reloads the page after an import.

#include <QCoro/QCoroTask>

class InjectedPromptsPage;

class InjectedPromptImportExport {
public:
    explicit InjectedPromptImportExport(InjectedPromptsPage &page);

    QCoro::Task<> exportPrompts();
    QCoro::Task<> exportSelectedPrompts();
    QCoro::Task<> importPrompts();

private:
    QCoro::Task<> exportList(bool selectedOnly);

    InjectedPromptsPage &m_page;
};
