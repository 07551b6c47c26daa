/*
 * Runs a page in a frameless dialog laid over the host window and sizes its panel to the page's
 * content. The constructor builds the controls and starts the session; its ready signal creates
 * the web page, and loadCurrent() publishes the HTML under a URL and loads it. A finished load is
 * measured twice, the first result ending the spinner and the second settling the height. A page
 * switch goes through loadCurrent() again, and m_loadSerial marks the load an answer belongs to,
 * so late answers are dropped. Size changes meet in relayout(), which places the child widgets
 * from panelRect().
 */
#include "widgets/livepage/LivePageOverlayDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/app/ThemeService.h"
#include "services/livepage/LivePageBridgeObject.h"
#include "services/livepage/LivePageSession.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/livepage/LivePageErrorPanel.h"
#include "widgets/livepage/LivePageRequestFilter.h"
#include "widgets/livepage/LivePageScheme.h"
#include "widgets/livepage/LivePageSchemeHandler.h"
#include "widgets/livepage/LivePageWebPage.h"
#include "widgets/livepage/LivePageWebProfile.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/web/WebProcessNotice.h"

#include <QApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {
constexpr int kSide = 16;
constexpr int kTopBottom = 24;
constexpr int kRadius = 16;
constexpr int kDot = 12;

// The content's height. The root element's scrollHeight is left out: it is never below the
// view's own height, so a short page would read as tall as the panel and each measurement
// would grow the panel by the margin.
const char *kMeasureScript = "(function(){var b=document.body,d=document.documentElement;"
                             "return Math.max(b?b.scrollHeight:0,b?b.offsetHeight:0,d?d.offsetHeight:0);})()";

// A missing key and a value that is not a string both give nullopt, which keeps them apart from a
// string that is present but empty.
std::optional<QString> textAt(const Json &map, const char *key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get_ref<const std::string &>());
}

// Looks up environment[who][key], such as the "avatar" of "role". A gap at any step gives an empty
// string.
QString pictureOf(const std::optional<Json> &environment, const char *who, const char *key) {
    if (!environment || !environment->is_object()) return {};
    const auto it = environment->find(who);
    if (it == environment->end()) return {};
    return textAt(*it, key).value_or(QString());
}

// Without a context the active window serves as host. If there is none either, the dialog has no
// parent and followWindow() gives it a fixed size.
QWidget *hostWindow(QWidget *context) {
    if (context) return context->window();
    if (QWidget *active = QApplication::activeWindow()) return active;
    return nullptr;
}
} // namespace

// Reads a request leniently: a field of the wrong type counts as missing and keeps its default.
// The chat id stays optional, so "no chat" remains distinct from an empty id.
LivePageOverlayInputs LivePageOverlayDialog::inputsFrom(const Json &request) {
    LivePageOverlayInputs in;
    in.slug = textAt(request, "slug").value_or(QString());
    in.name = textAt(request, "name").value_or(QString());
    in.htmlCode = textAt(request, "htmlCode").value_or(QString());
    if (request.is_object()) {
        if (const auto it = request.find("data"); it != request.end() && it->is_object()) in.data = *it;
        if (const auto it = request.find("environment"); it != request.end() && it->is_object())
            in.chatEnvironment = *it;
        if (const auto it = request.find("api"); it != request.end() && it->is_object()) in.apiConfig = *it;
    }
    in.chatId = textAt(request, "chatId");
    return in;
}

LivePageOverlayDialog *LivePageOverlayDialog::openRequest(QWidget *context, const Json &request) {
    return open(context, inputsFrom(request));
}

LivePageOverlayDialog *LivePageOverlayDialog::open(QWidget *context, LivePageOverlayInputs inputs) {
    auto *dialog = new LivePageOverlayDialog(std::move(inputs), hostWindow(context));
    // The base name is spelled out because the static open() hides it. The call shows the dialog
    // and returns at once; the dialog deletes itself on closing, so the returned pointer is good
    // only until then.
    dialog->QDialog::open();
    return dialog;
}

LivePageOverlayDialog::LivePageOverlayDialog(LivePageOverlayInputs inputs, QWidget *window)
    : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint), m_inputs(std::move(inputs)), m_window(window) {
    setObjectName(QStringLiteral("LivePageOverlay"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setWindowTitle(m_inputs.name.isEmpty() ? QStringLiteral("LivePage") : m_inputs.name);

    LivePageSession::Inputs sessionInputs;
    sessionInputs.slug = m_inputs.slug;
    sessionInputs.name = m_inputs.name;
    sessionInputs.htmlCode = m_inputs.htmlCode;
    sessionInputs.data = m_inputs.data.is_object() ? m_inputs.data : Json::object();
    sessionInputs.chatId = m_inputs.chatId;
    sessionInputs.chatEnvironment = m_inputs.chatEnvironment;
    sessionInputs.apiConfig = m_inputs.apiConfig;
    try {
        // Reading the theme colour may throw. The session then gets no seed colour and the page
        // still opens.
        sessionInputs.seedColor = ThemeService(Preferences::instance()).getThemeColor().rgba();
    } catch (const std::exception &) {
        sessionInputs.seedColor.reset();
    }
    m_session = new LivePageSession(std::move(sessionInputs), this);

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("livePagePanel"));
    m_spinner = new Spinner(32, 3, AppTheme::colors().primary, m_panel);
    m_spinner->setObjectName(QStringLiteral("livePageProgress"));

    m_close = AppIcons::toolButton(this, QStringLiteral("livePageClose"),
                                   AppIcons::material(QStringLiteral("close"), Qt::white, 18), L("关闭", "Close"));
    m_close->setFixedSize(32, 32);
    m_close->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,140); border-radius: 16px; }"
                                          "QToolButton:hover { background: rgba(0,0,0,200); }"));
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);

    m_dot = new QToolButton(this);
    m_dot->setObjectName(QStringLiteral("livePageErrorDot"));
    m_dot->setFixedSize(kDot, kDot);
    m_dot->setCursor(Qt::PointingHandCursor);
    m_dot->setToolTip(L("JS 错误", "JS Errors"));
    m_dot->setStyleSheet(QStringLiteral("QToolButton { background: #F44336; border: none; border-radius: 6px; }"));
    m_dot->hide();
    // The panel refers to the session's error list, so the session has to be created first.
    m_errorPanel = new LivePageErrorPanel(m_session->errors(), this);
    m_errorPanel->hide();
    connect(m_dot, &QToolButton::clicked, this, [this] {
        m_errorPanel->setVisible(!m_errorPanel->isVisible());
        if (m_errorPanel->isVisible()) m_errorPanel->raise();
        relayout();
    });
    // updateErrors() runs after the hiding so that the dot matches the list, which Clear has just
    // emptied.
    connect(m_errorPanel, &LivePageErrorPanel::closeRequested, this, [this] {
        m_errorPanel->hide();
        updateErrors();
    });
    connect(&m_session->errors(), &LivePageErrors::changed, this, &LivePageOverlayDialog::updateErrors);

    // The page may hold the keyboard; Esc still closes the overlay.
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    connect(esc, &QShortcut::activated, this, &QDialog::reject);

    connect(m_session, &LivePageSession::ready, this, &LivePageOverlayDialog::onReady);
    // A switch that comes before the page exists does no harm: loadCurrent() returns at once, and
    // onReady() later loads whichever slug is current by then.
    connect(m_session, &LivePageSession::pageSwitched, this, [this] {
        setLoading(true);
        setPageHeight(kSwitchHeight);
        loadCurrent();
    });
    if (m_window) m_window->installEventFilter(this);
    followWindow();
    // Started last, once the signals are connected and the widgets exist, so that a ready signal
    // sent during this call is not missed.
    fireAndForget(m_session->prepare());
}

// The URL is valid only after a first load, and withdrawing it ends what loadCurrent() published.
// The page is a child of this dialog, not of the view, so it is deleted here by hand; its filter
// and channel are its children and go with it.
LivePageOverlayDialog::~LivePageOverlayDialog() {
    if (m_url.isValid()) {
        if (LivePageSchemeHandler *handler = LivePageWebProfile::schemeHandler()) handler->withdraw(m_url);
    }
    // The page goes before its view and profile-bound helpers.
    if (m_view) m_view->setPage(nullptr);
    delete m_page;
    m_page = nullptr;
}

// 85 percent of the window's height, so 680 for a window of 800. The lower limit keeps the maximum
// from falling below kMinimumHeight, which the qBound calls that use both need.
int LivePageOverlayDialog::maximumPageHeight() const {
    const int h = m_window ? m_window->height() : height();
    return qMax(kMinimumHeight, int(h * 0.85));
}

// Centres the panel between the margins. In a dialog of 1000 by 800 with a bounded height of 400,
// the width is 968, the room 752 and the top 24 + 176 = 200. A panel taller than the room starts
// at the top margin and is cut to the room, though not below kMinimumHeight.
QRect LivePageOverlayDialog::panelRect() const {
    const int w = qMax(0, width() - 2 * kSide);
    const int h = qBound(kMinimumHeight, m_pageHeight, maximumPageHeight());
    const int room = qMax(0, height() - 2 * kTopBottom);
    const int y = kTopBottom + qMax(0, (room - h) / 2);
    return QRect(kSide, y, w, qMin(h, qMax(room, kMinimumHeight)));
}

void LivePageOverlayDialog::followWindow() {
    if (!m_window) {
        resize(800, 600);
        return;
    }
    // The dialog is a window of its own, so its geometry is in screen coordinates and has to be
    // mapped from the host's.
    setGeometry(QRect(m_window->mapToGlobal(QPoint(0, 0)), m_window->size()));
}

// The host may have moved since the constructor ran. relayout() is called as well, because an
// unchanged size brings no resize event.
void LivePageOverlayDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    followWindow();
    relayout();
}

bool LivePageOverlayDialog::eventFilter(QObject *watched, QEvent *event) {
    // Moves matter as much as resizes, since a top-level dialog does not travel with its parent.
    // The event is only observed and goes on to the host.
    if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) followWindow();
    return QDialog::eventFilter(watched, event);
}

void LivePageOverlayDialog::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    relayout();
}

void LivePageOverlayDialog::relayout() {
    const QRect panel = panelRect();
    m_panel->setGeometry(panel);
    if (m_view) m_view->setGeometry(QRect(QPoint(0, 0), panel.size()));
    if (m_processNotice) m_processNotice->setGeometry(QRect(QPoint(0, 0), panel.size()));
    const QSize s = m_spinner->sizeHint();
    m_spinner->setGeometry(QRect(QPoint((panel.width() - s.width()) / 2, (panel.height() - s.height()) / 2), s));
    // The close button and the dot are children of the dialog, not of the panel, so they have to
    // be raised to stay above the page.
    m_close->move(panel.right() - m_close->width() - 8, panel.top() + 8);
    m_close->raise();
    m_dot->move(panel.right() - kDot - 10, panel.bottom() - kDot - 10);
    m_dot->raise();
    // The error panel takes 70 percent of the dialog's width, at least 260 and otherwise within
    // the side margins: 700 of 1000, but 260 of 300. Its height is half the panel's, kept between
    // 120 and 240, and it stands 6 pixels above the dot.
    const int pw = qBound(260, int(width() * 0.7), qMax(260, width() - 2 * kSide));
    const int ph = qBound(120, panel.height() / 2, 240);
    m_errorPanel->setGeometry(panel.right() - pw, m_dot->y() - 6 - ph, pw, ph);
    if (m_errorPanel->isVisible()) m_errorPanel->raise();
    update();
}

void LivePageOverlayDialog::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, int(0.3 * 255)));
    const QRectF panel = QRectF(panelRect());
    // A soft shadow under the panel, then the panel itself.
    for (int i = 6; i >= 1; --i) {
        QPainterPath shadow;
        // Six faint layers overlap, so the shadow is darkest next to the panel. The shift of 2
        // makes it fall downwards: the largest layer reaches 6 to the sides, 4 above and 8 below.
        shadow.addRoundedRect(panel.adjusted(-i, -i + 2, i, i + 2), kRadius + i, kRadius + i);
        p.fillPath(shadow, QColor(0, 0, 0, 10));
    }
    QPainterPath path;
    path.addRoundedRect(panel, kRadius, kRadius);
    const bool dark = AppTheme::colors().surface.lightness() < 128;
    p.fillPath(path, dark ? QColor(0x1E, 0x1E, 0x1E, int(0.95 * 255)) : QColor(255, 255, 255, int(0.95 * 255)));
}

void LivePageOverlayDialog::mousePressEvent(QMouseEvent *event) {
    // A left press on the dimmed area closes the overlay. The error panel is checked separately
    // because it can reach past the page panel, and presses its labels ignore arrive here too.
    if (event->button() == Qt::LeftButton && !panelRect().contains(event->position().toPoint()) &&
        !(m_errorPanel->isVisible() && m_errorPanel->geometry().contains(event->position().toPoint()))) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

// Builds the web page once; a repeated signal is ignored. Interceptor, channel and signal handlers
// are set before loadCurrent(), so they are in place for the first load.
void LivePageOverlayDialog::onReady() {
    if (m_ready) return;
    m_ready = true;
    m_page = new LivePageWebPage(this);
    m_filter = new LivePageRequestFilter(m_page);
    m_filter->setAllowedFiles(LivePageRequestFilter::picturesOf(pictureOf(m_inputs.chatEnvironment, "role", "avatar"),
                                                                pictureOf(m_inputs.chatEnvironment, "role", "background"),
                                                                pictureOf(m_inputs.chatEnvironment, "mask", "avatar")));
    m_page->setUrlRequestInterceptor(m_filter);
    m_channel = new QWebChannel(m_page);
    // Scripts in the page find the object in the channel under exactly this name.
    m_channel->registerObject(QStringLiteral("kovraBridge"), m_session->channelObject());
    m_page->setWebChannel(m_channel);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &LivePageOverlayDialog::onLoadingChanged);
    connect(m_page, &LivePageWebPage::consoleError, this, [this](const QString &message, int, const QString &) {
        LivePageError error;
        error.kind = QStringLiteral("console");
        error.message = message;
        m_session->recordError(std::move(error));
    });
    m_view = new QWebEngineView(m_panel);
    m_view->setObjectName(QStringLiteral("livePageWebView"));
    m_view->setAttribute(Qt::WA_TranslucentBackground);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setPage(m_page);
    m_view->show();
    // A page whose render process ends leaves a notice in the panel; the window stays.
    m_processNotice = new WebProcessNotice([] { return L("关闭后重新打开即可。", "Close it and open it again."); },
                                           m_panel);
    m_processNotice->watch(m_page, m_view);
    connect(m_processNotice, &WebProcessNotice::shownChanged, this, [this](bool shown) {
        // A render process that has ended sends no measurement, so the spinner is stopped here.
        if (shown) setLoading(false);
        relayout();
    });
    m_spinner->raise();
    relayout();
    loadCurrent();
}

// Publishing comes before load() because the page's request is answered from what the handler
// holds. m_url is set first too, since onLoadingChanged() compares against it, and the raised
// serial makes pending measurements of the earlier page void.
void LivePageOverlayDialog::loadCurrent() {
    if (!m_page) return;
    LivePageSchemeHandler *handler = LivePageWebProfile::schemeHandler();
    const QUrl next = LivePageScheme::urlFor(m_session->currentSlug(), m_session->generation());
    if (m_url.isValid() && m_url != next) handler->withdraw(m_url);
    m_url = next;
    handler->publish(m_url, m_session->injectedHtml().toUtf8());
    m_page->setPageUrl(m_url);
    ++m_loadSerial;
    m_page->load(m_url);
}

void LivePageOverlayDialog::onLoadingChanged(const QWebEngineLoadingInfo &info) {
    // Skips events for other addresses, such as a late one from the page before a switch. The
    // fragment is dropped from the comparison, so an address ending in "#top" still counts as this
    // page.
    if (info.url().adjusted(QUrl::RemoveFragment) != m_url) return;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        if (m_page) m_page->setZoomFactor(1.0);
        measure(true);
        emit pageLoaded(true);
    } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
        LivePageError error;
        error.kind = QStringLiteral("load");
        error.message = QString::number(info.errorCode()) + QStringLiteral(" - ") + info.errorString();
        error.source = info.url().toString();
        m_session->recordError(std::move(error));
        // There is nothing to measure after a failure, so the panel takes the full height and the
        // spinner stops. heightSettled is not emitted on this path.
        setPageHeight(maximumPageHeight());
        setLoading(false);
        emit pageLoaded(false);
    }
}

// The answer comes asynchronously, when the dialog may be gone or another page loading; the
// guarded pointer and the serial cover both cases. The script runs in its own world, so globals
// the page redefines do not affect it.
void LivePageOverlayDialog::measure(bool first) {
    if (!m_page) return;
    QPointer<LivePageOverlayDialog> self(this);
    const quint64 serial = m_loadSerial;
    m_page->runJavaScript(QString::fromLatin1(kMeasureScript), QWebEngineScript::ApplicationWorld,
                          [self, serial, first](const QVariant &value) {
                              if (!self || serial != self->m_loadSerial) return;
                              self->applyMeasured(value, first);
                          });
}

// The first pass sets the height and ends loading even if the reading failed, in which case the
// maximum applies. With a maximum of 680, an accepted reading of 500 gives 520, and 670 gives 680.
void LivePageOverlayDialog::applyMeasured(const QVariant &value, bool first) {
    bool ok = false;
    const double measured = value.isValid() ? value.toDouble(&ok) : 0.0;
    const int maximum = maximumPageHeight();
    // A short page, or one sized by the view ("100vh"), takes the maximum height.
    int target = maximum;
    if (ok && measured >= kInitialHeight && !m_session->injectedHtml().contains(QLatin1String("100vh")))
        target = int(measured);
    if (first) {
        setPageHeight(qBound(kMinimumHeight, target + 20, maximum));
        setLoading(false);
        QPointer<LivePageOverlayDialog> self(this);
        const quint64 serial = m_loadSerial;
        // A second look after 80 ms catches content that grew or shrank once the panel had its new
        // size.
        QTimer::singleShot(80, this, [self, serial] {
            if (self && serial == self->m_loadSerial) self->measure(false);
        });
        return;
    }
    if (ok && measured > 0) {
        const int candidate = qBound(kMinimumHeight, target + 20, maximum);
        // Small differences are ignored so that the panel does not twitch: at a height of 520 a
        // candidate of 530 changes nothing, while 580 does. A failed second reading keeps the
        // height, and heightSettled follows either way.
        if (qAbs(candidate - m_pageHeight) > 16) setPageHeight(candidate);
    }
    emit heightSettled(m_pageHeight);
}

void LivePageOverlayDialog::setPageHeight(int height) {
    // panelRect() bounds the value again, because the window may shrink after it was stored.
    m_pageHeight = qBound(kMinimumHeight, height, maximumPageHeight());
    relayout();
}

void LivePageOverlayDialog::setLoading(bool loading) {
    m_loading = loading;
    // Until the page has been created the spinner stays, whatever `loading` says.
    m_spinner->setVisible(!m_ready || m_loading);
    if (m_spinner->isVisible()) m_spinner->raise();
}

// An error only brings up the dot; the list opens when the user clicks it. With no errors left, an
// open list is hidden along with the dot.
void LivePageOverlayDialog::updateErrors() {
    const bool any = !m_session->errors().isEmpty();
    m_dot->setVisible(any);
    if (!any) m_errorPanel->hide();
    relayout();
}
