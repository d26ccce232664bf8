#include "EconomyLook.h"

#include "hub/HubRequest.h"

#include <QCache>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace economy {

QString firstGlyph(const QString& name)
{
    if (name.size() >= 2 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate())
        return name.left(2);
    return name.left(1);
}

QString escapeLt(const QString& text)
{
    QString out = text;
    return out.replace(u'<', u"&lt;"_s);
}

QPixmap glyphTile(
    int side, int radius, int pointSize, const QColor& fill, const QString& name, qreal dpr, bool tileWhenEmpty)
{
    const int physical = int(std::lround(side * dpr));
    QPixmap pixmap(physical, physical);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    if (name.isEmpty() && !tileWhenEmpty)
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF tile(1, 1, side - 2, side - 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, radius, radius);
    if (!name.isEmpty()) {
        QFont font = painter.font();
        font.setPointSize(pointSize);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(QColor(244, 207, 122));
        painter.drawText(tile, Qt::AlignCenter, firstGlyph(name));
    }
    return pixmap;
}

QIcon glyphIcon(
    int side, int radius, int pointSize, const QColor& fill, const QString& name, qreal dpr, bool tileWhenEmpty)
{
    // Bounded: names may start with any of thousands of characters.
    static QCache<QString, QIcon> icons(512);
    const QString glyph = firstGlyph(name);
    const QString key = u"%1/%2/%3/%4/%5/%6/"_s.arg(side)
                            .arg(radius)
                            .arg(pointSize)
                            .arg(fill.rgba())
                            .arg(dpr)
                            .arg(tileWhenEmpty ? 1 : 0)
        + glyph;
    if (const QIcon* icon = icons.object(key))
        return *icon;
    auto* icon = new QIcon(glyphTile(side, radius, pointSize, fill, glyph, dpr, tileWhenEmpty));
    const QIcon copy = *icon;
    icons.insert(key, icon);
    return copy;
}

QList<std::pair<int, QString>> receivedGifts(
    const QHash<QString, int>& perGift, const QHash<int, QString>& names, bool keyTextInName)
{
    QList<std::pair<int, QString>> rows;
    for (auto it = perGift.cbegin(); it != perGift.cend(); ++it) {
        bool ok = false;
        int id = it.key().toInt(&ok, 10);
        if (!ok)
            id = 0;
        QString name = names.value(id);
        if (!names.contains(id))
            name = u"礼物%1"_s.arg(keyTextInName ? it.key() : QString::number(id));
        rows.append({ it.value(), name });
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return rows;
}

int intOf(const QJsonObject& o, const char* key)
{
    return hubreq::intOf(o.value(QLatin1String(key)));
}

QString balanceError(bool ok, const WalletInfo& info, const QString& message)
{
    if (!ok)
        return message.isNull() ? u""_s : message;
    if (info.gems < 0 || info.coins < 0)
        return u"余额数据不对（%1 / %2）"_s.arg(info.gems).arg(info.coins);
    return QString();
}

QLabel* addHintLine(QWidget* page, QVBoxLayout* layout)
{
    auto* hint = new QLabel(page);
    hint->setObjectName(u"giftHint"_s);
    hint->setWordWrap(true);
    // Hints carry the hub's own refusal texts, shown as the hub wrote them.
    hint->setTextFormat(Qt::PlainText);
    layout->addWidget(hint);
    return hint;
}

void setErrorLine(QLabel* line, const QString& text)
{
    line->setText(text);
    const bool err = !text.isEmpty();
    if (line->property("err").toBool() == err)
        return;
    line->setProperty("err", err);
    line->style()->unpolish(line);
    line->style()->polish(line);
}

QWidget* tabPage(QWidget* parent, int spacing, QVBoxLayout** layout)
{
    auto* page = new QWidget(parent);
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 6, 0, 0);
    if (spacing >= 0)
        l->setSpacing(spacing);
    *layout = l;
    return page;
}

void bringToFront(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace economy
