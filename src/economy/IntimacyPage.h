// The intimacy window. Not built yet: the main window only holds and closes it.
#pragma once

#include <QString>
#include <QWidget>

class IntimacyPage : public QWidget {
    Q_OBJECT

public:
    explicit IntimacyPage(const QString& baseUrl, QWidget* parent = nullptr);

private:
    QString m_baseUrl;
};
