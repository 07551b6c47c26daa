#pragma once
// All user-visible texts that code calls through an interface; AppLocalizationsEn and
// AppLocalizationsZh implement it. Texts that a screen holds inline use L() instead.

#include <QString>
#include <memory>

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // "en" or "zh".
    virtual QString localeName() const = 0;
    bool isChinese() const { return localeName() == QLatin1String("zh"); }

    virtual QString details() const = 0;
    virtual QString replaceAll() const = 0;
    virtual QString add() const = 0;
    virtual QString currentTimeFunc(const QString &time) const = 0;
    virtual QString ifRoleCardNoTimeSetUseSystemTimeFunc(const QString &time) const = 0;
    virtual QString dateTimePromptFormat() const = 0;
    virtual QString useEventDescriptionInsteadOfScenarioFunc(const QString &text) const = 0;
    virtual QString useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString &text) const = 0;
    virtual QString persistentMemoryFoundResultsFunc(int count) const = 0;
    virtual QString persistentMemoryResultsAllDuplicate() const = 0;
    virtual QString persistentMemoryResultsNotFound() const = 0;
    virtual QString persistentMemoryResultsFilterFunc(int count) const = 0;
    virtual QString persistentMemorySearchFailedFunc(const QString &error) const = 0;
    virtual QString startKnowledgeBaseSearch() const = 0;
    virtual QString knowledgeBaseQueryTextFunc(const QString &text) const = 0;
    virtual QString knowledgeBaseReadSuccessFunc(const QString &book, int count) const = 0;
    virtual QString knowledgeBaseSearchStartSuccess() const = 0;
    virtual QString knowledgeBaseSearchResultsFunc(const QString &book, int count, double threshold) const = 0;
    virtual QString knowledgeBaseSearchResultsRowFunc(int number, const QString &preview, double similarity) const = 0;
    virtual QString knowledgeBaseSearchResultsFiltedFunc(int count, int limit) const = 0;
    virtual QString knowledgeBaseSearchResultsTopResultFunc(double similarity) const = 0;
    virtual QString knowledgeBaseSearchResultsNotFoundFunc(double threshold) const = 0;
    virtual QString knowledgeBaseSearchResultsNotFound() const = 0;
    virtual QString knowledgeBaseSearchFailedFunc(const QString &book, const QString &error) const = 0;
    virtual QString knowledgeBaseSearchFailedByError(const QString &error) const = 0;
    virtual QString knowledgeBaseSearchFailedByUserMessageEmpty() const = 0;
    virtual QString knowledgeBaseSearchFailedByNoKnowledgeBooks() const = 0;
    virtual QString knowledgeBaseSearchFailedByVectorizationService() const = 0;
    virtual QString knowledgeBaseSearchFailedByTokenLimit() const = 0;
    virtual QString historyMessagesExcludedByTokenLimit() const = 0;
    virtual QString historyMessagesExcludedByTokenLimitToast() const = 0;
};

// The texts of a language code, by its language part alone ("zh_TW" gives Chinese);
// throws std::invalid_argument naming the code for anything but "en" and "zh".
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString &localeCode);
// True for the language codes the application supports ("en", "zh", with any region).
bool isSupportedLocale(const QString &localeCode);
