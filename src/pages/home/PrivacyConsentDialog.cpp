/*
 * Builds a modal question with scrolling text above a fixed band of two buttons, and reports the
 * answer as the dialog's result. The constructor creates the labels and buttons without text, and
 * retranslate() fills them in, both at the start and whenever the language changes. The colours
 * are fixed, so the dialog stays dark under any app theme. The policy link builds a page from the
 * app's routes and shows it in a second window, tracked by m_policyWindow.
 */
#include "pages/home/PrivacyConsentDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/logo/AppLogo.h"
#include "widgets/navigation/AppNavigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// The extra css is appended after the base rules, so it can add to them or override them.
// PlainText keeps the label from reading its text as markup.
QLabel *paragraph(QWidget *parent, const QString &css = QString()) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;") + css);
    return label;
}
} // namespace

PrivacyConsentDialog::PrivacyConsentDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PrivacyConsentDialog"));
    setModal(true);
    setMinimumWidth(340);
    setAttribute(Qt::WA_StyledBackground, true);
    // The selector names this one object, so the background rule does not spread to the child
    // widgets.
    setStyleSheet(QStringLiteral("#PrivacyConsentDialog { background: #141414; }"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the scroll area and the content widget under its viewport transparent, so that the
    // dialog's own dark background shows behind the white text.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);

    m_title = paragraph(content, QStringLiteral("font-size: 16pt; font-weight: bold;"));
    m_title->setAlignment(Qt::AlignCenter);
    m_intro = paragraph(content);
    m_permissions = paragraph(content, QStringLiteral("font-weight: bold;"));
    m_policyHeading = paragraph(content, QStringLiteral("font-weight: bold;"));
    m_link = new QPushButton(content);
    m_link->setObjectName(QStringLiteral("PrivacyPolicyLink"));
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setFlat(true);
    m_link->setStyleSheet(QStringLiteral("QPushButton { color: #64b5f6; background: transparent; border: none;"
                                         " padding: 0; text-align: left; text-decoration: underline; }"));
    m_agreement = paragraph(content);
    column->addWidget(m_title);
    column->addWidget(m_intro);
    column->addWidget(m_permissions);
    column->addWidget(m_policyHeading);
    column->addWidget(m_link, 0, Qt::AlignLeft);
    column->addWidget(m_agreement);
    // Keeps the text at the top when the dialog is taller than its content needs.
    column->addStretch(1);
    // The scroll area has stretch 1 and the band below has none, so extra height goes to the text
    // and the answers stay in view without scrolling.
    outer->addWidget(scroll, 1);

    // The darker band with the two answers and the logo.
    auto *band = new QWidget(this);
    band->setObjectName(QStringLiteral("ConsentButtons"));
    band->setAttribute(Qt::WA_StyledBackground, true);
    band->setStyleSheet(QStringLiteral("#ConsentButtons { background: #050505; }"));
    auto *bandColumn = new QVBoxLayout(band);
    bandColumn->setContentsMargins(24, 16, 24, 16);
    auto *row = new QHBoxLayout();
    m_disagree = new QPushButton(band);
    m_disagree->setObjectName(QStringLiteral("ConsentDisagree"));
    m_disagree->setStyleSheet(QStringLiteral("QPushButton { background: #424242; color: white; border: none;"
                                             " border-radius: 20px; padding: 10px; }"));
    m_agree = new QPushButton(band);
    m_agree->setObjectName(QStringLiteral("ConsentAgree"));
    m_agree->setStyleSheet(QStringLiteral("QPushButton { background: white; color: black; border: none;"
                                          " border-radius: 20px; padding: 10px; font-weight: bold; }"));
    // Enter presses this button as long as no other button has the focus.
    m_agree->setDefault(true);
    row->addWidget(m_disagree, 1);
    row->addWidget(m_agree, 1);
    bandColumn->addLayout(row);
    auto *logo = new QLabel(band);
    logo->setObjectName(QStringLiteral("ConsentLogo"));
    logo->setPixmap(AppLogo::pixmap(120, 48));
    logo->setAlignment(Qt::AlignCenter);
    bandColumn->addWidget(logo);
    outer->addWidget(band);

    // accept() and reject() both emit finished() with the matching result, and the home page
    // listens to that one signal for either answer.
    connect(m_agree, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_disagree, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_link, &QPushButton::clicked, this, &PrivacyConsentDialog::openPrivacyPolicy);
    // Must come after all the labels and buttons exist, because it uses each of them without a
    // null check.
    retranslate();
    resize(360, 560);
}

// Sets every visible text again from the current language. A new label needs a line here, or it
// would stay empty from the start.
void PrivacyConsentDialog::retranslate() {
    setWindowTitle(QStringLiteral("Kovra"));
    m_title->setText(L("欢迎使用Kovra", "Welcome to Kovra"));
    m_intro->setText(L("为了能正常使用Kovra，您需要同意以下权限和隐私政策。",
                       "In order to use Kovra normally, you need to agree to the following permissions and privacy "
                       "policy."));
    m_permissions->setText(L("应用权限说明", "Application permission description"));
    m_policyHeading->setText(L("隐私政策", "Privacy Policy"));
    m_link->setText(L("《Kovra 隐私政策》", "《Kovra Privacy Policy》"));
    m_agreement->setText(L("点击同意即视为您已阅读并同意《Kovra 隐私政策》及上述内容。",
                           "By clicking 'Agree', you agree to the 'Kovra Privacy Policy' and the above content."));
    m_disagree->setText(L("不同意", "Disagree"));
    m_agree->setText(L("同意", "Agree"));
}

void PrivacyConsentDialog::changeEvent(QEvent *event) {
    // The texts were copied into the widgets when they were set, so a language switch does not
    // reach them until they are set again.
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

void PrivacyConsentDialog::keyPressEvent(QKeyEvent *event) {
    // The question must be answered: Escape does not dismiss it.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own handling would call reject(), which the home page treats as Disagree and
        // answers by asking the app to exit. Accepting the event also stops it from going on to
        // the parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PrivacyConsentDialog::openPrivacyPolicy() {
    // While a policy window exists, another click on the link brings it to the front instead of
    // building a second page. The pointer is a QPointer, so it turns null when that window is
    // deleted and the next click builds a new one.
    if (m_policyWindow) {
        m_policyWindow->raise();
        return;
    }
    const AppNavigator::PageFactory make = AppNavigator::routeFactory(QStringLiteral("/settings/privacy"));
    // An empty factory means there is no page to show. Leaving here, before the frame is made,
    // avoids opening an empty window.
    if (!make) return;
    const DialogFrame::Frame frame = DialogFrame::make(this, {.name = QStringLiteral("PrivacyPolicyWindow"),
                                                              .title = L("隐私政策", "Privacy Policy"),
                                                              .heading = false,
                                                              .onOpener = true});
    frame.column->setContentsMargins(0, 0, 0, 0);
    frame.column->addWidget(make(Json::object())); // its back button closes the window
    // Covers the same area as the window behind the consent dialog: a parent of 1200 by 800 gives
    // a policy window of 1200 by 800. With no parent it is 400 by 700.
    frame.dialog->resize(parentWidget() ? parentWidget()->size() : QSize(400, 700));
    // Stored before the window opens, so policyWindow() and a repeated click find it from the
    // moment it is shown.
    m_policyWindow = frame.dialog;
    DialogAwait::open(frame.dialog);
}
