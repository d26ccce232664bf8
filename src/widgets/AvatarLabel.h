// The round avatar: a built-in one (colour and glyph, with a gold ring for a
// tier above 0) or a custom picture clipped to a circle, optionally framed.
#pragma once

#include <QLabel>
#include <QPixmap>

class AvatarLabel : public QLabel {
    Q_OBJECT
public:
    explicit AvatarLabel(int size, QWidget* parent = nullptr);

    void setAvatar(int id);
    void setTier(int tier);
    // A null picture returns the label to its built-in avatar.
    void setCustomPixmap(const QPixmap& picture);
    void setFramed(bool framed);
    // The game's race portrait, framed; a race or gender without a portrait
    // leaves the label as it is.
    void setRaceGender(int race, int gender);

    int avatarId() const { return m_avatarId; }
    int tier() const { return m_tier; }
    const QPixmap& customPixmap() const { return m_customPixmap; }
    bool isFramed() const { return m_framed; }

    // Lists draw built-in avatars with these, without a widget.
    static void paintAvatar(QPainter* painter, int avatarId, int tier, const QRectF& rect, double size);
    static QPixmap renderPixmap(int avatarId, int size, double devicePixelRatio);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    int m_avatarId = 0;
    int m_tier = 0;
    QPixmap m_customPixmap;
    bool m_framed = false;
};
