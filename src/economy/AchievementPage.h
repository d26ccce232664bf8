// The achievements window. Not built yet: the main window only holds and closes it.
#pragma once

#include <QString>
#include <QWidget>

class AchievementPage : public QWidget {
    Q_OBJECT

public:
    explicit AchievementPage(const QString& baseUrl, QWidget* parent = nullptr);

private:
    QString m_baseUrl;
};
