// One room of the voice page's list: name, host, online count, lock badge.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class RoomCard : public QWidget {
public:
    explicit RoomCard(QWidget* parent = nullptr);
    ~RoomCard() override;

    std::function<void(const QString& roomId)> onClick;
    QString roomId;
    QString name;
    QString hostNickname;
    qint32 online = 0;
    bool locked = false;
    bool hovered = false;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
