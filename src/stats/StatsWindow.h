// The match statistics window. Not built yet: the main window only holds and
// closes it.
#pragma once

#include <QDialog>
#include <QString>

class StatsWindow : public QDialog {
    Q_OBJECT

public:
    StatsWindow(const QString& baseUrl, const QString& token, const QString& nickname, QWidget* parent = nullptr);

private:
    QString m_baseUrl;
    QString m_token;
    QString m_nickname;
};
