#include "ThemeRoom.h"

#include "Theme.h"

namespace ThemeRoom {

namespace {

constexpr char kRoomTemplate[] = R"QSS(
/* ---- room and direct-message headers ---- */
QFrame#roomHeader, QFrame#dmHeader {
    background: @panel_glass;
    border: none;
    border-bottom: 1px solid @line_soft;
}

/* ---- members ---- */
QListWidget#memberList {
    background: transparent;
    color: @txt_main;
    border: none;
    outline: none;
    font-size: @fs_body;
}
QListWidget#memberList::item {
    padding: 6px 8px;
    border-radius: 6px;
}
QListWidget#memberList::item:hover {
    background: @row_hover;
}
QDialog#memberCard {
    background: @bg_panel_bot;
    border: 1px solid @line_soft;
    border-radius: 10px;
}
QLabel#memberCardName {
    color: @txt_main;
    font-size: @fs_title;
    font-weight: bold;
    background: transparent;
}

/* ---- gifts ---- */
QLabel#giftBalance {
    color: @gold_bright;
    font-size: @fs_body;
    font-weight: bold;
    background: transparent;
}
QLabel#giftHint {
    color: @txt_sub;
    font-size: @fs_note;
    background: transparent;
}
QListWidget#giftGrid {
    background: transparent;
    color: @txt_main;
    border: none;
    outline: none;
    font-size: @fs_note;
}
QListWidget#giftGrid::item {
    background: @btn2_glass;
    border: 1px solid @line_soft;
    border-radius: 8px;
    margin: 0;
    padding: 0 1px;
}
QListWidget#giftGrid::item:hover {
    background: @row_hover;
    border-color: @line_hover;
}
QListWidget#giftGrid::item:selected {
    background: @gold_mist;
    color: @gold_bright;
    border-color: @gold_bright;
}
QPushButton#giftChip {
    background: @btn2_glass;
    color: @txt_sub;
    border: 1px solid @line_soft;
    border-radius: 13px;
    min-height: 26px;
    padding: 0 12px;
    font-size: @fs_note;
}
QPushButton#giftChip:hover {
    color: @txt_main;
    border-color: @line_hover;
}
QPushButton#giftChip:checked {
    background: @gold_mist;
    color: @gold_bright;
    border-color: @gold;
}

/* ---- voice controls ---- */
QPushButton#micBtn {
    background: @btn2_glass;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 8px;
    min-height: 40px;
    padding: 0 16px;
    font-size: @fs_body;
}
QPushButton#micBtn:hover {
    background: @gold_mist;
    border-color: @line_hover;
}
QPushButton#micBtn:pressed {
    background: @gold_mist_press;
}
QPushButton#micBtn:disabled {
    background: transparent;
    color: @txt_sub;
    border-color: @line_soft;
}
QLabel#roomNoChip {
    background: @gold_mist;
    color: @gold;
    border: 2px solid @gold;
    border-radius: 12px;
    padding: 2px 10px;
    font-size: @fs_note;
    font-weight: bold;
}
QLabel#roomNoChip:hover {
    background: @gold_mist_press;
    color: @gold_bright;
    border-color: @gold_bright;
}
/* The room header is one fixed frame of two rows: its buttons keep to the
   lower row's height, however tall they stand elsewhere. */
QFrame#roomHeader QPushButton {
    min-height: 32px;
    padding: 0 14px;
}
/* The voice toggles carry their state in words, so the round ends hug a
   label rather than an icon. */
QPushButton#btnVoice {
    background: @btn2_glass;
    color: @txt_main;
    border: 1px solid @line_soft;
    border-radius: 17px;
    min-width: 40px;
    font-size: @fs_body;
}
QPushButton#btnVoice:hover {
    background: @gold_mist;
    border-color: @line_hover;
}
/* The thicker border takes its pixel from the padding, so switching does
   not move the row. */
QPushButton#btnVoice:checked {
    background: @gold_mist_press;
    color: @gold_bright;
    border: 2px solid @gold_bright;
    min-height: 30px;
    padding: 0 13px;
}
/* Off for good (no voice engine): dimmed like every other disabled button. */
QPushButton#btnVoice:disabled {
    background: transparent;
    color: @disabled_txt;
    border-color: @line_soft;
}
QLabel#logoSub[notice="true"] {
    color: @gold_bright;
    font-weight: bold;
}
QFrame#voiceSep {
    background: @line_soft;
    border: none;
}

/* ---- chat ---- */
ChatView QListView {
    background: transparent;
    border: 1px solid @line_soft;
    border-radius: 6px;
}
QToolButton#chatPlus {
    background: transparent;
    color: @txt_sub;
    border: 1px solid @line_soft;
    border-radius: 6px;
    padding: 2px 6px;
    font-size: @fs_title;
}
QToolButton#chatPlus:hover {
    background: @row_hover;
    color: @gold_bright;
    border-color: @line_hover;
}
)QSS";

} // namespace

QString qss()
{
    return Theme::detail::build(QString::fromLatin1(kRoomTemplate), Theme::kTokens, {});
}

} // namespace ThemeRoom
