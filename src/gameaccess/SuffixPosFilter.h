// Keeps the "@<mail domain>" label inside the right end of a mail number field.
#pragma once

#include <QObject>

class QLabel;
class QLineEdit;

class SuffixPosFilter : public QObject {
    Q_OBJECT

public:
    SuffixPosFilter(QLineEdit* field, QLabel* label);

    // Adds the "@" + `domain` label to `field` with its filter, its text margin
    // and its first placement.
    static void attach(QLineEdit* field, const QString& domain);

    // Where the label goes inside the field.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_field;
    QLabel* m_label;
};
