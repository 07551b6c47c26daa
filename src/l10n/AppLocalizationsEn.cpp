/*
 * Builds the English texts of the application, from button labels to status lines of memory and
 * knowledge base searches. Fixed texts come back as literals; the others join literal pieces with
 * the caller's values in English word order, numbers passing through numberText and book names
 * through quoted. The methods read no members and call none of each other, so they need no order
 * of calls. Choosing the text that fits an outcome, such as found, not found or failed, is left to
 * the caller.
 */
#include "l10n/AppLocalizationsEn.h"

#include "core/NumberText.h"

namespace {
// Puts plain double quotes around a book name: Lore becomes "Lore", and an empty name still gives
// the two quotes. Quotes inside the name are not escaped, so the result is for display and not for
// parsing. The unnamed namespace keeps this helper apart from the one of the same name in the
// Chinese texts at link time.
QString quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }
} // namespace

QString AppLocalizationsEn::details() const { return QStringLiteral("Details"); }
QString AppLocalizationsEn::replaceAll() const { return QStringLiteral("Replace All"); }
QString AppLocalizationsEn::add() const { return QStringLiteral("Add"); }
// The time arrives as finished text and is appended unchanged; dateTimePromptFormat holds a
// pattern but is not applied here.
QString AppLocalizationsEn::currentTimeFunc(const QString &time) const {
    return QStringLiteral("Current time: ") + time;
}
QString AppLocalizationsEn::ifRoleCardNoTimeSetUseSystemTimeFunc(const QString &time) const {
    return QStringLiteral("If role card no time set use system time: ") + time;
}
// A date-time pattern, not a sentence. Letter case matters: MM is the month and mm the minutes,
// and HH is the padded 24-hour clock, so five past nine in the morning ends in "09:05".
QString AppLocalizationsEn::dateTimePromptFormat() const { return QStringLiteral("yyyy/MM/dd HH:mm"); }
QString AppLocalizationsEn::useEventDescriptionInsteadOfScenarioFunc(const QString &text) const {
    return QStringLiteral("Use event description instead of scenario: ") + text;
}
QString AppLocalizationsEn::useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString &text) const {
    return QStringLiteral("Use event post history instructions instead of role card: ") + text;
}
// The count is not tested: zero gets this same sentence, and persistentMemoryResultsNotFound is a
// separate text that the caller has to pick.
QString AppLocalizationsEn::persistentMemoryFoundResultsFunc(int count) const {
    return QStringLiteral("Found ") + numberText(count) +
           QStringLiteral(" related history conversations from persistent memory");
}
QString AppLocalizationsEn::persistentMemoryResultsAllDuplicate() const {
    return QStringLiteral("Persistent memory search results are all duplicate messages, skip addition");
}
QString AppLocalizationsEn::persistentMemoryResultsNotFound() const {
    return QStringLiteral("Persistent memory search did not find related history conversations");
}
QString AppLocalizationsEn::persistentMemoryResultsFilterFunc(int count) const {
    return QStringLiteral("Persistent memory filter: filtered out ") + numberText(count) +
           QStringLiteral(" unique messages");
}
// The error closes the sentence and is taken over as it is, line breaks included.
QString AppLocalizationsEn::persistentMemorySearchFailedFunc(const QString &error) const {
    return QStringLiteral("Persistent memory search failed: ") + error;
}
QString AppLocalizationsEn::startKnowledgeBaseSearch() const {
    return QStringLiteral("Start knowledge base search...");
}
QString AppLocalizationsEn::knowledgeBaseQueryTextFunc(const QString &text) const {
    return QStringLiteral("Knowledge base query text: ") + text;
}
// The sentence names the count before the book, the reverse of the parameter order, so keep the
// two apart when editing.
QString AppLocalizationsEn::knowledgeBaseReadSuccessFunc(const QString &book, int count) const {
    return QStringLiteral("Read ") + numberText(count) + QStringLiteral(" records from knowledge base ") + quoted(book);
}
QString AppLocalizationsEn::knowledgeBaseSearchStartSuccess() const {
    return QStringLiteral(
        "Successfully converted the question to a vector, starting to search for related information in the knowledge base...");
}
// Count, book and threshold are placed in that order. The threshold goes to numberText as a
// double, without being rounded or turned into a percentage here: a threshold of 0.5 is handed
// over as 0.5, not as 50.
QString AppLocalizationsEn::knowledgeBaseSearchResultsFunc(const QString &book, int count, double threshold) const {
    return QStringLiteral("Found ") + numberText(count) + QStringLiteral(" related records in knowledge base ") +
           quoted(book) + QStringLiteral(" (similarity threshold: ") + numberText(threshold) + QStringLiteral(")");
}
// One row for one hit. The three leading spaces belong to the text and indent the row. The number
// is printed as given, so the caller decides where counting starts, and the preview comes last
// without being shortened here.
QString AppLocalizationsEn::knowledgeBaseSearchResultsRowFunc(int number, const QString &preview,
                                                              double similarity) const {
    return QStringLiteral("   Query result #") + numberText(number) + QStringLiteral(": similarity=") +
           numberText(similarity) + QStringLiteral(", content preview=") + preview;
}
// The count and the limit are only printed, not compared; cutting the list down to the limit has
// to happen before this call.
QString AppLocalizationsEn::knowledgeBaseSearchResultsFiltedFunc(int count, int limit) const {
    return QStringLiteral("Selected ") + numberText(count) +
           QStringLiteral(" related records in knowledge base (maximum recall count limit: ") + numberText(limit) +
           QStringLiteral(")");
}
QString AppLocalizationsEn::knowledgeBaseSearchResultsTopResultFunc(double similarity) const {
    return QStringLiteral("Highest similarity result: ") + numberText(similarity);
}
// Tells the user the threshold in force, so that they can judge how far to lower it. The
// overload-like sibling without "Func" takes no threshold and points to the configuration instead.
QString AppLocalizationsEn::knowledgeBaseSearchResultsNotFoundFunc(double threshold) const {
    return QStringLiteral(
               "No relevant knowledge base content found (possibly need to lower the similarity threshold, current threshold: ") +
           numberText(threshold) + QStringLiteral(")");
}
QString AppLocalizationsEn::knowledgeBaseSearchResultsNotFound() const {
    return QStringLiteral(
        "No relevant knowledge base content found, please check if the knowledge base configuration is correct");
}
// For a failure that belongs to one book. knowledgeBaseSearchFailedByError is the form without a
// book name.
QString AppLocalizationsEn::knowledgeBaseSearchFailedFunc(const QString &book, const QString &error) const {
    return QStringLiteral("Search knowledge base ") + quoted(book) + QStringLiteral(" failed: ") + error;
}
QString AppLocalizationsEn::knowledgeBaseSearchFailedByError(const QString &error) const {
    return QStringLiteral("Knowledge base search failed: ") + error;
}
QString AppLocalizationsEn::knowledgeBaseSearchFailedByUserMessageEmpty() const {
    return QStringLiteral("User message is empty, cannot perform knowledge base search");
}
QString AppLocalizationsEn::knowledgeBaseSearchFailedByNoKnowledgeBooks() const {
    return QStringLiteral(
        "No knowledge base enabled, skip knowledge base search (please enable knowledge base in role settings)");
}
QString AppLocalizationsEn::knowledgeBaseSearchFailedByVectorizationService() const {
    return QStringLiteral(
        "Vectorization service not initialized, cannot use knowledge base (please check the vector model configuration in the API settings)");
}
QString AppLocalizationsEn::knowledgeBaseSearchFailedByTokenLimit() const {
    return QStringLiteral("Due to token limit, cannot add knowledge base content");
}
QString AppLocalizationsEn::historyMessagesExcludedByTokenLimit() const {
    return QStringLiteral("Due to the token limit, history messages were excluded from the context");
}
// Worded apart from historyMessagesExcludedByTokenLimit because it also tells the user which
// setting to raise.
QString AppLocalizationsEn::historyMessagesExcludedByTokenLimitToast() const {
    return QStringLiteral("History messages were excluded. Increase Max Tokens in chat settings to include more history.");
}
