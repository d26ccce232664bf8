// Gift-code redemption: a code of up to 10 characters for crystals.
#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class WalletClient;

class RedeemDialog : public QDialog {
    Q_OBJECT

public:
    explicit RedeemDialog(WalletClient* wallet, QWidget* parent = nullptr);

    QLineEdit* codeField() const { return m_code; }
    QLabel* statusLabel() const { return m_status; }
    QPushButton* redeemButton() const { return m_button; }

signals:
    void redeemed(int granted);

private:
    void submit();
    // Plain unless the text is the dialog's own markup: refusals are the
    // hub's words.
    void showStatus(const QString& text, Qt::TextFormat format = Qt::PlainText);

    QPointer<WalletClient> m_wallet;
    QLineEdit* m_code = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_button = nullptr;
    bool m_pending = false;
};
