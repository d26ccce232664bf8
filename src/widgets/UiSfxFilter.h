// Plays the click sound for clicks and key activations anywhere in the
// interface; installed once on the application object.
#pragma once

#include <QObject>

class UiSfxFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
