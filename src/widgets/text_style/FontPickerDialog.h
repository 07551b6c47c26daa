#pragma once
// The full-window page that picks one font: from the preset list (the default, two preset
// families and the system fonts), by typing a name, or among the custom fonts, which it
// can add and delete through FontManagerService. A preview shows the font under choice.
// Confirm closes with it, "Reset to default" calls the reset callback and closes with
// "Default", Cancel and Close close without a value; the refresh icon resets at once and
// stays open.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>

class FontManagerService;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

class FontPickerDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString currentFont;
        QString defaultFont = QStringLiteral("Default");
        QStringList availableFonts;
        QStringList customFonts;
        bool isLoadingFonts = false;
        std::function<void(const QString &)> onReset;
        std::function<QString(const QString &value, const QString &defaultValue)> displayName;
        std::function<void()> reloadCustomFonts; // the selector's own list follows
    };
    enum Mode { Preset = 0, Manual = 1, Custom = 2 };

    explicit FontPickerDialog(Options options, QWidget *parent = nullptr);

    // Opens the page over the context's window and waits for the value it closes with.
    static QCoro::Task<std::optional<QString>> pick(QWidget *context, Options options);

    QString previewFont() const { return m_previewFont; }
    int inputMode() const { return m_inputMode; }
    QStringList localCustomFonts() const { return m_localCustomFonts; }
    std::optional<QString> result() const { return m_result; }

    void setInputMode(int mode);
    // Tapping an entry of the preset or custom list.
    void choose(const QString &font);
    // The manual field's edit.
    void setManualText(const QString &text);
    void resetNow();
    void resetAndClose();
    void confirm();

    QCoro::Task<> addCustomFont();
    QCoro::Task<> deleteCustomFont(QString family);

private:
    void rebuild();
    void buildPresetList();
    void buildCustomList();
    void refreshPreview();
    bool isSelected(const QString &font) const;

    Options m_options;
    QString m_previewFont;
    int m_inputMode = Preset;
    QStringList m_localCustomFonts;
    std::optional<QString> m_result;
    QList<QPushButton *> m_modeButtons;
    QStackedWidget *m_content = nullptr;
    QListWidget *m_presetList = nullptr;
    QLineEdit *m_manualField = nullptr;
    QWidget *m_customPage = nullptr;
    QVBoxLayout *m_customRows = nullptr;
    QLabel *m_preview = nullptr;
};
