#pragma once
// The file actions of the injected prompts page: export of every prompt or of the
// selection (a compact file in the temporary folder, revealed and offered for sharing), and
// the import of an own file or a SillyTavern chat-completion preset with its mode and group.
// It reads the page's list and selection and reloads the page after an import.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QStringList>

class QWidget;

// What the file actions read from the page (InjectedPromptsPage) and ask of it.
class InjectedPromptList {
public:
    virtual ~InjectedPromptList() = default;
    virtual const Json &prompts() const = 0;
    virtual QStringList selectedIds() const = 0;
    // Reads the stored prompts again.
    virtual QCoro::Task<> loadPrompts() = 0;
};

class InjectedPromptImportExport {
public:
    // `page` owns this object and shows `list`; dialogs open over its window.
    InjectedPromptImportExport(QWidget &page, InjectedPromptList &list);

    QCoro::Task<> exportPrompts();
    QCoro::Task<> exportSelectedPrompts();
    QCoro::Task<> importPrompts();

private:
    QCoro::Task<> exportList(bool selectedOnly);

    QWidget &m_page;
    InjectedPromptList &m_list;
};
