/*
 * Holds element-hiding rules and URL rules in lists shared between threads and answers questions
 * about them for a page or request address. A hiding rule is split once, when it is added; a page
 * lookup then collects the selectors whose domain fits, and the script builder quotes them into a
 * JavaScript array. URL rules take a separate path, where allow rules are tried before block
 * rules. The lock covers the lists, while two atomics hold the switch and a flag that lets request
 * checks skip the lock when no URL rule exists.
 */
#include "services/browser/AdBlockerService.h"

#include "platform/Preferences.h"

#include <QDebug>

namespace {
const QString kEnabledKey = QStringLiteral("ad_blocker_enabled");
const QString kSeparator = QStringLiteral("##");
} // namespace

AdBlockerService &AdBlockerService::instance() {
    static AdBlockerService service;
    return service;
}

void AdBlockerService::initialize() {
    const PrefRead<bool> read = Preferences::instance().readBool(kEnabledKey);
    if (read.wrongType) {
        // A value of the wrong type leaves the switch at its last state; only an absent value
        // falls back to true.
        qWarning().noquote() << "AdBlockerService - ad_blocker_enabled is not a boolean; the switch stays"
                             << (isEnabled() ? "on" : "off");
        return;
    }
    // Relaxed order is enough because the switch publishes no other data; the lists have their own
    // lock.
    m_enabled.store(read.valueOr(true), std::memory_order_relaxed);
}

void AdBlockerService::addTestRule(const QString &rule) {
    if (!rule.contains(kSeparator)) return;
    QMutexLocker locker(&m_lock);
    // The search and the append share one lock, so two callers adding the same text cannot both
    // miss it. The comparison is exact, including case.
    for (const CssRule &known : std::as_const(m_cssRules))
        if (known.text == rule) return;
    CssRule css;
    css.text = rule;
    const QStringList parts = rule.split(kSeparator);
    // "a.com##.x" gives the domain "a.com" and the selector ".x". A text with a second "##" gives
    // three parts: it stays listed in getAllCssRules but is never applied. "##.x" is valid with an
    // empty domain, which matches every page.
    if (parts.size() == 2) {
        css.valid = true;
        css.domain = parts.at(0).toLower();
        css.selector = parts.at(1);
    }
    m_cssRules.append(css);
}

void AdBlockerService::addBuiltInRules(const QString &domain) {
    const QString site = domain.trimmed();
    if (site.isEmpty()) return;
    const QString www = QStringLiteral("www.") + site;
    addTestRule(site + QStringLiteral("##.ad-frame-container"));
    addTestRule(www + QStringLiteral("##.ad-frame-container"));
    addTestRule(site + QStringLiteral("##div[style=\"font-size: 0px;\"] a[target=\"premium_noads\"]"));
    addTestRule(www + QStringLiteral("##iframe"));
}

QStringList AdBlockerService::getAllCssRules() const {
    QMutexLocker locker(&m_lock);
    QStringList out;
    out.reserve(m_cssRules.size());
    for (const CssRule &rule : m_cssRules) out.append(rule.text);
    return out;
}

bool AdBlockerService::isDomainMatch(const QString &host, bool parsed, const QString &lowerUrl, const QString &domain) {
    if (domain.isEmpty()) return true;
    if (!parsed) return lowerUrl.contains(domain);
    if (host == domain) return true;
    // The character before the suffix must be a dot. For the domain "a.com", the host "x.a.com"
    // has one at index 7 - 5 - 1 = 1 and matches, while "xa.com" has "x" at index 0 and does not.
    // The size test keeps that index from going negative.
    return host.size() > domain.size() && host.endsWith(domain) && host.at(host.size() - domain.size() - 1) == u'.';
}

QStringList AdBlockerService::getCssRulesForUrl(const QUrl &url) const {
    QStringList out;
    if (!isEnabled() || url.isEmpty()) return out;
    // Only one of the two texts below is filled: the host for an exact or subdomain match, or the
    // whole address for a substring search when there is no host. Both are lowered because the
    // rule domains are stored in lower case.
    const bool parsed = url.isValid() && !url.host().isEmpty();
    const QString host = parsed ? url.host().toLower() : QString();
    const QString lowerUrl = parsed ? QString() : url.toString().toLower();
    QMutexLocker locker(&m_lock);
    for (const CssRule &rule : m_cssRules)
        if (rule.valid && isDomainMatch(host, parsed, lowerUrl, rule.domain)) out.append(rule.selector);
    return out;
}

QStringList AdBlockerService::getCssRulesForUrl(const QString &url) const {
    if (url.isEmpty()) return {};
    const QUrl parsed(url, QUrl::StrictMode);
    // Delegates before taking the lock, since the other overload locks the same non-recursive
    // mutex and would deadlock if it were already held.
    if (parsed.isValid() && !parsed.host().isEmpty()) return getCssRulesForUrl(parsed);
    // An address without a host: the rule's domain is looked for in the text itself.
    QStringList out;
    if (!isEnabled()) return out;
    const QString lowerUrl = url.toLower();
    QMutexLocker locker(&m_lock);
    for (const CssRule &rule : m_cssRules)
        if (rule.valid && isDomainMatch(QString(), false, lowerUrl, rule.domain)) out.append(rule.selector);
    return out;
}

QString AdBlockerService::escapeJsString(const QString &text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'"': out += QStringLiteral("\\\""); break;
        case u'\'': out += QStringLiteral("\\'"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        // Line and paragraph separators end a line in older script engines.
        case 0x2028: out += QStringLiteral("\\u2028"); break;
        case 0x2029: out += QStringLiteral("\\u2029"); break;
        default:
            // "</script>" cannot end anything here (the script is evaluated, not embedded), but
            // other control characters are written as escapes so the literal stays on one line.
            if (c.unicode() < 0x20) out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else out += c;
        }
    }
    return out;
}

QString AdBlockerService::generateCssHideScript(const QString &url) const {
    const QStringList selectors = getCssRulesForUrl(url);
    if (selectors.isEmpty()) return {};
    QStringList quoted;
    quoted.reserve(selectors.size());
    for (const QString &selector : selectors)
        quoted.append(QLatin1Char('"') + escapeJsString(selector) + QLatin1Char('"'));
    // Each selector is tried on its own, so one that the page engine rejects does not stop the
    // others. The style element covers later matches by itself; the observer also sets the inline
    // style on them. The data-adblocked mark keeps it from handling an element twice, and because
    // it watches only child lists, setting that attribute does not wake it again. Without a body
    // yet, observing waits for DOMContentLoaded.
    QString script = QStringLiteral(R"JS((function() {
  console.log('[AdBlocker] hiding elements');
  var selectors = [%1];
  function hide(el) {
    el.style.setProperty('display', 'none', 'important');
    el.setAttribute('data-adblocked', 'true');
  }
  selectors.forEach(function(selector) {
    try {
      document.querySelectorAll(selector).forEach(hide);
    } catch (e) {
      console.log('[AdBlocker] invalid selector: ' + selector);
    }
  });
  try {
    var style = document.createElement('style');
    style.textContent = selectors.map(function(s) { return s + ' { display: none !important; }'; }).join('\n');
    (document.head || document.documentElement).appendChild(style);
  } catch (e) {}
  function watch() {
    new MutationObserver(function() {
      selectors.forEach(function(selector) {
        try {
          document.querySelectorAll(selector + ':not([data-adblocked])').forEach(hide);
        } catch (e) {}
      });
    }).observe(document.body, { childList: true, subtree: true });
  }
  if (document.body) watch();
  else document.addEventListener('DOMContentLoaded', watch);
})();)JS");
    // A single arg call does not rescan the inserted text, so a selector that contains "%1" stays
    // intact.
    return script.arg(quoted.join(QLatin1Char(',')));
}

bool AdBlockerService::matchesRule(const QString &rule, const QString &address) {
    return !rule.isEmpty() && address.contains(rule, Qt::CaseInsensitive);
}

bool AdBlockerService::shouldBlockUrl(const QUrl &url) const {
    // The lists stay empty in the application: the answer comes without a lock or a copy.
    if (m_urlRulesEmpty.load(std::memory_order_acquire)) return false;
    if (!isEnabled() || url.isEmpty()) return false;
    const QString address = url.toString();
    // Allow rules come first, so one matching allow rule overrides every block rule; an address
    // that matches neither list passes. Both are substring tests that ignore case.
    QMutexLocker locker(&m_lock);
    for (const QString &rule : m_allowRules)
        if (matchesRule(rule, address)) return false;
    for (const QString &rule : m_blockRules)
        if (matchesRule(rule, address)) return true;
    return false;
}

void AdBlockerService::addBlockRuleForTests(const QString &rule) {
    QMutexLocker locker(&m_lock);
    m_blockRules.append(rule);
    // Stored after the append, so a reader that sees the flag cleared goes on to the lock and
    // finds the rule. An allow rule clears the flag as well, though on its own it blocks nothing.
    m_urlRulesEmpty.store(false, std::memory_order_release);
}

void AdBlockerService::addAllowRuleForTests(const QString &rule) {
    QMutexLocker locker(&m_lock);
    m_allowRules.append(rule);
    m_urlRulesEmpty.store(false, std::memory_order_release);
}

void AdBlockerService::resetForTests() {
    QMutexLocker locker(&m_lock);
    m_cssRules.clear();
    m_blockRules.clear();
    m_allowRules.clear();
    m_urlRulesEmpty.store(true, std::memory_order_release);
    m_enabled.store(true, std::memory_order_relaxed);
}
