#include "Theme.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QtDebug>

#include <algorithm>
#include <vector>

namespace Theme {

QString g_uiFontFamilyOverride;

namespace {

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool isAsciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// A colour glued to the rest of a longer name: what is left when a short token
// was replaced inside a longer one that the table does not know ("#d9a94a_s"
// from "@gold_shine"). Empty when the sheet has none.
QStringView brokenFragment(QStringView text)
{
    for (qsizetype at = text.indexOf(u'#'); at >= 0; at = text.indexOf(u'#', at + 1)) {
        qsizetype digits = 0;
        while (at + 1 + digits < text.size() && isHexDigit(text[at + 1 + digits]))
            ++digits;
        const qsizetype underscore = at + 1 + digits;
        if (digits >= 3 && digits <= 8 && underscore + 1 < text.size() && text[underscore] == u'_'
            && isAsciiLetterOrDigit(text[underscore + 1]))
            return text.mid(at, digits + 3);
    }
    return {};
}

constexpr char kBaseTemplate[] = R"QSS(
* { font-family: @font_ui; }

/* ---- plain widgets ----
   What a window leaves unnamed takes the dark look too; the named rules
   below are more specific and win. Fusion's light defaults would otherwise
   show through as white fields, lists and buttons. */
QDialog, TaskPage, GiftPanel, GiftWallPage, IntimacyPage, AchievementPage, CompliancePage, MallPage, BackpackPage,
QWidget#lanWindow {
    background: @bg_panel_bot;
}
QLabel, QCheckBox, QRadioButton {
    color: @txt_main;
}
QTabWidget::pane {
    background: transparent;
    border: none;
}
QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport > QWidget {
    background: transparent;
}
QScrollArea[frameShape="StyledPanel"] {
    border: 1px solid @line_soft;
    border-radius: 6px;
}
QComboBox, QAbstractSpinBox {
    background: @bg_field;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 6px;
    padding: 2px 8px;
    min-height: 22px;
    selection-background-color: @gold_press;
}
QComboBox:hover, QAbstractSpinBox:hover {
    background: @field_hover;
    border-color: @line_hover;
}
QComboBox:disabled, QAbstractSpinBox:disabled {
    color: @disabled_txt;
    border-color: @line_soft;
}
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 24px;
    border: none;
}
QComboBox::down-arrow, QAbstractSpinBox::down-arrow {
    image: url(:/assets/tex/arrow_down.png);
    width: 12px;
    height: 12px;
}
QCheckBox::indicator {
    width: 16px;
    height: 16px;
    border: 1px solid @line_soft;
    border-radius: 4px;
    background: @bg_field;
}
QCheckBox::indicator:hover {
    border-color: @line_hover;
}
QCheckBox::indicator:checked {
    background: @gold;
    border-color: @gold;
    image: url(:/assets/tex/check.png);
}
QCheckBox:disabled {
    color: @disabled_txt;
}
QLineEdit, QTextEdit, QPlainTextEdit {
    background: @bg_field;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 6px;
    selection-background-color: @gold_press;
}
QLineEdit {
    padding: 4px 8px;
}
QLineEdit:hover, QTextEdit:hover, QPlainTextEdit:hover {
    border-color: @line_hover;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus {
    border-color: @gold_bright;
}
QLineEdit:disabled {
    color: @disabled_txt;
}
QComboBox QLineEdit, QAbstractSpinBox QLineEdit {
    background: transparent;
    border: none;
    padding: 0;
}
QListView, QTreeView, QTableView {
    background: @bg_list;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 6px;
    outline: none;
    alternate-background-color: @row_hover;
    selection-background-color: @gold_mist;
    selection-color: @gold_bright;
}
/* A row that takes no click is drawn as such, not like its neighbours. */
QListView::item:disabled, QTreeView::item:disabled, QTableView::item:disabled {
    color: @disabled_txt;
}
QPushButton {
    background: @btn2_glass;
    color: @gold;
    border: 1px solid @gold_border;
    border-radius: 6px;
    padding: 4px 14px;
}
QPushButton:hover {
    background: @gold_mist;
    color: @gold_bright;
    border-color: @gold;
}
QPushButton:pressed {
    background: @gold_mist_press;
}
QPushButton:disabled {
    color: @disabled_txt;
    border-color: @line_soft;
}
/* The frameless dialogs' close glyph fills its 30-pixel square. */
QPushButton#gateClose {
    padding: 0;
}
QProgressBar {
    background: @bg_field;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 4px;
    text-align: center;
}
QProgressBar::chunk {
    background: @gold;
    border-radius: 3px;
}

/* ---- title bar ---- */
QFrame#titleBar {
    background: @bg_root_bot;
    border: none;
    border-bottom: 1px solid @line_soft;
}
QLabel#logo {
    color: @gold;
    font-size: @fs_body;
    font-weight: bold;
    letter-spacing: 1px;
    background: transparent;
}
QLabel#logoSub {
    color: @txt_aux;
    font-size: @fs_note;
    background: transparent;
}
QToolButton#btnMin, QToolButton#btnMax, QToolButton#btnClose {
    font-family: "lucide";
    font-size: 13px;
    color: @txt_sub;
    background: transparent;
    border: none;
    min-width: 40px;
    min-height: 30px;
}
QToolButton#btnMin:hover, QToolButton#btnMax:hover {
    color: @txt_main;
    background: rgba(255, 255, 255, 0.07);
}
QToolButton#btnClose:hover {
    color: #ffffff;
    background: @red;
}

/* ---- announcement bar ---- */
QFrame#annBar {
    background: @panel_glass;
    border: 1px solid @gold_border;
    border-radius: 6px;
}
QFrame#annBar QScrollArea, QFrame#annBar QScrollArea > QWidget#qt_scrollarea_viewport,
QFrame#annBar QScrollArea > QWidget#qt_scrollarea_viewport > QWidget {
    background: transparent;
    border: none;
}
QFrame#annBar QLabel {
    color: @txt_main;
    font-size: @fs_body;
    background: transparent;
}
QFrame#annBar QToolButton {
    background: @btn2_glass;
    color: @gold;
    border: 1px solid @gold_border;
    border-radius: 4px;
    padding: 1px 6px;
    font-size: @fs_note;
}
QFrame#annBar QToolButton:hover {
    background: @gold_mist;
    color: @gold_bright;
    border-color: @gold;
}

/* ---- hero ---- */
QLabel#heroTitle {
    color: @gold_bright;
    font-size: @fs_display;
    font-weight: bold;
    letter-spacing: 1px;
    background: transparent;
}
QLabel#heroSub {
    color: @txt_sub;
    font-size: @fs_note;
    background: transparent;
}
QLabel#version {
    color: @txt_aux;
    font-family: @font_mono;
    font-size: @fs_note;
    background: transparent;
}
QLabel#version[update="true"] {
    color: @gold_bright;
    font-weight: bold;
}
QFrame#hairline {
    border: none;
    min-height: 1px;
    max-height: 1px;
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0,
        stop: 0 transparent, stop: 0.5 @gold, stop: 1 transparent);
}

/* ---- panels ---- */
QFrame#panel {
    background: @panel_glass;
    border-top: 1px solid @line_lit;
    border-left: 1px solid @line_lit;
    border-bottom: 1px solid @line_dim;
    border-right: 1px solid @line_dim;
    border-radius: 8px;
}
QLabel#sectionTitle {
    color: @txt_main;
    font-size: @fs_body;
    font-weight: bold;
    background: transparent;
}
QLabel#keyBig {
    color: @gold_bright;
    font-size: @fs_title;
    font-weight: bold;
    background: transparent;
}
QLabel#hint {
    color: @txt_aux;
    font-size: @fs_note;
    background: transparent;
}

/* ---- key field ---- */
QLineEdit#keyEdit {
    background: @bg_field;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 6px;
    padding: 8px 12px;
    font-family: @font_ui;
    font-size: @fs_note;
    selection-background-color: @gold_press;
}
QLineEdit#keyEdit[filled="true"] {
    font-family: @font_mono;
    font-size: @fs_title;
    letter-spacing: 3px;
}
QLineEdit#keyEdit:hover {
    background: @field_hover;
    border-color: @line_hover;
}
QLineEdit#keyEdit:focus {
    border: 2px solid @gold_bright;
    padding: 7px 11px;
}

/* ---- tabs ---- */
QTabWidget#navTabs, QTabWidget#navTabs::pane {
    background: transparent;
    border: none;
}
QTabBar {
    background: transparent;
    qproperty-drawBase: 0;
}
QTabBar::tab {
    background: transparent;
    color: @txt_sub;
    font-size: @fs_body;
    font-weight: bold;
    padding: 10px 20px 9px 20px;
    margin-right: 6px;
    border: none;
    border-bottom: 3px solid transparent;
}
QTabBar::tab:hover {
    color: @txt_main;
    border-bottom: 3px solid @line;
}
QTabBar::tab:selected {
    color: @gold_bright;
    border-bottom: 3px solid @gold_accent;
}
QTabBar:focus {
    outline: none;
}
QTabBar::tab:selected:focus {
    color: @gold_bright;
    border-bottom: 3px solid @gold_bright;
}

/* ---- filters and lists ---- */
QLabel#filterLabel {
    color: @txt_sub;
    font-size: @fs_note;
    background: transparent;
}
QComboBox#gameFilter {
    background: @bg_field;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 6px;
    padding: 5px 10px;
    min-height: 22px;
    font-size: @fs_body;
}
QComboBox#gameFilter:hover {
    background: @field_hover;
    border-color: @line_hover;
}
QComboBox#gameFilter::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 24px;
    border: none;
}
QComboBox QAbstractItemView {
    background: @pop_bg;
    color: @txt_main;
    border: 1px solid @line_soft;
    padding: 4px;
    outline: none;
    selection-background-color: @pop_hover;
    selection-color: @gold_bright;
}
QComboBox QAbstractItemView::item {
    min-height: 28px;
    padding: 0 8px;
    border-radius: 4px;
}
QComboBox QAbstractItemView::item:hover {
    background: @pop_hover;
    color: @gold_bright;
}
QListWidget#sessionList {
    background: @bg_list;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 8px;
    padding: 4px;
    outline: none;
    font-size: @fs_body;
}
QListWidget#sessionList::item {
    border: none;
    border-left: 3px solid transparent;
    border-radius: 4px;
    padding: 8px 10px;
    margin: 1px 0;
}
QListWidget#sessionList::item:hover {
    background: @row_hover;
}
QListWidget#sessionList::item:selected {
    background: @gold_mist;
    color: @gold_bright;
    border-left: 3px solid @gold;
}
QListView::item:selected:focus {
    outline: none;
    border-left: 3px solid @gold;
}

/* ---- buttons ---- */
QPushButton#btnPrimary {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 @gold_top, stop: 1 @gold);
    color: #1c1508;
    border: 1px solid @gold_edge;
    border-radius: 6px;
    min-height: 44px;
    min-width: 88px;
    padding: 0 28px;
    font-size: @fs_body;
    font-weight: bold;
}
QPushButton#btnPrimary:hover {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 @gold_top, stop: 1 @gold_hover);
}
QPushButton#btnPrimary:pressed {
    background: @gold_press;
    border-color: @gold_edge;
}
QPushButton#btnPrimary:focus {
    border: 1px solid @gold_bright;
    outline: none;
}
QPushButton#btnPrimary:disabled {
    background: @disabled_bg;
    color: @disabled_txt;
    border-color: @disabled_bg;
}
QPushButton#btnSecondary {
    background: @btn2_glass;
    color: @gold;
    border: 1px solid @gold_border;
    border-radius: 6px;
    min-height: 44px;
    padding: 0 20px;
    font-size: @fs_body;
}
QPushButton#btnSecondary:hover {
    background: @gold_mist;
    color: @gold_bright;
    border-color: @gold;
}
QPushButton#btnSecondary:pressed {
    background: @gold_mist_press;
}
QPushButton#btnSecondary:focus {
    border-color: @gold_bright;
    outline: none;
}
QPushButton#btnSecondary:disabled {
    background: @btn2_glass;
    color: @disabled_txt;
    border-color: @line_soft;
}

/* ---- status ---- */
QLabel#netInfo {
    color: @green;
    font-size: @fs_body;
    font-weight: bold;
    background: transparent;
}
QLabel#netInfo[err="true"] {
    color: @red_text;
}
QWidget#statusRow {
    border: none;
    border-top: 1px solid rgba(255, 255, 255, 0.06);
}
QLabel#statusLabel, QLabel#statusSide, QLabel#lobbyStatusText {
    color: @txt_sub;
    font-size: @fs_note;
    background: transparent;
}
QLabel#statusLabel[err="true"], QLabel#statusSide[err="true"], QLabel#lobbyStatusText[err="true"] {
    color: @red_text;
    background: rgba(48, 12, 16, 0.85);
    border-radius: 4px;
    padding: 2px 8px;
}
QLabel#emptyHintText {
    color: @txt_aux;
    font-size: @fs_body;
    background: transparent;
}
QLabel#emptyHintIcon {
    color: @txt_aux;
    font-size: 46px;
    background: transparent;
}
QLabel#lobbyStatusIcon {
    color: @txt_aux;
    font-size: @fs_note;
    background: transparent;
}

/* ---- note dialog ---- */
QDialog#noteDialog {
    background: @bg_panel_bot;
}
QLabel#noteDialogLabel {
    color: @txt_sub;
    font-size: @fs_note;
    background: transparent;
}
QLineEdit#noteEdit {
    background: @bg_field;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 6px;
    padding: 8px 10px;
    font-size: @fs_body;
}
QLineEdit#noteEdit:hover {
    background: @field_hover;
    border-color: @line_hover;
}
QLineEdit#noteEdit:focus {
    border: 2px solid @gold_bright;
    padding: 7px 9px;
}
/* Beside a label in the same fixed width, the match setup's fields take the
   smaller size, so their hints are read whole. */
MatchSetupDialog QLineEdit#noteEdit {
    font-size: @fs_note;
}

/* ---- menus ---- */
QMenu {
    background: @pop_bg;
    color: @txt_main;
    border: 1px solid @line_soft;
    padding: 4px;
    font-size: @fs_body;
}
QMenu::item {
    font-family: @font_mono;
    background: transparent;
    padding: 6px 24px 6px 14px;
    border-radius: 4px;
}
QMenu::item:selected {
    background: @pop_hover;
    color: @txt_main;
}
QMenu::item:disabled {
    color: @disabled_txt;
}
QMenu::separator {
    height: 1px;
    background: @line_soft;
    margin: 4px 8px;
}

/* ---- login forms ---- */
QLineEdit#authEdit {
    background: @bg_field;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 6px;
    padding: 10px 12px;
    font-size: @fs_body;
    selection-background-color: @gold_press;
}
QLineEdit#authEdit:hover {
    background: @field_hover;
    border-color: @line_hover;
}
QLineEdit#authEdit:focus {
    border: 2px solid @gold_bright;
    padding: 9px 11px;
}
QPushButton#authLink {
    background: transparent;
    color: @txt_sub;
    border: none;
    padding: 0;
    font-size: @fs_note;
}
QPushButton#authLink:hover {
    color: @gold_bright;
}
QCheckBox#authCheck {
    color: @txt_sub;
    font-size: @fs_note;
    spacing: 8px;
    background: transparent;
}
QCheckBox#authCheck::indicator {
    width: 18px;
    height: 18px;
    border: 1px solid @line_soft;
    border-radius: 4px;
    background: @bg_field;
}
QCheckBox#authCheck::indicator:hover {
    border-color: @line_hover;
}
QCheckBox#authCheck::indicator:checked {
    background: @gold;
    border-color: @gold;
    image: url(:/assets/tex/check.png);
}
QCheckBox#authCheck::indicator:checked:hover {
    background: @gold_hover;
    border-color: @gold_hover;
}
QPushButton#avatarCell {
    background: @bg_field;
    border: 2px solid @line_soft;
    border-radius: 8px;
    padding: 2px;
}
QPushButton#avatarCell:hover {
    background: @row_hover;
    border-color: @line_hover;
}
QPushButton#avatarCell[sel="true"] {
    border-color: @gold_bright;
}
QFrame#authDivider {
    border: none;
    min-height: 1px;
    max-height: 1px;
    background: @line_soft;
}

/* ---- scroll bars and tips ---- */
QScrollBar:vertical {
    background: transparent;
    width: 10px;
    margin: 0;
    border: none;
}
QScrollBar::handle:vertical {
    background: @line;
    min-height: 32px;
    margin: 2px;
    border-radius: 3px;
}
QScrollBar::handle:vertical:hover {
    background: @line_hover;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
    border: none;
    background: none;
}
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: none;
}
/* ---- message and question boxes ---- */
QMessageBox {
    background: @bg_panel_bot;
}
QMessageBox QLabel {
    color: @txt_main;
    font-size: @fs_body;
    background: transparent;
}
QMessageBox QPushButton {
    background: @btn2_glass;
    color: @gold;
    border: 1px solid @gold_border;
    border-radius: 6px;
    min-width: 72px;
    min-height: 32px;
    padding: 0 16px;
    font-size: @fs_body;
}
QMessageBox QPushButton:hover {
    background: @gold_mist;
    border-color: @gold;
}
QMessageBox QPushButton:pressed {
    background: @gold_mist_press;
}
QMessageBox QPushButton:focus {
    border-color: @gold_bright;
}

QToolTip {
    background: @pop_bg;
    color: @txt_main;
    border: 1px solid @line;
    padding: 5px 8px;
}
)QSS";

} // namespace

namespace detail {

QString build(const QString& tmpl, std::span<const ThemeToken> tokens, BuildOptions options)
{
    std::vector<ThemeToken> sorted(tokens.begin(), tokens.end());
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const ThemeToken& a, const ThemeToken& b) { return a.name.size() > b.name.size(); });

    if (options.checks) {
        for (size_t i = 0; i < sorted.size(); ++i) {
            for (size_t j = i + 1; j < sorted.size(); ++j) {
                if (sorted[j].name.startsWith(sorted[i].name))
                    qWarning("Theme::qss token order violated: '%s' replaced before '%s'",
                        qUtf8Printable(QString(sorted[i].name)), qUtf8Printable(QString(sorted[j].name)));
            }
        }
    }

    QString fontUi;
    if (options.fontOverride && !g_uiFontFamilyOverride.isEmpty()) {
        for (const ThemeToken& token : sorted) {
            if (token.name == QLatin1StringView("@font_ui")) {
                fontUi = QStringLiteral("\"%1\",%2").arg(g_uiFontFamilyOverride, token.value);
                break;
            }
        }
    }

    // One pass, the longest name at each '@': the same sheet as replacing
    // the longer names first, without a pass over the whole sheet per name
    // (the base sheet is built before the login dialog's first frame).
    const QStringView source(tmpl);
    QString text;
    text.reserve(tmpl.size() + tmpl.size() / 2);
    qsizetype from = 0;
    for (qsizetype at = source.indexOf(u'@'); at >= 0; at = source.indexOf(u'@', from)) {
        text.append(source.mid(from, at - from));
        const QStringView rest = source.mid(at);
        const auto token = std::find_if(
            sorted.begin(), sorted.end(), [rest](const ThemeToken& t) { return rest.startsWith(t.name); });
        if (token == sorted.end()) {
            text.append(u'@');
            from = at + 1;
            continue;
        }
        if (!fontUi.isEmpty() && token->name == QLatin1StringView("@font_ui"))
            text.append(fontUi);
        else
            text.append(token->value);
        from = at + token->name.size();
    }
    text.append(source.mid(from));

    if (options.checks) {
        const QStringView broken = brokenFragment(text);
        if (!broken.isEmpty())
            qWarning("Theme::qss broken token fragment left in stylesheet: %s", qUtf8Printable(broken.toString()));
    }
    return text;
}

} // namespace detail

QString qss()
{
    return detail::build(QString::fromLatin1(kBaseTemplate), kTokens, { .fontOverride = true, .checks = true });
}

void applyLinkColours()
{
    const auto blue = std::find_if(std::begin(kTokens), std::end(kTokens),
        [](const ThemeToken& t) { return t.name == QLatin1StringView("@blue"); });
    const QColor link(QString(blue->value));
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
    QGuiApplication::setPalette(palette);
}

} // namespace Theme
