/*
 * Declares an abstract interface for user-visible texts, generated from a single macro list. The
 * list passes each text's name and parenthesized parameters to whatever macro it is given, and the
 * class expands it into one pure virtual method per entry. An implementing class can expand the
 * same list to declare its overrides, which keeps the signatures in step. Only the locale name
 * stands outside the list, and the language check is derived from it.
 */
#pragma once
// All user-visible texts that code calls through an interface; AppLocalizationsEn and
// AppLocalizationsZh implement it. Texts that a screen holds inline use L() instead.

#include <QString>

// Every text member, once: X(name, (parameters)). Each returns QString and is const.
#define KOVRA_APP_LOCALIZATIONS_MEMBERS(X)                                                                             \
    X(details, ())                                                                                                     \
    X(replaceAll, ())                                                                                                  \
    X(add, ())                                                                                                         \
    X(currentTimeFunc, (const QString &time))                                                                          \
    X(ifRoleCardNoTimeSetUseSystemTimeFunc, (const QString &time))                                                     \
    X(dateTimePromptFormat, ())                                                                                        \
    X(useEventDescriptionInsteadOfScenarioFunc, (const QString &text))                                                 \
    X(useEventPostHistoryInstructionsInsteadOfRoleCardFunc, (const QString &text))                                     \
    X(persistentMemoryFoundResultsFunc, (int count))                                                                   \
    X(persistentMemoryResultsAllDuplicate, ())                                                                         \
    X(persistentMemoryResultsNotFound, ())                                                                             \
    X(persistentMemoryResultsFilterFunc, (int count))                                                                  \
    X(persistentMemorySearchFailedFunc, (const QString &error))                                                        \
    X(startKnowledgeBaseSearch, ())                                                                                    \
    X(knowledgeBaseQueryTextFunc, (const QString &text))                                                               \
    X(knowledgeBaseReadSuccessFunc, (const QString &book, int count))                                                  \
    X(knowledgeBaseSearchStartSuccess, ())                                                                             \
    X(knowledgeBaseSearchResultsFunc, (const QString &book, int count, double threshold))                              \
    X(knowledgeBaseSearchResultsRowFunc, (int number, const QString &preview, double similarity))                      \
    X(knowledgeBaseSearchResultsFiltedFunc, (int count, int limit))                                                    \
    X(knowledgeBaseSearchResultsTopResultFunc, (double similarity))                                                    \
    X(knowledgeBaseSearchResultsNotFoundFunc, (double threshold))                                                      \
    X(knowledgeBaseSearchResultsNotFound, ())                                                                          \
    X(knowledgeBaseSearchFailedFunc, (const QString &book, const QString &error))                                      \
    X(knowledgeBaseSearchFailedByError, (const QString &error))                                                        \
    X(knowledgeBaseSearchFailedByUserMessageEmpty, ())                                                                 \
    X(knowledgeBaseSearchFailedByNoKnowledgeBooks, ())                                                                 \
    X(knowledgeBaseSearchFailedByVectorizationService, ())                                                             \
    X(knowledgeBaseSearchFailedByTokenLimit, ())                                                                       \
    X(historyMessagesExcludedByTokenLimit, ())                                                                         \
    X(historyMessagesExcludedByTokenLimitToast, ())

// Holds no data of its own; code works through a reference or pointer to this type, and the
// implementing class decides the language. Changing an entry in the list changes this interface,
// so the implementing classes and callers must follow.
class AppLocalizations {
public:
    // Virtual so that deleting an implementation through a pointer to this base runs the derived
    // destructor.
    virtual ~AppLocalizations() = default;

    // "en" or "zh".
    virtual QString localeName() const = 0;
    // Compares the whole name exactly, so an implementation must return plain "zh" to count as
    // Chinese; a longer form such as "zh_CN" would give false, as would any other name.
    bool isChinese() const { return localeName() == QLatin1String("zh"); }

// The parameter list arrives with its own parentheses, so it can be placed directly after the
// name: X(add, ()) becomes "virtual QString add() const = 0;". Those parentheses also keep the
// commas in an entry such as knowledgeBaseReadSuccessFunc from being taken as separators between
// macro arguments, which would break the expansion.
#define KOVRA_L10N_DECLARE_PURE(name, params) virtual QString name params const = 0;
    // Being pure virtual, a text added to the list leaves an implementing class abstract until it
    // overrides it, so a missing translation shows up at compile time where that class is
    // instantiated. The helper macro is undefined right after use, so its name does not reach the
    // files that include this header.
    KOVRA_APP_LOCALIZATIONS_MEMBERS(KOVRA_L10N_DECLARE_PURE)
#undef KOVRA_L10N_DECLARE_PURE
};
