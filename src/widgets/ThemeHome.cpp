#include "ThemeHome.h"

#include "Theme.h"

namespace ThemeHome {

namespace {

// The display and list families are the two fonts that start-up registers for
// this sheet; the rest of each list is the fallback chain of the body font.
constexpr char kHomeTemplate[] = R"QSS(
/* ---- asset bar ---- */
QFrame#assetBar {
    background: @panel_glass;
    border: 1px solid @gold_border;
    border-radius: 8px;
}
QLabel#assetNick {
    color: @txt_main;
    font-size: @fs_body;
    font-weight: bold;
    background: transparent;
}
QLabel#assetTier {
    background: @gold_mist;
    color: @gold_bright;
    border: 1px solid @gold_border;
    border-radius: 9px;
    padding: 1px 8px;
    font-size: @fs_note;
}
QLabel#assetArrow {
    color: @txt_aux;
    font-size: @fs_note;
    background: transparent;
}
QLabel#assetChip {
    background: @row_hover;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 10px;
    padding: 2px 10px;
    font-size: @fs_note;
}
QPushButton#assetBtn {
    background: transparent;
    color: @gold;
    border: 1px solid @gold_border;
    border-radius: 6px;
    padding: 4px 12px;
    font-size: @fs_note;
}
QPushButton#assetBtn:hover {
    background: @gold_mist;
    color: @gold_bright;
    border-color: @gold;
}
QPushButton#homeTag {
    background: transparent;
    color: @txt_sub;
    border: 1px solid @line_soft;
    border-radius: 14px;
    padding: 4px 14px;
    font-size: @fs_note;
}
QPushButton#homeTag:hover {
    color: @txt_main;
    border-color: @line_hover;
}
QPushButton#homeTag:checked {
    background: @gold_mist;
    color: @gold_bright;
    border-color: @gold;
}

/* ---- shells ---- */
QLabel#shellTitle {
    color: @txt_main;
    font-size: @fs_title;
    font-weight: bold;
    background: transparent;
}
QLabel#shellDesc {
    color: @txt_sub;
    font-size: @fs_note;
    background: transparent;
}
QLabel#heroStatus {
    color: @txt_sub;
    font-family: @font_ui;
    font-size: @fs_body;
    background: transparent;
}

/* ---- social list ---- */
QLabel#socialTitle {
    color: @txt_main;
    font-size: @fs_body;
    font-weight: bold;
    background: transparent;
}
QLabel#socialCount {
    color: @txt_aux;
    font-size: @fs_note;
    background: transparent;
}
QScrollArea#socialScroll, QScrollArea#socialScroll > QWidget#qt_scrollarea_viewport, QWidget#socialListHolder {
    background: transparent;
    border: none;
}
QFrame#friendRow {
    background: transparent;
    border: none;
    border-radius: 6px;
}
QFrame#friendRow:hover {
    background: @row_hover;
}
QLabel#friendName {
    color: @txt_main;
    font-size: @fs_body;
    background: transparent;
}
QLabel#friendSub, QLabel#friendOffline {
    color: @txt_aux;
    font-size: @fs_note;
    background: transparent;
}
QLabel#friendOnline {
    color: @green;
    font-size: @fs_note;
    background: transparent;
}
QLabel#friendInGame {
    color: @gold_bright;
    font-size: @fs_note;
    background: transparent;
}

/* ---- mall and bag ---- */
QFrame#mallTopBar {
    background: @panel_glass;
    border: none;
    border-bottom: 1px solid @line_soft;
}
QLabel#mallBalance {
    color: @gold_bright;
    font-size: @fs_body;
    font-weight: bold;
    background: transparent;
}
QListWidget#mallGrid, QListWidget#bagList {
    background: transparent;
    color: @txt_main;
    border: none;
    outline: none;
    font-size: @fs_body;
}
QListWidget#mallGrid::item, QListWidget#bagList::item {
    background: @panel_glass;
    border: 1px solid @line_soft;
    border-radius: 8px;
    margin: 5px;
    padding: 8px;
}
QListWidget#mallGrid::item:hover, QListWidget#bagList::item:hover {
    background: @row_hover;
    border-color: @line_hover;
}
QListWidget#mallGrid::item:selected, QListWidget#bagList::item:selected {
    background: @gold_mist;
    color: @gold_bright;
    border-color: @gold;
}
/* A tile's name and price stand on their own lines under the icon: a
   smaller text and a thin padding leave room for a name that wraps. */
QListWidget#mallGrid {
    font-size: @fs_note;
}
QListWidget#mallGrid::item {
    margin: 2px;
    padding: 2px;
}
QLabel#shopItemName {
    color: @txt_main;
    font-size: @fs_body;
    font-weight: bold;
    background: transparent;
}
QLabel#shopItemDesc {
    color: @txt_sub;
    font-family: @font_ui;
    font-size: @fs_note;
    background: transparent;
}
QLabel#shopItemPrice {
    color: @gold_bright;
    font-size: @fs_body;
    font-weight: bold;
    background: transparent;
}

/* ---- rankings ---- */
/* Its cards and title are drawn for the launcher's dark panels. */
RankPage {
    background: @bg_panel_bot;
}
QFrame#podiumRow {
    background: transparent;
    border: none;
}
QLabel#rankCard1, QLabel#rankCard2, QLabel#rankCard3 {
    color: @txt_main;
    font-size: @fs_body;
    border-radius: 10px;
    padding: 10px;
}
QLabel#rankCard1 {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
        stop: 0 rgba(217, 169, 74, 0.30), stop: 1 rgba(217, 169, 74, 0.06));
    border: 1px solid @gold;
    color: @gold_bright;
}
QLabel#rankCard2 {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
        stop: 0 rgba(196, 204, 220, 0.24), stop: 1 rgba(196, 204, 220, 0.04));
    border: 1px solid #aab3c5;
}
QLabel#rankCard3 {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
        stop: 0 rgba(196, 122, 60, 0.26), stop: 1 rgba(196, 122, 60, 0.05));
    border: 1px solid #b77a45;
}

/* ---- profile dialog ---- */
ProfileDialog QPushButton#btnSecondary {
    padding-left: 10px;
    padding-right: 10px;
}

/* ---- fixed families ---- */
QLabel#heroTitle {
    font-family: "PangMenZhengDaoBiaoTi","Vantor WenKai","Microsoft YaHei",sans-serif;
}
QListWidget#sessionList, QListWidget#giftGrid, QListWidget#mallGrid, QListWidget#bagList,
QPushButton, QTabBar::tab {
    font-family: "HarmonyOS Sans SC","HarmonyOS Sans","Vantor WenKai","Microsoft YaHei",sans-serif;
}
QLabel#shopItemName {
    font-family: "HarmonyOS Sans SC","HarmonyOS Sans","Vantor WenKai","Microsoft YaHei",sans-serif;
}
QLabel#assetArrow, QLabel#shopItemPrice {
    font-family: "HarmonyOS Sans SC","Vantor WenKai",sans-serif;
}
)QSS";

} // namespace

QString qss()
{
    return Theme::detail::build(QString::fromLatin1(kHomeTemplate), Theme::kTokens, { .fontOverride = true });
}

} // namespace ThemeHome
