/*
 * Declares the English implementation of AppLocalizations, which callers use through the base
 * class after lookupAppLocalizations has created it. Apart from the locale name, the bodies are in
 * the source file. The overrides are written out by hand, whereas the Chinese class expands them
 * from the shared member list, so a text added to that list needs its own line here.
 */
#pragma once
#include "l10n/AppLocalizations.h"

class AppLocalizationsEn : public AppLocalizations {
public:
    /* The bare language code, equal to the one that lookupAppLocalizations matches for this class. */
    QString localeName() const override { return QStringLiteral("en"); }
    QString details() const override;
    QString replaceAll() const override;
    QString add() const override;
    /* Methods with parameters return a finished sentence rather than a template, which leaves word
       order to each language. */
    QString currentTimeFunc(const QString &time) const override;
    QString ifRoleCardNoTimeSetUseSystemTimeFunc(const QString &time) const override;
    QString dateTimePromptFormat() const override;
    QString useEventDescriptionInsteadOfScenarioFunc(const QString &text) const override;
    QString useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString &text) const override;
    QString persistentMemoryFoundResultsFunc(int count) const override;
    QString persistentMemoryResultsAllDuplicate() const override;
    QString persistentMemoryResultsNotFound() const override;
    /* "override" makes the compiler reject a signature that drifts from the base class. */
    QString persistentMemoryResultsFilterFunc(int count) const override;
    QString persistentMemorySearchFailedFunc(const QString &error) const override;
    QString startKnowledgeBaseSearch() const override;
    QString knowledgeBaseQueryTextFunc(const QString &text) const override;
    QString knowledgeBaseReadSuccessFunc(const QString &book, int count) const override;
    QString knowledgeBaseSearchStartSuccess() const override;
    QString knowledgeBaseSearchResultsFunc(const QString &book, int count, double threshold) const override;
    /* The number is a row label supplied by the caller, not an index that is looked up. */
    QString knowledgeBaseSearchResultsRowFunc(int number, const QString &preview, double similarity) const override;
    QString knowledgeBaseSearchResultsFiltedFunc(int count, int limit) const override;
    QString knowledgeBaseSearchResultsTopResultFunc(double similarity) const override;
    /* Differs from knowledgeBaseSearchResultsNotFound by name as well as by parameter, so the two
       are not overloads. */
    QString knowledgeBaseSearchResultsNotFoundFunc(double threshold) const override;
    QString knowledgeBaseSearchResultsNotFound() const override;
    QString knowledgeBaseSearchFailedFunc(const QString &book, const QString &error) const override;
    QString knowledgeBaseSearchFailedByError(const QString &error) const override;
    QString knowledgeBaseSearchFailedByUserMessageEmpty() const override;
    QString knowledgeBaseSearchFailedByNoKnowledgeBooks() const override;
    QString knowledgeBaseSearchFailedByVectorizationService() const override;
    QString knowledgeBaseSearchFailedByTokenLimit() const override;
    QString historyMessagesExcludedByTokenLimit() const override;
    QString historyMessagesExcludedByTokenLimitToast() const override;
};
