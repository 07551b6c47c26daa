/*
 * Puts the Encrypt and Decrypt columns in a stack and lets the tab bar choose which one shows.
 * Both columns are created at once and kept, so text typed on one side is still there after a
 * switch to the other.
 */
#include "pages/cloud/E2eeTestTab.h"

#include "l10n/L.h"
#include "pages/cloud/E2eeBenchColumn.h"
#include "widgets/layout/FormScreen.h"

#include <QEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

E2eeTestTab::E2eeTestTab(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("E2eeTestTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 0);
    m_heading = FormScreen::heading(QString(), this);
    column->addWidget(m_heading);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("E2eeBenchTabs"));
    m_tabs->setExpanding(true);
    // Added without titles; retranslate() sets them by index, so both tabs must exist before it
    // runs.
    m_tabs->addTab(QString());
    m_tabs->addTab(QString());
    column->addWidget(m_tabs);
    auto *sides = new QStackedWidget(this);
    // The order has to match the tabs, as the tab index is used directly as the stack index: 0 is
    // Encrypt, 1 is Decrypt.
    sides->addWidget(new E2eeBenchColumn(E2eeBenchColumn::Mode::Encrypt, sides));
    sides->addWidget(new E2eeBenchColumn(E2eeBenchColumn::Mode::Decrypt, sides));
    connect(m_tabs, &QTabBar::currentChanged, sides, &QStackedWidget::setCurrentIndex);
    column->addWidget(sides, 1);
    retranslate();
}

void E2eeTestTab::retranslate() {
    m_heading->setText(L("端到端加密/解密工具", "E2EE Encryption/Decryption Tool"));
    m_tabs->setTabText(0, L("加密", "Encrypt"));
    m_tabs->setTabText(1, L("解密", "Decrypt"));
}

void E2eeTestTab::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}
