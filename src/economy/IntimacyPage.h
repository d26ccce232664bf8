// The people the user is closest to: intimacy built up by gifts, with a
// friendship level per hundred points.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class StatsUploader;

class IntimacyPage : public QWidget {
    Q_OBJECT

public:
    explicit IntimacyPage(const QString& hubBaseUrl, QWidget* parent = nullptr);

    void open(const QString& token);
    void refresh();
    void hint(const QString& text);

    QListWidget* list() const { return m_list; }
    QLabel* hintLabel() const { return m_hint; }

private:
    void buildUi();

    StatsUploader* m_uploader;
    QString m_token;
    QLabel* m_header = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_hint = nullptr;
    int m_generation = 0;
};
