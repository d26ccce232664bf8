// The rankings window. Not built yet: the main window only holds and closes it.
#pragma once

#include <QString>
#include <QWidget>

class RankPage : public QWidget {
    Q_OBJECT

public:
    explicit RankPage(const QString& baseUrl, QWidget* parent = nullptr);

signals:
    void statsRequested();

private:
    QString m_baseUrl;
};
