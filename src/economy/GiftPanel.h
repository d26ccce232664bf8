// The gift window. Not built yet: it keeps the hub token it is given.
#pragma once

#include <QString>
#include <QWidget>

class GiftPanel : public QWidget {
    Q_OBJECT

public:
    explicit GiftPanel(const QString& baseUrl, QWidget* parent = nullptr);

    void setBearerToken(const QString& token);
    QString bearerToken() const { return m_token; }

signals:
    void giftSent();

private:
    QString m_baseUrl;
    QString m_token;
};
