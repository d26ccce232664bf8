// Pieces the economy pages share: the painted glyph tiles of gifts and items,
// the currency icons, the received-gift counts named from a catalog, the
// whole numbers of hub replies, and the hint line, tab pages and bringing up
// of their windows.
#pragma once

#include "hub/WalletClient.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

#include <utility>

class QJsonObject;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace economy {

// Rich-text icons of the two currencies, 18 by 18.
inline const QString kCrystalImg = QStringLiteral("<img src=\":/assets/tex/crystal.png\" width=18 height=18/>");
inline const QString kDiamondImg = QStringLiteral("<img src=\":/assets/tex/diamond.png\" width=18 height=18/>");

// The first character of a name, a surrogate pair kept whole.
QString firstGlyph(const QString& name);

// "<" written as "&lt;" so a tooltip never reads a name or text as markup.
QString escapeLt(const QString& text);

// A transparent square of `side` logical pixels at `dpr`; with a rounded tile
// of side - 2 at (1, 1) in `fill` and the name's first glyph centred in gold.
// With an empty name the tile is painted only when `tileWhenEmpty`.
QPixmap glyphTile(
    int side, int radius, int pointSize, const QColor& fill, const QString& name, qreal dpr, bool tileWhenEmpty);

// glyphTile as an icon, drawn once for each look and glyph: a list of
// thousands of goods shares a few dozen pictures instead of holding one each.
QIcon glyphIcon(
    int side, int radius, int pointSize, const QColor& fill, const QString& name, qreal dpr, bool tileWhenEmpty);

// (count, name) for every received gift, most received first. A key that is
// no decimal int reads as id 0; an id the catalog lacks is named "礼物%1"
// with `keyTextInName` ? the key as sent : the id read from it.
QList<std::pair<int, QString>> receivedGifts(
    const QHash<QString, int>& perGift, const QHash<int, QString>& names, bool keyTextInName);

// A member of a hub reply as hubreq::intOf reads it: 0 unless a whole
// number that fits an int.
int intOf(const QJsonObject& o, const char* key);

// Null when a balance reply can be shown; otherwise why not: the client's
// message of a failed reply, or a text for a balance below 0.
QString balanceError(bool ok, const WalletInfo& info, const QString& message);

// The word-wrapped hint line ("giftHint") of a page, added to its layout.
QLabel* addHintLine(QWidget* page, QVBoxLayout* layout);

// A tab's page with its column (top margin 6) in `layout`; a spacing below 0
// keeps the style's.
QWidget* tabPage(QWidget* parent, int spacing, QVBoxLayout** layout);

// Shows `text` in an error line; an empty line takes no error look, so no
// empty red bar stands in the window before anything went wrong.
void setErrorLine(QLabel* line, const QString& text);

// Shows the window in front and gives it the focus.
void bringToFront(QWidget* window);

} // namespace economy
