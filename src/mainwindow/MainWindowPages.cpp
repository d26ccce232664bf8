// MainWindow: the hub token's way to the page windows, and the wallet.
#include "MainWindow.h"

#include "economy/GiftPanel.h"
#include "economy/GiftWallPage.h"

using namespace Qt::StringLiterals;

void MainWindow::broadcastShopTokens(const QString& token)
{
    // The wallet and shop clients, the mall, the backpack and the friends
    // panel arrive with the hub's economy pages; the pages held so far get
    // the token here.
    if (giftPanel)
        giftPanel->setBearerToken(token);
    if (giftWallPage)
        giftWallPage->setBearerToken(token);
}

void MainWindow::refreshWallet()
{
    // No wallet client exists yet, so there is no balance to ask for.
}

void MainWindow::closeGiftPanel()
{
    if (giftPanel && giftPanel->isVisible())
        giftPanel->close();
}
