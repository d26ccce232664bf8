#include "community/FeedbackPage.h"

#include "base/AppConfig.h"
#include "base/BoundedReply.h"
#include "base/Clock.h"
#include "base/Deployment.h"
#include "base/UrlText.h"
#include "community/TicketChatView.h"
#include "gameaccess/KestalHttp.h"
#include "gameaccess/SecConfig.h"
#include "gameaccess/TlsConfig.h"
#include "widgets/SoundFx.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

using TkCallback = std::function<void(bool ok, int status, const QByteArray& body)>;

constexpr int kTransferTimeoutMs = 10000;
constexpr int kUploadTimeoutMs = 30000;
const QString kTokenSetting = u"tk_token"_s;
const QString kImageFailed = u"（图片发送失败）"_s;
const QString kSkipped = u"图片超过10MB，已跳过上传"_s;
// An answer cut for its size would come as large again: its text offers no
// retry.
const QString kDeskTooLarge = u"服务器返回的数据过大"_s;
const QString kFormType = u"application/x-www-form-urlencoded"_s;

// The origin of the service's web server, which also serves the game site.
QString kTkBase()
{
    return Deployment::current().gameSiteBaseUrl();
}

QNetworkAccessManager* tkNam()
{
    static QNetworkAccessManager* nam = [] {
        auto* m = new QNetworkAccessManager;
        qAddPostRoutine([] { delete tkNam(); });
        return m;
    }();
    return nam;
}

QNetworkRequest tkRequest(const QUrl& url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(TlsConfig::forClients());
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("X-Wow-Key", vtq::sec::fileKey().toUtf8());
    return request;
}

// Answers of the desk are bounded as the game site's are.
void tkFinish(QNetworkReply* reply, QObject* context, TkCallback callback)
{
    KestalHttp::bounded(reply);
    // Released whether or not the page is still there to hear the answer.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, callback = std::move(callback)] {
        if (KestalHttp::failureOf(reply) == KestalHttp::Failure::TooLarge)
            callback(false, KestalHttp::kTooLargeStatus, {});
        else
            KestalHttp::deliver(reply, callback);
    });
}

void tkGet(const QString& path, QObject* context, TkCallback callback)
{
    tkFinish(tkNam()->get(tkRequest(QUrl(kTkBase() + path), kTransferTimeoutMs)), context, std::move(callback));
}

void tkPost(
    const QString& path, const QByteArray& body, const QByteArray& contentType, QObject* context, TkCallback callback)
{
    QNetworkRequest request = tkRequest(QUrl(kTkBase() + path), kTransferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    tkFinish(tkNam()->post(request, body), context, std::move(callback));
}

QString errText(int status, const QByteArray& body)
{
    if (status == KestalHttp::kTooLargeStatus)
        return kDeskTooLarge;
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    if (o.contains(u"detail"_s))
        return o.value(u"detail"_s).toVariant().toString();
    if (o.contains(u"error"_s))
        return o.value(u"error"_s).toVariant().toString();
    return u"网络异常（HTTP %1）"_s.arg(status);
}

void storeToken(const QString& token)
{
    if (const auto stored = AppConfig::protectToDp1(token, u"KestalTicketToken"_s))
        AppConfig::userSettings().setValue(kTokenSetting, *stored);
}

QString tkToken()
{
    const QString stored = AppConfig::userSettings().value(kTokenSetting).toString();
    if (stored.isEmpty() || stored.startsWith(u"dp1:"_s))
        return AppConfig::unprotectStored(stored);
    // Left in the clear by an older store: keep using it, but never leave it so.
    storeToken(stored);
    return stored;
}

// Every byte but the unreserved ones is escaped. Qt's query builder would
// leave "+" bare (form decoding reads it as a blank) and takes a typed "%20"
// or "%41" as an escape already made, so the player's text would change.
QByteArray formBody(const QList<std::pair<QString, QString>>& fields)
{
    QByteArray body;
    for (const auto& [key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

QString toDisplayText(const QJsonValue& v)
{
    return v.toVariant().toString();
}

QString nowHHmm()
{
    return QDateTime::fromMSecsSinceEpoch(Clock::nowMSecs()).toLocalTime().toString(u"HH:mm"_s);
}

} // namespace

FeedbackPage::FeedbackPage(const QString& account, QWidget* parent)
    : QWidget(parent)
    , m_account(account)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 10);
    layout->setSpacing(8);

    auto* head = new QHBoxLayout;
    auto* title = new QLabel(u"人工求助"_s, this);
    title->setObjectName(u"sectionTitle"_s);
    head->addWidget(title);
    head->addSpacing(10);
    m_status = new QLabel(this);
    m_status->setObjectName(u"logoSub"_s);
    m_status->setTextFormat(Qt::PlainText);
    head->addWidget(m_status, 1);
    auto* clear = new QPushButton(u"清除"_s, this);
    clear->setObjectName(u"btnSecondary"_s);
    clear->setCursor(Qt::PointingHandCursor);
    clear->setFixedHeight(34);
    connect(clear, &QPushButton::clicked, this, &FeedbackPage::newSession);
    head->addWidget(clear);
    layout->addLayout(head);

    m_chat = new TicketChatView(this);
    m_chat->setOpenExternalLinks(true);
    QFont chatFont = m_chat->font();
    chatFont.setPixelSize(14);
    m_chat->setFont(chatFont);
    m_chat->document()->setDefaultFont(chatFont);
    // The desk keeps attachments up to the size it takes in.
    m_chat->setPictureSource(
        kTkBase(), tkNam(), [](const QUrl& url) { return tkRequest(url, kTransferTimeoutMs); }, kMaxAttachBytes);
    layout->addWidget(m_chat, 1);

    auto* attachRow = new QHBoxLayout;
    m_attachButton = new QPushButton(u"📎 附图"_s, this);
    m_attachButton->setObjectName(u"btnSecondary"_s);
    m_attachButton->setCursor(Qt::PointingHandCursor);
    m_attachButton->setFixedHeight(34);
    connect(m_attachButton, &QPushButton::clicked, this, &FeedbackPage::pickAttach);
    attachRow->addWidget(m_attachButton);
    m_attachLabel = new QLabel(this);
    m_attachLabel->setObjectName(u"logoSub"_s);
    m_attachLabel->setTextFormat(Qt::PlainText);
    attachRow->addWidget(m_attachLabel, 1);
    layout->addLayout(attachRow);

    auto* inputRow = new QHBoxLayout;
    m_input = new QLineEdit(this);
    m_input->setObjectName(u"authEdit"_s); // the launcher's dark text field
    m_input->setPlaceholderText(u"输入问题直接发送，客服会在这里回复…"_s);
    m_input->setFixedHeight(44);
    inputRow->addWidget(m_input, 1);
    m_sendButton = new QPushButton(u"发 送"_s, this);
    m_sendButton->setObjectName(u"btnPrimary"_s);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setFixedHeight(44);
    connect(m_sendButton, &QPushButton::clicked, this, &FeedbackPage::send);
    connect(m_input, &QLineEdit::returnPressed, this, &FeedbackPage::send);
    inputRow->addWidget(m_sendButton);
    layout->addLayout(inputRow);

    setStyleSheet(
        u"QTextBrowser { background:#161a20; border:1px solid #2a3138; border-radius:5px; color:#e8e2d0; font-size:14px; }QLabel { color:#d8d2c0; }"_s);

    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(Clock::interval(kPollMs));
    connect(m_pollTimer, &QTimer::timeout, this, &FeedbackPage::poll);

    initSession();
}

void FeedbackPage::setAccount(const QString& account)
{
    m_account = account;
}

QString FeedbackPage::msgImageUrl(const QString& attachmentRef) const
{
    if (attachmentRef.isEmpty())
        return {};
    return kTkBase() + u"/api/ticket/attachment/"_s + percentEncoded(attachmentRef) + u"?token="_s
        + percentEncoded(tkToken());
}

void FeedbackPage::initSession()
{
    const QString token = tkToken();
    if (token.isEmpty()) {
        newSession();
        return;
    }
    m_status->setText(u"正在载入会话…"_s);
    tkGet(u"/api/ticket/list?token="_s + percentEncoded(token), this,
        [this, token](bool ok, int status, const QByteArray& body) {
            if (!ok || status != 200) {
                newSession();
                return;
            }
            const QJsonArray list = QJsonDocument::fromJson(body).array();
            if (list.isEmpty()) {
                newSession();
                return;
            }
            const QJsonObject first = list.first().toObject();
            m_ticketId = toDisplayText(first.value(u"ticket_id"_s));
            const QJsonValue ticketStatus = first.value(u"status"_s);
            m_status->setText(
                u"会话 %1 · %2"_s.arg(m_ticketId, ticketStatus.isString() ? ticketStatus.toString() : u"处理中"_s));
            tkGet(u"/api/ticket/%1?token=%2"_s.arg(m_ticketId, percentEncoded(token)), this,
                [this](bool okTicket, int statusTicket, const QByteArray& ticket) {
                    if (okTicket && statusTicket == 200)
                        renderHistory(ticket);
                    else
                        newSession();
                });
        });
}

void FeedbackPage::newSession()
{
    m_ticketId.clear();
    m_pendingAttach.clear();
    m_attachLabel->clear();
    m_knownMessages = 0;
    m_pollTimer->stop();
    m_chat->clear();
    m_status->setText(u"新会话"_s);
    appendBubble(true,
        u"您好！我是 Kestal 客服助手。请直接输入您遇到的问题，可以点「附图」发截图，我们会尽快在这里回复您。"_s,
        QString());
}

void FeedbackPage::renderHistory(const QByteArray& body)
{
    m_chat->clear();
    m_knownMessages = 0;
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString detail = o.value(u"ticket"_s).toObject().value(u"detail"_s).toString();
    if (!detail.isEmpty())
        appendBubble(false, detail, QString());
    const QJsonArray messages = o.value(u"messages"_s).toArray();
    for (const QJsonValue& v : messages) {
        const QJsonObject m = v.toObject();
        if (m.value(u"is_draft"_s).toBool())
            continue;
        appendBubble(m.value(u"from_role"_s).toString() != u"player"_s, m.value(u"content"_s).toString(),
            msgImageUrl(m.value(u"attachment_ref"_s).toString()));
    }
    m_knownMessages = qint32(messages.size());
    m_pollTimer->start();
    scrollBottom();
}

void FeedbackPage::poll()
{
    if (m_ticketId.isEmpty())
        return;
    const QString ticketId = m_ticketId;
    tkGet(u"/api/ticket/%1?token=%2"_s.arg(ticketId, percentEncoded(tkToken())), this,
        [this, ticketId](bool ok, int status, const QByteArray& body) {
            // An answer for a ticket that was cleared meanwhile is stale.
            if (!ok || status != 200 || ticketId != m_ticketId)
                return;
            const QJsonObject o = QJsonDocument::fromJson(body).object();
            const QJsonArray messages = o.value(u"messages"_s).toArray();
            const qint32 n = qint32(messages.size());
            int appended = 0;
            if (m_knownMessages < n) {
                for (qint32 i = m_knownMessages; i < n; ++i) {
                    const QJsonObject m = messages.at(i).toObject();
                    if (m.value(u"is_draft"_s).toBool() || m.value(u"from_role"_s).toString() == u"player"_s)
                        continue;
                    appendBubble(
                        true, m.value(u"content"_s).toString(), msgImageUrl(m.value(u"attachment_ref"_s).toString()));
                    ++appended;
                }
            }
            m_knownMessages = n;
            if (appended > 0) {
                if (isVisible())
                    scrollBottom();
                else
                    QApplication::alert(window());
                SoundFx::play(SoundFx::Message);
            }
            const QString ticketStatus = o.value(u"ticket"_s).toObject().value(u"status"_s).toString();
            if (ticketStatus == u"resolved"_s || ticketStatus == u"closed"_s) {
                m_pollTimer->stop();
                m_status->setText(u"本会话已结束（%1）——点「清除」可再提问"_s.arg(ticketStatus));
            }
        });
}

void FeedbackPage::appendBubble(bool fromStaff, const QString& text, const QString& imageUrl)
{
    const QString textColour = fromStaff ? u"#e8e2d0"_s : u"#f5f0dc"_s;
    const QString bubbleColour = fromStaff ? u"#232b36"_s : u"#33401f"_s;
    QString body;
    if (!text.isEmpty())
        body += u"<font color=\"%1\">%2</font><br>"_s.arg(textColour, text.toHtmlEscaped());
    if (!imageUrl.isEmpty())
        body += u"<img src=\"%1\" width=\"300\"/>"_s.arg(imageUrl);
    body += u"<font color=\"#8a919c\" size=\"2\">%1</font>%2"_s.arg(fromStaff ? u"客服 "_s : QString(), nowHHmm());
    const QString cell = u"<td bgcolor=\"%1\" style=\"padding:8px 12px\">%2</td>"_s.arg(bubbleColour, body);
    const QString table = fromStaff
        ? u"<table width=\"96%\" cellspacing=\"0\" cellpadding=\"0\"><tr>%1<td width=\"30%\"></td></tr></table>"_s
        : u"<table width=\"96%\" cellspacing=\"0\" cellpadding=\"0\"><tr><td width=\"30%\"></td>%1</tr></table>"_s;
    m_chat->append(QString(table).replace(u"%1"_s, cell));
}

void FeedbackPage::appendNotice(const QString& text)
{
    m_chat->append(u"<p align=\"center\"><font color=\"#c06060\" size=\"2\">%1 · %2</font></p>"_s.arg(
        text.toHtmlEscaped(), nowHHmm()));
    scrollBottom();
}

void FeedbackPage::scrollBottom()
{
    m_chat->verticalScrollBar()->setValue(m_chat->verticalScrollBar()->maximum());
}

void FeedbackPage::pickAttach()
{
    const QString file
        = QFileDialog::getOpenFileName(this, u"选择截图"_s, QString(), u"图片 (*.png *.jpg *.jpeg *.bmp)"_s);
    if (file.isEmpty())
        return;
    m_pendingAttach = file;
    m_attachLabel->setText(QFileInfo(file).fileName());
}

void FeedbackPage::send()
{
    const QString text = m_input->text().trimmed();
    if ((text.isEmpty() && m_pendingAttach.isEmpty()) || m_sendInFlight)
        return;
    m_sendInFlight = true;
    m_sendButton->setEnabled(false);
    const QString attachment = m_pendingAttach;
    const QByteArray formType = kFormType.toLatin1();
    if (m_ticketId.isEmpty()) {
        const QByteArray form
            = formBody({ { u"type"_s, u"help"_s }, { u"title"_s, text.isEmpty() ? u"咨询"_s : text.left(20) },
                { u"detail"_s, text.isEmpty() ? u"[图片]"_s : text }, { u"account"_s, m_account },
                { u"contact"_s, QString() }, { u"client"_s, u"qt"_s }, { u"client_version"_s, u"kestal-qt"_s } });
        tkPost(u"/api/ticket/submit"_s, form, formType, this,
            [this, text, attachment](
                bool ok, int status, const QByteArray& body) { onNewTicket(ok, status, body, text, attachment); });
    } else {
        const QByteArray form
            = formBody({ { u"token"_s, tkToken() }, { u"content"_s, text.isEmpty() ? u"[图片]"_s : text } });
        tkPost(u"/api/ticket/%1/reply"_s.arg(m_ticketId), form, formType, this,
            [this, text, attachment](
                bool ok, int status, const QByteArray& body) { onReply(ok, status, body, text, attachment); });
    }
}

void FeedbackPage::sendFailed(const QString& notice)
{
    m_sendInFlight = false;
    m_sendButton->setEnabled(true);
    appendNotice(notice);
}

void FeedbackPage::onNewTicket(
    bool ok, int status, const QByteArray& body, const QString& text, const QString& attachment)
{
    if (!ok || (status != 200 && status != 201)) {
        sendFailed(u"发送失败：%1"_s.arg(errText(status, body)));
        return;
    }
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString ticketId = toDisplayText(o.value(u"ticket_id"_s));
    if (ticketId.isEmpty()) {
        sendFailed(u"发送失败，请稍后再试"_s);
        return;
    }
    const QString playerToken = o.value(u"player_token"_s).toString();
    if (!playerToken.isEmpty())
        storeToken(playerToken);
    m_ticketId = ticketId;
    m_status->setText(u"会话 %1 · 处理中"_s.arg(m_ticketId));
    if (attachment.isEmpty())
        finish(text, attachment, Upload::None);
    else
        upload(text, attachment, true);
}

void FeedbackPage::onReply(bool ok, int status, const QByteArray& body, const QString& text, const QString& attachment)
{
    if (!ok || (status != 200 && status != 201)) {
        sendFailed(u"发送失败：%1"_s.arg(errText(status, body)));
        return;
    }
    if (attachment.isEmpty())
        finish(text, attachment, Upload::None);
    else
        upload(text, attachment, false);
}

void FeedbackPage::upload(const QString& text, const QString& attachment, bool afterNewTicket)
{
    const QFileInfo info(attachment);
    if (info.size() > kMaxAttachBytes) {
        if (afterNewTicket)
            m_status->setText(kSkipped);
        else
            appendNotice(kSkipped);
        finish(text, attachment, Upload::Failed);
        return;
    }
    auto* file = new QFile(attachment);
    if (!file->open(QIODevice::ReadOnly)) {
        appendNotice(u"附件读取失败：%1"_s.arg(info.fileName()));
        delete file;
        finish(text, attachment, Upload::Failed);
        return;
    }
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart tokenPart;
    tokenPart.setHeader(QNetworkRequest::ContentDispositionHeader, u"form-data; name=\"token\""_s);
    tokenPart.setBody(tkToken().toUtf8());
    form->append(tokenPart);
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, u"image/png"_s);
    filePart.setHeader(
        QNetworkRequest::ContentDispositionHeader, u"form-data; name=\"file\"; filename=\"%1\""_s.arg(info.fileName()));
    filePart.setBodyDevice(file);
    file->setParent(form);
    form->append(filePart);
    QNetworkReply* reply = tkNam()->post(
        tkRequest(QUrl(kTkBase() + u"/api/ticket/%1/attach"_s.arg(m_ticketId)), kUploadTimeoutMs), form);
    form->setParent(reply);
    // Sending the picture may take long over a slow line: only silence ends
    // it, and the answer still has its cap.
    boundedreply::watch(reply, { u"[site]"_s, KestalHttp::kMaxReplyBytes, 0 });
    tkFinish(reply, this, [this, text, attachment](bool ok, int status, const QByteArray&) {
        if (ok && status == 200) {
            finish(text, attachment, Upload::Done);
            return;
        }
        appendNotice(status == KestalHttp::kTooLargeStatus
                ? u"附件上传失败：%1，客服可能收不到图片"_s.arg(kDeskTooLarge)
                : u"附件上传失败（状态码 %1），客服可能收不到图片"_s.arg(status));
        finish(text, attachment, Upload::Failed);
    });
}

void FeedbackPage::finish(const QString& text, const QString& attachment, Upload upload)
{
    if (upload == Upload::None) {
        appendBubble(false, text, QString());
    } else if (upload == Upload::Done) {
        appendBubble(false, text, QUrl::fromLocalFile(attachment).toString(QUrl::FullyEncoded));
    } else {
        if (!text.isEmpty())
            appendBubble(false, text, QString());
        appendBubble(false, kImageFailed, QString());
    }
    m_input->clear();
    m_pendingAttach.clear();
    m_attachLabel->clear();
    m_sendInFlight = false;
    m_sendButton->setEnabled(true);
    scrollBottom();
    m_pollTimer->start();
}
