// One of the twelve seats of a voice room: the member's picture or initial,
// name, mute state, host badge and the speaking pulse.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>

class SeatCell : public QWidget {
public:
    explicit SeatCell(QWidget* parent = nullptr);
    ~SeatCell() override;

    std::function<void(int index)> onClick;
    int index = 0;
    bool occupied = false;
    bool isSelf = false;
    bool isHost = false;
    bool speaking = false;
    double pulse = 0.0;
    QString nickname;
    QString account;
    QString charName;
    bool hasCustomAvatar = false;
    bool muted = false;
    QPixmap avatar;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
