/*
 * Builds a scrollable column of styled labels from policy text written into the code. rebuild does
 * all the work: it empties the column and fills it again in the current language, once from the
 * constructor and again on each language change, so no label needs to be remembered. The back
 * button only emits backRequested; whoever shows the page decides what that means, and
 * registerRoute supplies that decision for pages opened by route.
 */
#include "pages/settings/privacy/PrivacyPolicyPage.h"

#include "core/Deployment.h"
#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The visual levels of the text; they choose only font size, weight and colour.
enum class Style { Title, Heading, SubHeading, Body, Footer };

// Makes one paragraph. Plain text keeps a configured contact or company name from being read as
// markup, and mouse selection lets the reader copy the contact.
QLabel *text(const QString &content, Style style, QWidget *parent) {
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Every level has its own case and there is no default, so a compiler that checks enum
    // switches can point out a level added without a style.
    switch (style) {
    case Style::Title: label->setStyleSheet(QStringLiteral("font-size: 20pt; font-weight: bold;")); break;
    case Style::Heading: label->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold;")); break;
    case Style::SubHeading: label->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: bold;")); break;
    case Style::Body: label->setStyleSheet(QStringLiteral("font-size: 11pt;")); break;
    case Style::Footer: label->setStyleSheet(QStringLiteral("font-size: 10pt; color: grey;")); break;
    }
    return label;
}

} // namespace

PrivacyPolicyPage::PrivacyPolicyPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PrivacyPolicyPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_bar = new PageBar(this);
    // The page never closes itself, as it may fill a window or sit inside a navigator.
    m_bar->setOnLead([this] { emit backRequested(); });
    outer->addWidget(m_bar);

    auto *scroll = new QScrollArea(this);
    // The body follows the width of the view, so the paragraphs wrap to it instead of scrolling
    // sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    m_body = new QWidget(scroll);
    scroll->setWidget(m_body);
    m_column = new QVBoxLayout(m_body);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);
    // Last, because it needs the bar and the column made above.
    rebuild();
}

void PrivacyPolicyPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) rebuild();
    QWidget::changeEvent(event);
}

void PrivacyPolicyPage::rebuild() {
    m_bar->setTitle(L("隐私政策", "Privacy Policy"));
    // takeAt hands over the layout item but not its widget, so both are deleted. The closing
    // stretch has no widget, and deleting its null pointer does nothing. The loop ends when the
    // column is empty.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Read anew at each rebuild; either may be empty, and the text below is chosen accordingly.
    const QString contact = Deployment::value("privacy_email");
    const QString company = Deployment::value("company_name");
    auto add = [this](const QString &content, Style style) { m_column->addWidget(text(content, style, m_body)); };

    add(L("隐私政策", "Privacy Policy"), Style::Title);
    // Each text stands twice, Chinese first and English second, and adjacent literals join into
    // one paragraph. A change of wording has to be made in both.
    add(L("欢迎使用 Kovra（以下简称“本应用”）。本隐私政策说明本应用如何收集、使用和保护您的个人信息。"
          "请您在使用本应用前仔细阅读本政策的全部内容。",
          "Welcome to Kovra (\"this application\"). This privacy policy explains how this application collects, "
          "uses and protects your personal information. Please read all of it carefully before using this "
          "application."),
        Style::Body);

    add(L("1. 信息收集与使用", "1. Information Collection and Use"), Style::Heading);
    add(L("1.1 本地数据存储", "1.1 Local Data Storage"), Style::SubHeading);
    add(L("本应用的全部数据，包括对话记录、个性化设置与偏好、API 密钥信息、您创建的角色以及其他配置，"
          "都只保存在您自己的设备上，不会保存到任何服务器。",
          "All data of this application, including your conversation history, personalised settings and "
          "preferences, API key information, the roles you create and other configuration, is stored only on "
          "your own device and on no server."),
        Style::Body);
    add(L("1.2 数据传输", "1.2 Data Transmission"), Style::SubHeading);
    add(L("当您与 AI 服务商对话时，对话内容和 API 密钥会发送给相应的服务商，默认通过 HTTPS 加密传输，"
          "并且只发送功能所需的内容。",
          "When you talk to AI providers, the conversation content and your API key are sent to the "
          "corresponding provider, over HTTPS by default, and only what the function needs is sent."),
        Style::Body);

    add(L("2. 第三方服务", "2. Third-Party Services"), Style::Heading);
    add(L("本应用使用您自行配置的 AI 服务商的接口。您需要遵守这些服务商的服务条款和隐私政策；"
          "数据传输遵循服务商的安全协议。本应用的发布者不对服务商如何处理数据承担责任。",
          "This application uses the APIs of the AI providers that you configure yourself. You must follow their "
          "terms of service and privacy policies; data transfers follow the provider's security protocol. The "
          "publisher of this application is not responsible for how providers handle data."),
        Style::Body);

    add(L("3. 协议更新", "3. Protocol Update"), Style::Heading);
    add(L("本政策可能随时更新。最新版本会在本应用中（设置 - 隐私政策）或产品网站上发布。",
          "This policy may be updated at any time. The newest version is published in this application "
          "(Settings, Privacy Policy) or on the product's website."),
        Style::Body);

    add(L("4. 联系我们", "4. Contact Us"), Style::Heading);
    // With a contact set, the sentence ends in a colon and the contact is appended; without one, a
    // complete sentence is used, so no colon is left dangling.
    add(contact.isEmpty()
            ? L("如您对本政策有任何疑问或建议，请通过隐私联系邮箱与我们联系。",
                "If you have any questions or suggestions about this policy, please contact us by the privacy "
                "contact mail address.")
            : L("如您对本政策有任何疑问或建议，请发送邮件至：", "If you have any questions or suggestions about this "
                                                                "policy, please send them to: ") +
                  contact,
        Style::Body);

    // The date is fixed text in both languages and changes only when edited here along with the
    // policy.
    QString footer = L("最后更新日期：2025年11月21日", "Last updated date: Nov 21, 2025");
    // The company goes on a second line of the same label; without one the footer is the date
    // alone.
    if (!company.isEmpty()) footer += QLatin1Char('\n') + company;
    add(footer, Style::Footer);
    // Holds a short text at the top. It is taken out with the labels and added again at each
    // rebuild.
    m_column->addStretch(1);
}

void PrivacyPolicyPage::registerRoute() {
    // The factory ignores the route's arguments and returns a new page without a parent.
    AppNavigator::registerRoute(QStringLiteral("/settings/privacy"), [](const Json &) {
        auto *page = new PrivacyPolicyPage();
        page->setObjectName(QStringLiteral("PrivacyPolicyPage"));
        // Looks upwards for the navigator at the moment of the click, since the page has no parent
        // yet when this is connected. The walk stops at the window: inside a navigator the page is
        // popped, while a page that is its own window has no parent to visit and closes itself.
        connect(page, &PrivacyPolicyPage::backRequested, page, [page] {
            for (QWidget *w = page->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
                if (auto *navigator = qobject_cast<AppNavigator *>(w)) return navigator->pop();
            page->window()->close();
        });
        return page;
    });
}
