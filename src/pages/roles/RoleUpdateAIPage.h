#pragma once
// The AI update of a role (route "/role_update_ai", the role editor's fields as arguments):
// the user describes a change, the active model rewrites the fields as JSON, the page shows
// a coloured character comparison with the fields as received, and Accept hands the model's
// fields back through routeResult (compact JSON) and closes. The page stores nothing.
// Ctrl+Enter in the request field submits; Esc and the close button leave without a result.
#include "core/Json.h"
#include "utils/diff/TextDiff.h"
#include "utils/prompts/PromptOverrides.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTextEdit;
class Spinner;
class TextareaWithFullScreen;

class RoleUpdateAIPage : public QWidget {
    Q_OBJECT
public:
    explicit RoleUpdateAIPage(Json roleData, QWidget *parent = nullptr);
    ~RoleUpdateAIPage() override;

    static constexpr const char *kRoute = "/role_update_ai";
    // Registers the route; its arguments are the role data (an empty map when none).
    static void registerRoute();

    const Json &baseData() const { return m_baseData; }
    const Json &modifiedData() const { return m_modifiedData; }
    bool isProcessing() const { return m_processing; }
    bool hasResult() const { return m_hasResult; }
    const std::vector<DiffSegment> &comparison() const { return m_segments; }

    // Sends the request text with the base data; a failure leaves the page as it was.
    QCoro::Task<> submitModification();
    // Emits routeResult with the model's fields, then closes.
    void acceptChanges();
    // Back to the fields as received; the page stays open.
    void discardChanges();
    // Closes without a result.
    void closePage();

signals:
    void routeResult(const QString &json);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUi();
    QWidget *buildAppBar();
    QWidget *buildRequestPanel();
    QWidget *buildResultArea();
    void rebuild();

    Json m_baseData;
    Json m_modifiedData;
    bool m_processing = false;
    bool m_hasResult = false;
    bool m_closing = false;
    std::optional<PromptOverrideMap> m_customPrompts;
    std::vector<DiffSegment> m_segments;

    TextareaWithFullScreen *m_request = nullptr;
    QPushButton *m_submit = nullptr;
    Spinner *m_spinner = nullptr;
    QWidget *m_actions = nullptr;
    QWidget *m_comparisonArea = nullptr;
    QTextEdit *m_comparison = nullptr;
    QWidget *m_placeholder = nullptr;
};
