#pragma once

#include <QWidget>

class QTimer;

// The 16 x 16 gold busy arc beside status texts; hidden unless running.
class SpinnerLabel : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerLabel(QWidget* parent = nullptr);

    void start();
    void stop();

    // Start angle of the arc in degrees, 0 ... 330.
    int angle() const { return m_angle; }
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer = nullptr;
    int m_angle = 0;
};
