#include "utils/regex/EcmaProperties.h"

#include <QChar>
#include <QHash>
#include <QStringList>
#include <mutex>

// General_Category values and their long names, as ECMAScript accepts them.
QString ecmaGeneralCategory(const QString &value) {
    static const QHash<QString, QString> table = [] {
        const char *pairs[][2] = {{"C", "Other"},
                                  {"Cc", "Control"},
                                  {"Cf", "Format"},
                                  {"Cn", "Unassigned"},
                                  {"Co", "Private_Use"},
                                  {"Cs", "Surrogate"},
                                  {"L", "Letter"},
                                  {"LC", "Cased_Letter"},
                                  {"Ll", "Lowercase_Letter"},
                                  {"Lm", "Modifier_Letter"},
                                  {"Lo", "Other_Letter"},
                                  {"Lt", "Titlecase_Letter"},
                                  {"Lu", "Uppercase_Letter"},
                                  {"M", "Mark"},
                                  {"Mc", "Spacing_Mark"},
                                  {"Me", "Enclosing_Mark"},
                                  {"Mn", "Nonspacing_Mark"},
                                  {"N", "Number"},
                                  {"Nd", "Decimal_Number"},
                                  {"Nl", "Letter_Number"},
                                  {"No", "Other_Number"},
                                  {"P", "Punctuation"},
                                  {"Pc", "Connector_Punctuation"},
                                  {"Pd", "Dash_Punctuation"},
                                  {"Pe", "Close_Punctuation"},
                                  {"Pf", "Final_Punctuation"},
                                  {"Pi", "Initial_Punctuation"},
                                  {"Po", "Other_Punctuation"},
                                  {"Ps", "Open_Punctuation"},
                                  {"S", "Symbol"},
                                  {"Sc", "Currency_Symbol"},
                                  {"Sk", "Modifier_Symbol"},
                                  {"Sm", "Math_Symbol"},
                                  {"So", "Other_Symbol"},
                                  {"Z", "Separator"},
                                  {"Zl", "Line_Separator"},
                                  {"Zp", "Paragraph_Separator"},
                                  {"Zs", "Space_Separator"}};
        QHash<QString, QString> t;
        for (const auto &p : pairs) {
            const QString shortName = QString::fromLatin1(p[0]);
            const QString pcre = shortName == QLatin1String("LC") ? QStringLiteral("L&") : shortName;
            t.insert(shortName, pcre);
            t.insert(QString::fromLatin1(p[1]), pcre);
        }
        t.insert(QStringLiteral("Combining_Mark"), QStringLiteral("M"));
        t.insert(QStringLiteral("digit"), QStringLiteral("Nd"));
        t.insert(QStringLiteral("punct"), QStringLiteral("P"));
        t.insert(QStringLiteral("cntrl"), QStringLiteral("Cc"));
        return t;
    }();
    return table.value(value);
}

bool isEcmaBinaryProperty(const QString &name) {
    static const QStringList names = {QStringLiteral("ASCII_Hex_Digit"),
                                      QStringLiteral("AHex"),
                                      QStringLiteral("Alphabetic"),
                                      QStringLiteral("Alpha"),
                                      QStringLiteral("Bidi_Control"),
                                      QStringLiteral("Bidi_C"),
                                      QStringLiteral("Bidi_Mirrored"),
                                      QStringLiteral("Bidi_M"),
                                      QStringLiteral("Case_Ignorable"),
                                      QStringLiteral("CI"),
                                      QStringLiteral("Cased"),
                                      QStringLiteral("Changes_When_Casefolded"),
                                      QStringLiteral("CWCF"),
                                      QStringLiteral("Changes_When_Casemapped"),
                                      QStringLiteral("CWCM"),
                                      QStringLiteral("Changes_When_Lowercased"),
                                      QStringLiteral("CWL"),
                                      QStringLiteral("Changes_When_NFKC_Casefolded"),
                                      QStringLiteral("CWKCF"),
                                      QStringLiteral("Changes_When_Titlecased"),
                                      QStringLiteral("CWT"),
                                      QStringLiteral("Changes_When_Uppercased"),
                                      QStringLiteral("CWU"),
                                      QStringLiteral("Dash"),
                                      QStringLiteral("Default_Ignorable_Code_Point"),
                                      QStringLiteral("DI"),
                                      QStringLiteral("Deprecated"),
                                      QStringLiteral("Dep"),
                                      QStringLiteral("Diacritic"),
                                      QStringLiteral("Dia"),
                                      QStringLiteral("Emoji"),
                                      QStringLiteral("Emoji_Component"),
                                      QStringLiteral("EComp"),
                                      QStringLiteral("Emoji_Modifier"),
                                      QStringLiteral("EMod"),
                                      QStringLiteral("Emoji_Modifier_Base"),
                                      QStringLiteral("EBase"),
                                      QStringLiteral("Emoji_Presentation"),
                                      QStringLiteral("EPres"),
                                      QStringLiteral("Extended_Pictographic"),
                                      QStringLiteral("ExtPict"),
                                      QStringLiteral("Extender"),
                                      QStringLiteral("Ext"),
                                      QStringLiteral("Grapheme_Base"),
                                      QStringLiteral("Gr_Base"),
                                      QStringLiteral("Grapheme_Extend"),
                                      QStringLiteral("Gr_Ext"),
                                      QStringLiteral("Hex_Digit"),
                                      QStringLiteral("Hex"),
                                      QStringLiteral("IDS_Binary_Operator"),
                                      QStringLiteral("IDSB"),
                                      QStringLiteral("IDS_Trinary_Operator"),
                                      QStringLiteral("IDST"),
                                      QStringLiteral("ID_Continue"),
                                      QStringLiteral("IDC"),
                                      QStringLiteral("ID_Start"),
                                      QStringLiteral("IDS"),
                                      QStringLiteral("Ideographic"),
                                      QStringLiteral("Ideo"),
                                      QStringLiteral("Join_Control"),
                                      QStringLiteral("Join_C"),
                                      QStringLiteral("Logical_Order_Exception"),
                                      QStringLiteral("LOE"),
                                      QStringLiteral("Lowercase"),
                                      QStringLiteral("Lower"),
                                      QStringLiteral("Math"),
                                      QStringLiteral("Noncharacter_Code_Point"),
                                      QStringLiteral("NChar"),
                                      QStringLiteral("Pattern_Syntax"),
                                      QStringLiteral("Pat_Syn"),
                                      QStringLiteral("Pattern_White_Space"),
                                      QStringLiteral("Pat_WS"),
                                      QStringLiteral("Quotation_Mark"),
                                      QStringLiteral("QMark"),
                                      QStringLiteral("Radical"),
                                      QStringLiteral("Regional_Indicator"),
                                      QStringLiteral("RI"),
                                      QStringLiteral("Sentence_Terminal"),
                                      QStringLiteral("STerm"),
                                      QStringLiteral("Soft_Dotted"),
                                      QStringLiteral("SD"),
                                      QStringLiteral("Terminal_Punctuation"),
                                      QStringLiteral("Term"),
                                      QStringLiteral("Unified_Ideograph"),
                                      QStringLiteral("UIdeo"),
                                      QStringLiteral("Uppercase"),
                                      QStringLiteral("Upper"),
                                      QStringLiteral("Variation_Selector"),
                                      QStringLiteral("VS"),
                                      QStringLiteral("White_Space"),
                                      QStringLiteral("space"),
                                      QStringLiteral("XID_Continue"),
                                      QStringLiteral("XIDC"),
                                      QStringLiteral("XID_Start"),
                                      QStringLiteral("XIDS")};
    return names.contains(name);
}

// The code points of a General_Category value (PCRE2 spelling: "Lu", "L", "L&").
EcmaCharSet generalCategorySet(const QString &gc) {
    static const struct {
        const char *code;
        QChar::Category category;
    } categories[] = {{"Mn", QChar::Mark_NonSpacing},
                      {"Mc", QChar::Mark_SpacingCombining},
                      {"Me", QChar::Mark_Enclosing},
                      {"Nd", QChar::Number_DecimalDigit},
                      {"Nl", QChar::Number_Letter},
                      {"No", QChar::Number_Other},
                      {"Zs", QChar::Separator_Space},
                      {"Zl", QChar::Separator_Line},
                      {"Zp", QChar::Separator_Paragraph},
                      {"Cc", QChar::Other_Control},
                      {"Cf", QChar::Other_Format},
                      {"Cs", QChar::Other_Surrogate},
                      {"Co", QChar::Other_PrivateUse},
                      {"Cn", QChar::Other_NotAssigned},
                      {"Lu", QChar::Letter_Uppercase},
                      {"Ll", QChar::Letter_Lowercase},
                      {"Lt", QChar::Letter_Titlecase},
                      {"Lm", QChar::Letter_Modifier},
                      {"Lo", QChar::Letter_Other},
                      {"Pc", QChar::Punctuation_Connector},
                      {"Pd", QChar::Punctuation_Dash},
                      {"Ps", QChar::Punctuation_Open},
                      {"Pe", QChar::Punctuation_Close},
                      {"Pi", QChar::Punctuation_InitialQuote},
                      {"Pf", QChar::Punctuation_FinalQuote},
                      {"Po", QChar::Punctuation_Other},
                      {"Sm", QChar::Symbol_Math},
                      {"Sc", QChar::Symbol_Currency},
                      {"Sk", QChar::Symbol_Modifier},
                      {"So", QChar::Symbol_Other}};
    static QHash<QString, EcmaCharSet> cache;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto it = cache.constFind(gc);
    if (it != cache.constEnd()) return it.value();
    bool wanted[64] = {};
    for (const auto &c : categories) {
        const QString code = QString::fromLatin1(c.code);
        const bool take = gc == code || (gc.size() == 1 && code.startsWith(gc)) ||
                          (gc == QLatin1String("L&") &&
                           (code == QLatin1String("Lu") || code == QLatin1String("Ll") || code == QLatin1String("Lt")));
        if (take) wanted[int(c.category)] = true;
    }
    EcmaCharSet set;
    char32_t runStart = 0;
    bool inRun = false;
    for (char32_t c = 0; c <= EcmaCharSet::maxCodePoint + 1; ++c) {
        const bool in = c <= EcmaCharSet::maxCodePoint && wanted[int(QChar::category(c))];
        if (in && !inRun) {
            runStart = c;
            inRun = true;
        } else if (!in && inRun) {
            set.add(runStart, c - 1);
            inRun = false;
        }
    }
    cache.insert(gc, set);
    return set;
}
