#pragma once
// The process-wide ad blocker of the in-app browser: URL rules (a request to an address that
// shouldBlockUrl accepts is refused before it leaves) and element-hiding rules of the form
// domain "##" selector, applied by a script that generateCssHideScript builds for a page.
// Nothing in the application fills the URL lists, so no request is blocked unless a test
// seeds a rule. The switch is the preference `ad_blocker_enabled` (true when absent).
//
// Used from the UI thread (rules, switch) and read from the web engine's IO thread
// (shouldBlockUrl): the lists are guarded by a lock, the switch is atomic.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>

class AdBlockerService {
public:
    static AdBlockerService &instance();

    // Reads the switch again; the rule lists stay as they are. Runs at each page opening.
    void initialize();
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }

    // Appends a rule that holds "##" unless the same text is listed already (a page opened
    // many times adds its built-in rules once); anything else is ignored.
    void addTestRule(const QString &rule);
    // The four built-in rules for the illustration site `domain` and its "www." host; an
    // empty domain adds nothing (an empty domain would hide those elements on every page).
    void addBuiltInRules(const QString &domain);
    QStringList getAllCssRules() const;

    // The selectors that apply to a page address, in list order.
    QStringList getCssRulesForUrl(const QUrl &url) const;
    QStringList getCssRulesForUrl(const QString &url) const;
    // A self-running page script that hides every element matching the page's selectors, now
    // and as the page changes; empty when no selector applies.
    QString generateCssHideScript(const QString &url) const;

    // Whether a request to the address is refused locally.
    bool shouldBlockUrl(const QUrl &url) const;

    // Tests: a block or allow rule (a plain substring of the address), and a clean slate.
    void addBlockRuleForTests(const QString &rule);
    void addAllowRuleForTests(const QString &rule);
    void resetForTests();

private:
    AdBlockerService() = default;
    struct CssRule {
        QString text;
        QString domain; // lower case
        QString selector;
        bool valid = false; // split at "##" into exactly two parts
    };
    static bool matchesRule(const QString &rule, const QString &address);
    static bool isDomainMatch(const QString &host, bool parsed, const QString &lowerUrl, const QString &domain);
    static QString escapeJsString(const QString &text);

    mutable QMutex m_lock;
    std::atomic<bool> m_enabled{true};
    QList<CssRule> m_cssRules;
    QStringList m_blockRules;
    QStringList m_allowRules;
    std::atomic<bool> m_urlRulesEmpty{true};
};
