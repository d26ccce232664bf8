// A frame that runs a callback when it is pressed with the left button: one
// row of the announcement list.
#pragma once

#include <QFrame>

#include <functional>

class ClickableFrame : public QFrame {
    // For the class selector of the list's style sheet.
    Q_OBJECT

public:
    using QFrame::QFrame;

    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
