#include "community/StuckRescueDialog.h"

#include "base/AppConfig.h"
#include "base/BoundedReply.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "gameaccess/KestalHttp.h"
#include "gameaccess/TlsConfig.h"
#include "widgets/SoundFx.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString kTitle = u"角色解卡"_s;
const QString kGoRescue = u"发起求助"_s;
const QString kGoVerify = u"验证身份"_s;
const QString kNoConnection = u"连接服务器失败，请检查网络后重试"_s;

// The saved game password: "dp1:" is protected for this Windows user, "b1:"
// is the form older versions stored; anything else counts as none.
QString stuckDpUnprotect(const QString& stored)
{
    if (stored.startsWith(u"dp1:"_s))
        return AppConfig::unprotectStored(stored);
    if (stored.startsWith(u"b1:"_s))
        return QString::fromUtf8(QByteArray::fromBase64(stored.mid(3).toLatin1()));
    return {};
}

struct Saved {
    QString account;
    QString password;
};

Saved readSaved()
{
    QSettings settings = AppConfig::userSettings();
    return { settings.value(u"gate_account"_s).toString().trimmed(),
        stuckDpUnprotect(settings.value(u"gate_pass"_s).toString()) };
}

qint64 cooldownMinutesLeft()
{
    return (StuckRescueDialog::s_cooldownUntil - Clock::nowSecs() + 59) / 60;
}

bool cooling()
{
    return StuckRescueDialog::s_cooldownUntil > Clock::nowSecs();
}

quint64 guidOf(const QJsonValue& v)
{
    if (!v.isDouble())
        return 0;
    const double d = std::trunc(v.toDouble());
    if (!(d > 0))
        return 0;
    if (d >= 18446744073709551615.0)
        return ~quint64(0);
    return quint64(d);
}

void infoBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Information, kTitle, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

StuckRescueDialog::StuckRescueDialog(QWidget* parent)
    : QDialog(parent)
{
    m_network = new QNetworkAccessManager(this);
    setWindowTitle(kTitle);
    setFixedSize(460, 330);
    // The launcher's dark look: the shared rules by object name, and the
    // dialog's own surface, labels and list here.
    setObjectName(u"rescueDialog"_s);
    setStyleSheet(uR"(QDialog#rescueDialog { background:#161a20; }
QLabel { color:#d8d2c0; background:transparent; }
QListWidget { background:#1b2027; color:#d8d2c0; border:1px solid #2a3138; border-radius:5px; font-size:14px; }
QListWidget:disabled { color:#7d8590; }
QListWidget::item { padding:4px 8px; }
QListWidget::item:selected { background:#2c3542; color:#e8c46a; })"_s);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    m_hint = new QLabel(
        u"卡在奇怪地形动不了？选择当前在线的角色，将他传送到\n最近的同阵营旅店（冷却约30分钟，战斗/副本/死亡状态无法救援）。"_s,
        this);
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);

    m_manualRow = new QWidget(this);
    auto* manual = new QVBoxLayout(m_manualRow);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->setSpacing(6);
    m_account = new QLineEdit(m_manualRow);
    m_account->setObjectName(u"authEdit"_s);
    m_account->setPlaceholderText(u"游戏账号"_s);
    m_password = new QLineEdit(m_manualRow);
    m_password->setObjectName(u"authEdit"_s);
    m_password->setPlaceholderText(u"游戏密码"_s);
    m_password->setEchoMode(QLineEdit::Password);
    manual->addWidget(m_account);
    manual->addWidget(m_password);
    m_manualRow->hide();
    layout->addWidget(m_manualRow);

    m_list = new QListWidget(this);
    m_list->setEnabled(false);
    layout->addWidget(m_list);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_goBtn = new QPushButton(kGoRescue, this);
    m_goBtn->setEnabled(false);
    m_goBtn->setMinimumWidth(110);
    m_goBtn->setObjectName(u"btnPrimary"_s);
    m_goBtn->setCursor(Qt::PointingHandCursor);
    auto* close = new QPushButton(u"关闭"_s, this);
    close->setObjectName(u"btnSecondary"_s);
    close->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_goBtn);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    m_statusTimer = new QTimer(this);
    m_statusTimer->setSingleShot(true);
    connect(m_statusTimer, &QTimer::timeout, this, &StuckRescueDialog::pollStatus);
    connect(m_goBtn, &QPushButton::clicked, this, &StuckRescueDialog::onGoClicked);

    ensureToken();
}

StuckRescueDialog::~StuckRescueDialog() = default;

void StuckRescueDialog::setStatus(const QString& text)
{
    m_status->setText(text);
}

void StuckRescueDialog::http(
    bool post, const QString& path, const QByteArray& body, quint64 charGuid, Callback callback)
{
    QNetworkRequest request(QUrl(Deployment::current().gameSiteBaseUrl() + path));
    request.setSslConfiguration(TlsConfig::forClients());
    request.setTransferTimeout(kTransferTimeoutMs);
    if (post)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!m_token.isEmpty())
        request.setRawHeader("X-App-Token", m_token.toUtf8());
    if (charGuid != 0)
        request.setRawHeader("X-Char-Guid", QByteArray::number(charGuid));
    QNetworkReply* reply = KestalHttp::bounded(post ? m_network->post(request, body) : m_network->get(request));
    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        reply->deleteLater();
        const QByteArray answer = boundedreply::bodyOf(reply);
        // A reply cut off for its size or its time is no answer at all.
        if (boundedreply::wasCut(reply)) {
            callback(
                false, boundedreply::cutOf(reply) == boundedreply::Cut::Size ? KestalHttp::kTooLargeStatus : 0, {});
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status < 400;
        callback(ok, status, answer);
    });
}

QString StuckRescueDialog::errText(int status, const QByteArray& body)
{
    if (status == KestalHttp::kTooLargeStatus)
        return u"服务器返回的数据过大，无法加载"_s;
    const QString error = QJsonDocument::fromJson(body).object().value(u"error"_s).toString().trimmed();
    return error.isEmpty() ? u"请求失败(%1)，请稍后重试"_s.arg(status) : error;
}

QString StuckRescueDialog::reasonText(const QString& reason)
{
    static const QHash<QString, QString> texts {
        { u"offline"_s, u"角色不在线或刚下线，请重新进游戏后再试"_s },
        { u"dead"_s, u"角色已死亡，请先复活后再试"_s },
        { u"combat"_s, u"角色正在战斗中，脱离战斗后再试"_s },
        { u"instance"_s, u"副本或战场内无法使用，请退出后再试"_s },
        { u"map"_s, u"当前地图不支持该功能"_s },
        { u"noinn"_s, u"附近找不到可用旅店，请联系GM"_s },
        { u"cooldown"_s, u"冷却中(约30分钟一次)，请稍后再试"_s },
        { u"dberr"_s, u"服务端临时故障，请稍后再试"_s },
        { u"luaerror"_s, u"服务端临时故障，请稍后再试"_s },
    };
    return texts.value(reason);
}

void StuckRescueDialog::ensureToken()
{
    const Saved saved = readSaved();
    if (!s_appToken.isEmpty() && s_appTokenAcct == saved.account) {
        m_token = s_appToken;
        m_lastAccount = saved.account;
        if (!saved.password.isEmpty())
            m_lastPassword = saved.password;
        fetchCharacters();
        return;
    }
    if (!s_appTokenAcct.isEmpty() && s_appTokenAcct != saved.account) {
        s_appToken.clear();
        s_appTokenAcct.clear();
    }
    if (!saved.account.isEmpty() && !saved.password.isEmpty()) {
        loginWith(saved.account, saved.password);
        return;
    }
    m_manualRow->show();
    if (m_account->text().trimmed().isEmpty() && !saved.account.isEmpty())
        m_account->setText(saved.account);
    m_goBtn->setEnabled(true);
    m_goBtn->setText(kGoVerify);
    setStatus(saved.account.isEmpty() ? u"请输入游戏账号和密码"_s : u"请输入 %1 的游戏密码"_s.arg(saved.account));
}

void StuckRescueDialog::loginWith(const QString& account, const QString& password)
{
    m_lastAccount = account;
    m_lastPassword = password;
    m_token.clear();
    m_goBtn->setEnabled(false);
    setStatus(u"正在验证身份…"_s);
    const QByteArray body = QJsonDocument(QJsonObject { { u"username"_s, account }, { u"password"_s, password } })
                                .toJson(QJsonDocument::Compact);
    http(true, u"/api/app/login"_s, body, 0, [this](bool ok, int status, const QByteArray& answer) {
        const QJsonObject o = QJsonDocument::fromJson(answer).object();
        if (!ok && status == 0) {
            showManualInput(kNoConnection);
        } else if (status == 200 && o.contains(u"token"_s)) {
            m_token = o.value(u"token"_s).toString();
            s_appToken = m_token;
            s_appTokenAcct = m_lastAccount;
            m_password->clear();
            m_manualRow->hide();
            fetchCharacters();
        } else {
            showManualInput(errText(status, answer));
        }
    });
}

void StuckRescueDialog::showManualInput(const QString& message)
{
    m_manualRow->show();
    m_goBtn->setEnabled(true);
    m_goBtn->setText(kGoVerify);
    setStatus(message);
}

void StuckRescueDialog::fetchCharacters()
{
    m_goBtn->setEnabled(false);
    setStatus(u"正在获取角色列表…"_s);
    http(false, u"/api/app/characters"_s, {}, 0, [this](bool ok, int status, const QByteArray& body) {
        if (status == 401) {
            onAuthRejected();
            return;
        }
        m_chars.clear();
        m_list->clear();
        if (!ok || status != 200) {
            m_list->setEnabled(false);
            m_goBtn->setEnabled(status != KestalHttp::kTooLargeStatus);
            m_goBtn->setText(u"重试"_s);
            setStatus(status == 0 ? kNoConnection : errText(status, body));
            return;
        }
        int firstOnline = -1;
        int bestOffline = -1;
        qint32 bestLevel = -1;
        const QJsonArray list = QJsonDocument::fromJson(body).object().value(u"characters"_s).toArray();
        for (const QJsonValue& v : list) {
            const QJsonObject o = v.toObject();
            CharEntry c;
            c.guid = guidOf(o.value(u"guid"_s));
            c.name = o.value(u"name"_s).toString();
            c.level = o.value(u"level"_s).toInt(0);
            c.online = o.value(u"online"_s).toBool(false);
            if (c.guid == 0 || c.name.isEmpty())
                continue;
            const int index = int(m_chars.size());
            if (c.online && firstOnline < 0)
                firstOnline = index;
            if (!c.online && c.level >= 0 && c.level > bestLevel) {
                bestOffline = index;
                bestLevel = c.level;
            }
            m_chars.append(c);
            auto* item = new QListWidgetItem(
                u"Lv.%1　%2%3"_s.arg(QString::number(c.level), c.name, c.online ? u"　● 在线"_s : QString()), m_list);
            item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(c.guid));
        }
        if (m_chars.isEmpty()) {
            setStatus(u"该账号下没有角色"_s);
            return;
        }
        m_list->setEnabled(true);
        if (firstOnline >= 0) {
            m_list->setCurrentRow(firstOnline);
            setStatus(u"已自动选中在线角色，点击「发起求助」"_s);
        } else {
            if (bestOffline >= 0)
                m_list->setCurrentRow(bestOffline);
            setStatus(u"当前没有在线角色：请先进游戏，卡住后再来"_s);
        }
        armGoBtn();
    });
}

void StuckRescueDialog::armGoBtn()
{
    if (cooling()) {
        m_goBtn->setEnabled(false);
        m_goBtn->setText(u"冷却中"_s);
        setStatus(u"救援冷却中，约 %1 分钟后可再次使用"_s.arg(cooldownMinutesLeft()));
        return;
    }
    m_goBtn->setEnabled(true);
    m_goBtn->setText(m_token.isEmpty() ? kGoVerify : kGoRescue);
}

void StuckRescueDialog::onGoClicked()
{
    if (!m_token.isEmpty() && !m_chars.isEmpty() && m_list->isEnabled()) {
        beginRescue();
        return;
    }
    if (m_manualRow->isHidden()) {
        ensureToken();
        return;
    }
    const QString account = m_account->text().trimmed();
    const QString password = m_password->text();
    if (account.isEmpty() || password.isEmpty()) {
        setStatus(u"请输入游戏账号和密码"_s);
        return;
    }
    loginWith(account, password);
}

void StuckRescueDialog::beginRescue()
{
    if (cooling()) {
        infoBox(this, u"救援冷却中，约 %1 分钟后可再次使用。"_s.arg(cooldownMinutesLeft()));
        return;
    }
    const int index = m_list->currentRow();
    if (index < 0 || index >= m_chars.size())
        return;
    const CharEntry c = m_chars.at(index);
    if (!c.online) {
        infoBox(this, u"「%1」当前不在线。\n请先进入游戏、角色卡住后再来发起求助。"_s.arg(c.name));
        return;
    }
    m_goBtn->setEnabled(false);
    m_goBtn->setText(u"救援中…"_s);
    setStatus(u"正在提交求助…"_s);
    http(true, u"/api/app/stuck/rescue"_s, "{}", c.guid,
        [this, guid = c.guid](bool ok, int status, const QByteArray& body) {
            if (status == 401) {
                onAuthRejected();
                return;
            }
            if (!ok && status == 0) {
                armGoBtn();
                setStatus(kNoConnection);
                return;
            }
            if (status == 202) {
                const QString requestId = QJsonDocument::fromJson(body).object().value(u"request_id"_s).toString();
                if (!requestId.isEmpty()) {
                    m_requestId = requestId;
                    m_pollCount = 0;
                    m_rescueGuid = guid;
                    setStatus(u"救援中…传送通常几秒内完成"_s);
                    m_statusTimer->start(Clock::interval(kPollMs));
                    return;
                }
            }
            armGoBtn();
            setStatus(errText(status, body));
        });
}

void StuckRescueDialog::pollStatus()
{
    if (m_requestId.isEmpty())
        return;
    http(false, u"/api/app/stuck/status?request_id="_s + m_requestId, {}, m_rescueGuid,
        [this](bool ok, int status, const QByteArray& body) { onStatusReply(ok, status, body); });
}

void StuckRescueDialog::stopPolling()
{
    m_statusTimer->stop();
}

void StuckRescueDialog::keepPolling(const QString& waitingText)
{
    ++m_pollCount;
    if (m_pollCount > 5) {
        stopPolling();
        armGoBtn();
        setStatus(u"救援处理较慢：若游戏内未传送，请稍等片刻再试一次"_s);
        return;
    }
    setStatus(waitingText);
    m_statusTimer->start(Clock::interval(kPollMs));
}

void StuckRescueDialog::endWithReason(const QString& title, const QString& reason, const QString& fallback)
{
    stopPolling();
    const QString text = reasonText(reason);
    const QString message = text.isEmpty() ? fallback : text;
    showResult(title, message + u"，可重新发起或联系GM"_s);
    setStatus(message);
    armGoBtn();
}

void StuckRescueDialog::onStatusReply(bool ok, int status, const QByteArray& body)
{
    if (status == 401) {
        onAuthRejected();
        return;
    }
    if (status == 404) {
        stopPolling();
        armGoBtn();
        setStatus(u"救援单已失效，请重新发起求助"_s);
        return;
    }
    if (!ok || status != 200) {
        ++m_pollCount;
        if (m_pollCount < 6 && status != KestalHttp::kTooLargeStatus) {
            m_statusTimer->start(Clock::interval(kPollMs));
            return;
        }
        stopPolling();
        armGoBtn();
        setStatus(status == KestalHttp::kTooLargeStatus ? errText(status, body) : u"查询救援状态失败，请稍后重试"_s);
        return;
    }
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString state = o.value(u"status"_s).toString();
    if (state == u"pending"_s) {
        keepPolling(u"排队中…"_s);
    } else if (state == u"executing"_s) {
        keepPolling(u"正在传送…"_s);
    } else if (state == u"done"_s) {
        stopPolling();
        s_cooldownUntil = Clock::nowSecs() + kCooldownSecs;
        const QString dest = o.value(u"dest_name"_s).toString();
        showResult(u"救援成功"_s,
            dest.isEmpty() ? u"已传送到旅店。\n跨地图传送会有短暂的加载画面，属正常现象。"_s
                           : u"已传送到「%1」。\n跨地图传送会有短暂的加载画面，属正常现象。"_s.arg(dest));
        armGoBtn();
    } else if (state == u"rejected"_s) {
        stopPolling();
        const QString reason = o.value(u"reason"_s).toString();
        if (reason == u"cooldown"_s)
            s_cooldownUntil = Clock::nowSecs() + kCooldownSecs;
        const QString text = reasonText(reason);
        showResult(u"暂时无法救援"_s, text.isEmpty() ? u"当前状态无法救援，请稍后再试"_s : text);
        setStatus(text);
        armGoBtn();
    } else if (state == u"failed"_s) {
        endWithReason(u"救援失败"_s, o.value(u"reason"_s).toString(), u"救援执行失败，请稍后重试"_s);
    } else if (state == u"expired"_s) {
        endWithReason(u"救援单已过期"_s, o.value(u"reason"_s).toString(), u"救援执行失败，请稍后重试"_s);
    } else {
        stopPolling();
        ++m_pollCount;
        if (m_pollCount > 5) {
            armGoBtn();
            setStatus(u"救援状态异常(%1)，请稍后重试或联系GM"_s.arg(state));
            return;
        }
        setStatus(u"救援处理中(%1)…"_s.arg(state));
        m_statusTimer->start(Clock::interval(kPollMs));
    }
}

void StuckRescueDialog::showResult(const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    SoundFx::play(SoundFx::Message);
}

void StuckRescueDialog::onAuthRejected()
{
    stopPolling();
    m_requestId.clear();
    s_appToken.clear();
    s_appTokenAcct.clear();
    m_token.clear();
    const Saved saved = readSaved();
    if (!saved.account.isEmpty() && !saved.password.isEmpty()) {
        if (m_reloginTried) {
            m_reloginTried = false;
            showManualInput(u"登录已过期，请重新输入账号密码\n(若刚才已在救援中，传送可能仍会完成)"_s);
        } else {
            m_reloginTried = true;
            loginWith(saved.account, saved.password);
        }
        return;
    }
    if (!m_reloginTried && !m_lastPassword.isEmpty()) {
        m_reloginTried = true;
        loginWith(m_lastAccount, m_lastPassword);
        return;
    }
    m_reloginTried = false;
    showManualInput(u"登录已过期，请输入账号密码\n(若刚才已在救援中，传送可能仍会完成)"_s);
}

void StuckRescueDialog::closeEvent(QCloseEvent* event)
{
    stopPolling();
    QDialog::closeEvent(event);
}
