// A one-line label that shows as much of its full text as fits, ending in an
// ellipsis, and the whole text as its tool tip.
#pragma once

#include <QLabel>

class ShopElidedLabel : public QLabel {
public:
    explicit ShopElidedLabel(QWidget* parent = nullptr);

    // Sets the full text (white space simplified), its tool tip (the text
    // itself unless `tip` is given), and the elided text for the width the
    // label has now.
    void setFullText(const QString& text, const QString& tip = QString());
    QString fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_fullText;
};
