// A tab page whose content is not open yet: a centred title and one line
// saying so, never stand-in data.
#pragma once

#include <QWidget>

class EmptyStatePage : public QWidget {
    Q_OBJECT

public:
    EmptyStatePage(const QString& title, const QString& hint, QWidget* parent = nullptr);
};
