#include "CompliancePage.h"

#include "hub/AuthClient.h"
#include "widgets/ScreenFit.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const char kTermsHtml[] = R"html(<h2>Kestal俱乐部 · 用户协议</h2>
<p>欢迎使用Kestal俱乐部。注册账号即表示您已阅读并同意以下条款。</p>
<h3>一、服务说明</h3>
<p>本服务为朋友之间组队联机玩游戏提供工具，以及房间、好友、私聊、礼物等社区功能。游戏需由用户自行拥有，平台不分发任何游戏程序。</p>
<h3>二、账号</h3>
<p>账号名注册后不能修改；昵称每三个月可修改一次。请妥善保管账号和密码，因自行泄露造成的损失由用户自己承担。冒充他人或不雅的昵称，管理员可要求修改。</p>
<h3>三、行为规范</h3>
<p>禁止在聊天、昵称和签名中辱骂他人、发布违法内容、打广告或刷屏，禁止使用作弊工具。违规者将视情节给予警告、禁言或封号处理。</p>
<h3>四、虚拟财产</h3>
<p>钻石、金币、礼物和装扮都是本服务内的虚拟物品。<b>钻石通过充值获得，金币按游戏时长发放；虚拟物品不能提现或转卖；注销账号后剩余的钻石不予退还。</b></p>
<h3>五、服务变更与中断</h3>
<p>维护和升级会提前公告。因自然灾害、网络故障等不可抗力造成的服务中断，平台不承担责任。</p>
<h3>六、协议更新</h3>
<p>协议有重大变更时，会提前在平台内公告。</p>
<hr/>
<h2>Kestal俱乐部 · 隐私政策</h2>
<h3>我们收集什么</h3>
<p>· 账号名、昵称、头像、等级和战绩<br/>· 您自愿填写的性别、生日和签名<br/>· 好友列表、私聊消息和礼物记录<br/>· 登录 IP 地址和设备信息，仅用于账号安全</p>
<h3>我们用它做什么</h3>
<p>只用于提供服务本身（一起玩游戏、社交功能、战绩记录、礼物）和保障账号安全。我们不出售个人信息，也不发送推广消息。</p>
<h3>保存多久</h3>
<p>账号存在期间一直保存。注销后全部服务停止，公开展示的信息会匿名化（昵称变为“已注销玩家”），只保留交易记录和合规要求必须保存的内容。</p>
<h3>您的注销权利</h3>
<p>您可以在本页底部自行注销账号，无需联系任何人。注销不可恢复，好友、战绩、钻石和背包物品都会被清空。</p>
<h3>联系我们</h3>
<p>如有疑问，请联系给您安装软件的管理员。</p>
)html";

const QString kBrowserStyle = u"QTextBrowser { background: #faf6ee; color: #3a332a; border: 1px solid #d8cdb8; "
                              u"border-radius: 8px; padding: 10px; font-size: 15px; } h2 { color: #8a6d1f; } "
                              u"h3 { color: #6b5d3f; }"_s;

} // namespace

CompliancePage::CompliancePage(AuthClient* authClient, QWidget* parent)
    : QWidget(parent)
    , auth(authClient)
{
    setWindowTitle(u"用户协议与隐私"_s);
    screenfit::fitWhenShown(this, QSize(480, 600));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);

    const QString version = QCoreApplication::applicationVersion();
    auto* title = new QLabel(version.isEmpty() ? u"Kestal俱乐部"_s : u"Kestal俱乐部 · 版本 %1"_s.arg(version), this);
    title->setObjectName(u"socialTitle"_s);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    auto* browser = new QTextBrowser(this);
    browser->setObjectName(u"termsBrowser"_s);
    browser->setStyleSheet(kBrowserStyle);
    browser->setHtml(QString::fromUtf8(kTermsHtml));
    layout->addWidget(browser, 1);

    auto* button = new QPushButton(u"注销账号（不可恢复）"_s, this);
    button->setObjectName(u"btnSecondary"_s);
    button->setMinimumHeight(36);
    connect(button, &QPushButton::clicked, this, &CompliancePage::doDelete);
    layout->addWidget(button);
}

void CompliancePage::open(const QString& newToken, const QString& newNickname)
{
    token = newToken;
    nickname = newNickname;
    show();
    raise();
    activateWindow();
}

void CompliancePage::doDelete()
{
    if (QMessageBox::warning(this, u"注销账号"_s,
            u"注销后这个账号再也找不回来：好友、战绩、钻石和背包里的东西都会清空。\n确定要注销吗？"_s,
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // The prompt is rich text so that the escaped nickname shows as typed,
    // whatever characters it holds.
    QInputDialog input(this);
    input.setWindowTitle(u"注销确认"_s);
    input.setLabelText(u"请输入昵称「%1」确认注销"_s.arg(nickname.toHtmlEscaped()));
    input.setTextEchoMode(QLineEdit::Normal);
    input.setTextValue(QString());
    if (auto* prompt = input.findChild<QLabel*>())
        prompt->setTextFormat(Qt::RichText);
    if (input.exec() != QDialog::Accepted || input.textValue().trimmed() != nickname)
        return;
    const int sent = ++generation;
    QPointer<CompliancePage> self(this);
    auth->deleteAccount(token, nickname, [self, sent](bool ok, int, const QString& message) {
        if (!self || self->generation != sent)
            return;
        if (ok) {
            emit self->accountDeleted();
            return;
        }
        // The server's own words: shown as text, never as markup.
        QMessageBox box(QMessageBox::Warning, u"注销失败"_s, message, QMessageBox::Ok, self);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}
