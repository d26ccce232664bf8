#include "TicketDesk.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>

namespace {

const QString kBook = QStringLiteral("gamesite-tickets");

QString query(const HttpRequest& request, const QString& key)
{
    return QUrlQuery(QString::fromUtf8(request.query())).queryItemValue(key, QUrl::FullyDecoded);
}

QByteArray contentTypeOf(const QByteArray& kind)
{
    return kind.isEmpty() ? QByteArrayLiteral("application/octet-stream") : "image/" + kind;
}

} // namespace

TicketDesk::TicketDesk(DeskContext& context)
    : m_context(context)
{
    load();
}

void TicketDesk::install(const AddDeskRoute& add)
{
    add("GET", QStringLiteral("/api/ticket/list"), [this](const HttpRequest& r) { return list(r); });
    add("POST", QStringLiteral("/api/ticket/submit"), [this](const HttpRequest& r) { return submit(r); });
    add("GET", QStringLiteral("/api/ticket/attachment/*"), [this](const HttpRequest& r) { return attachment(r); });
    add("GET", QStringLiteral("/api/ticket/*"), [this](const HttpRequest& r) { return ticketGet(r); });
    add("POST", QStringLiteral("/api/ticket/*"), [this](const HttpRequest& r) { return ticketPost(r); });
}

bool TicketDesk::keyOk(const HttpRequest& request) const
{
    const QString key = m_context.fileKey();
    return !key.isEmpty() && request.header("X-Wow-Key") == key.toUtf8();
}

TicketDesk::Ticket* TicketDesk::find(const QString& id)
{
    for (Ticket& t : m_tickets) {
        if (t.id == id)
            return &t;
    }
    return nullptr;
}

void TicketDesk::addMessage(Ticket& ticket, const QString& role, const QString& content, const QString& ref, bool draft)
{
    Message m;
    m.id = ticket.messages.isEmpty() ? 1 : ticket.messages.last().id + 1;
    m.fromRole = role;
    m.content = content;
    m.attachmentRef = ref;
    m.isDraft = draft;
    m.at = m_context.nowMs() / 1000;
    ticket.messages.append(m);
}

QString TicketDesk::storePicture(const QByteArray& bytes)
{
    const QString ref = QStringLiteral("att-%1-%2.%3")
                            .arg(m_nextPicture++)
                            .arg(QUuid::createUuid().toString(QUuid::Id128).left(8))
                            .arg(QString::fromLatin1(deskwire::imageKind(bytes)));
    const QString path = m_context.filePath(kBook, ref);
    if (path.isEmpty()) {
        m_pictures.insert(ref, bytes);
    } else {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    return ref;
}

QByteArray TicketDesk::picture(const QString& ref) const
{
    if (m_context.stateDir.isEmpty())
        return m_pictures.value(ref);
    if (ref.contains(QLatin1Char('/')) || ref.contains(QLatin1Char('\\')) || ref.startsWith(QLatin1Char('.')))
        return {};
    QFile file(m_context.filePath(kBook, ref));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

HttpResponse TicketDesk::list(const HttpRequest& request)
{
    if (!keyOk(request))
        return HttpResponse::refuse(403, QStringLiteral("invalid key"));
    const QString token = query(request, QStringLiteral("token"));
    QList<const Ticket*> mine;
    for (const Ticket& t : std::as_const(m_tickets)) {
        if (!token.isEmpty() && t.token == token)
            mine.append(&t);
    }
    if (mine.isEmpty())
        return HttpResponse::refuse(401, QStringLiteral("会话凭证无效"));
    std::sort(mine.begin(), mine.end(), [](const Ticket* a, const Ticket* b) { return a->id > b->id; });
    QJsonArray out;
    for (const Ticket* t : mine) {
        out.append(QJsonObject { { QStringLiteral("ticket_id"), t->id }, { QStringLiteral("status"), t->status },
            { QStringLiteral("title"), t->title }, { QStringLiteral("created_at"), t->at } });
    }
    return HttpResponse::json(200, out);
}

HttpResponse TicketDesk::submit(const HttpRequest& request)
{
    if (!keyOk(request))
        return HttpResponse::refuse(403, QStringLiteral("invalid key"));
    auto field = [&request](const char* key) { return deskwire::formValue(request.body, QLatin1String(key)); };
    Ticket t;
    t.type = field("type");
    t.title = field("title");
    t.detail = field("detail");
    t.account = field("account");
    t.contact = field("contact");
    t.client = field("client");
    t.clientVersion = field("client_version");
    if (t.type.isEmpty())
        return HttpResponse::refuse(400, QStringLiteral("缺少工单类型"));
    if (t.detail.trimmed().isEmpty())
        return HttpResponse::refuse(400, QStringLiteral("请描述您遇到的问题"));
    if (t.detail.size() > 2000)
        return HttpResponse::refuse(400, QStringLiteral("问题描述过长，请精简到2000字以内"));
    t.id = QStringLiteral("T%1").arg(m_nextTicket++);
    t.token = QUuid::createUuid().toString(QUuid::Id128);
    t.status = QStringLiteral("open");
    t.at = m_context.nowMs() / 1000;
    m_tickets.append(t);
    save();
    return HttpResponse::json(201,
        QJsonObject { { QStringLiteral("ticket_id"), t.id }, { QStringLiteral("player_token"), t.token },
            { QStringLiteral("status"), t.status } });
}

HttpResponse TicketDesk::ticketGet(const HttpRequest& request)
{
    if (!keyOk(request))
        return HttpResponse::refuse(403, QStringLiteral("invalid key"));
    const QString id = QString::fromUtf8(request.path().mid(qsizetype(sizeof("/api/ticket/") - 1)));
    Ticket* t = find(id);
    if (!t)
        return HttpResponse::refuse(404, QStringLiteral("会话不存在"));
    if (query(request, QStringLiteral("token")) != t->token)
        return HttpResponse::refuse(403, QStringLiteral("无权查看该会话"));
    QJsonArray messages;
    for (const Message& m : std::as_const(t->messages)) {
        messages.append(QJsonObject { { QStringLiteral("id"), m.id }, { QStringLiteral("from_role"), m.fromRole },
            { QStringLiteral("content"), m.content }, { QStringLiteral("attachment_ref"), m.attachmentRef },
            { QStringLiteral("is_draft"), m.isDraft }, { QStringLiteral("created_at"), m.at } });
    }
    const QJsonObject ticket { { QStringLiteral("ticket_id"), t->id }, { QStringLiteral("title"), t->title },
        { QStringLiteral("detail"), t->detail }, { QStringLiteral("status"), t->status },
        { QStringLiteral("created_at"), t->at } };
    return HttpResponse::json(
        200, QJsonObject { { QStringLiteral("ticket"), ticket }, { QStringLiteral("messages"), messages } });
}

HttpResponse TicketDesk::ticketPost(const HttpRequest& request)
{
    if (!keyOk(request))
        return HttpResponse::refuse(403, QStringLiteral("invalid key"));
    const QString rest = QString::fromUtf8(request.path().mid(qsizetype(sizeof("/api/ticket/") - 1)));
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString action = slash < 0 ? QString() : rest.mid(slash + 1);
    if (action != QStringLiteral("reply") && action != QStringLiteral("attach"))
        return HttpResponse::refuse(404, QStringLiteral("Not Found"));
    Ticket* t = find(rest.left(slash));
    if (!t)
        return HttpResponse::refuse(404, QStringLiteral("会话不存在"));
    return action == QStringLiteral("reply") ? reply(*t, request) : attach(*t, request);
}

HttpResponse TicketDesk::reply(Ticket& ticket, const HttpRequest& request)
{
    if (deskwire::formValue(request.body, QStringLiteral("token")) != ticket.token) {
        HttpResponse r
            = HttpResponse::json(403, QJsonObject { { QStringLiteral("error"), QStringLiteral("会话凭证无效") } });
        r.refusal = QStringLiteral("ticket token");
        return r;
    }
    const QString content = deskwire::formValue(request.body, QStringLiteral("content"));
    if (content.trimmed().isEmpty())
        return HttpResponse::refuse(400, QStringLiteral("回复内容不能为空"));
    addMessage(ticket, QStringLiteral("player"), content, {}, false);
    // A player writing to an ended ticket opens it again.
    if (ticket.status == QStringLiteral("resolved") || ticket.status == QStringLiteral("closed"))
        ticket.status = QStringLiteral("open");
    save();
    return HttpResponse::json(200, QJsonObject { { QStringLiteral("ok"), true } });
}

HttpResponse TicketDesk::attach(Ticket& ticket, const HttpRequest& request)
{
    QList<deskwire::Part> parts;
    if (!deskwire::multipart(request.header("Content-Type"), request.body, &parts))
        return HttpResponse::refuse(400, QStringLiteral("请求格式错误"));
    QString token;
    const deskwire::Part* file = nullptr;
    for (const deskwire::Part& p : std::as_const(parts)) {
        if (p.name == QStringLiteral("token"))
            token = QString::fromUtf8(p.body);
        else if (p.name == QStringLiteral("file"))
            file = &p;
    }
    if (token != ticket.token)
        return HttpResponse::refuse(403, QStringLiteral("会话凭证无效"));
    if (!file || file->body.isEmpty())
        return HttpResponse::refuse(400, QStringLiteral("缺少图片"));
    if (file->body.size() > kMaxPictureBytes)
        return HttpResponse::refuse(413, QStringLiteral("图片过大"));
    if (deskwire::imageKind(file->body).isEmpty())
        return HttpResponse::refuse(415, QStringLiteral("仅支持图片"));
    const QString ref = storePicture(file->body);
    addMessage(ticket, QStringLiteral("player"), QString(), ref, false);
    save();
    return HttpResponse::json(200, QJsonObject { { QStringLiteral("attachment_ref"), ref } });
}

HttpResponse TicketDesk::attachment(const HttpRequest& request)
{
    if (!keyOk(request))
        return HttpResponse::refuse(403, QStringLiteral("invalid key"));
    const QString ref = QUrl::fromPercentEncoding(request.path().mid(qsizetype(sizeof("/api/ticket/attachment/") - 1)));
    const QString token = query(request, QStringLiteral("token"));
    for (const Ticket& t : std::as_const(m_tickets)) {
        for (const Message& m : t.messages) {
            if (m.attachmentRef != ref)
                continue;
            if (t.token != token)
                return HttpResponse::refuse(403, QStringLiteral("无权查看该图片"));
            const QByteArray bytes = picture(ref);
            if (bytes.isEmpty())
                break;
            return HttpResponse::raw(200, bytes, contentTypeOf(deskwire::imageKind(bytes)));
        }
    }
    return HttpResponse::refuse(404, QStringLiteral("图片不存在"));
}

QString TicketDesk::staffReply(const QJsonObject& o)
{
    Ticket* t = find(o.value(QStringLiteral("ticket_id")).toString());
    if (!t)
        return QStringLiteral("ticket_reply: no such ticket");
    QString ref;
    if (o.contains(QStringLiteral("attachment"))) {
        const QByteArray bytes = QByteArray::fromBase64(o.value(QStringLiteral("attachment")).toString().toLatin1());
        if (deskwire::imageKind(bytes).isEmpty())
            return QStringLiteral("ticket_reply: attachment is not a picture");
        ref = storePicture(bytes);
    }
    const QString role = o.value(QStringLiteral("from_role")).toString(QStringLiteral("staff"));
    addMessage(
        *t, role, o.value(QStringLiteral("content")).toString(), ref, o.value(QStringLiteral("is_draft")).toBool());
    return {};
}

QString TicketDesk::setState(const QJsonObject& patch)
{
    const QJsonValue replies = patch.value(QStringLiteral("ticket_reply"));
    const QJsonArray list = replies.isArray() ? replies.toArray() : QJsonArray { replies };
    if (!replies.isUndefined()) {
        for (const QJsonValue& v : list) {
            const QString error = staffReply(v.toObject());
            if (!error.isEmpty())
                return error;
        }
    }
    if (patch.contains(QStringLiteral("ticket_status"))) {
        const QJsonObject o = patch.value(QStringLiteral("ticket_status")).toObject();
        Ticket* t = find(o.value(QStringLiteral("ticket_id")).toString());
        if (!t)
            return QStringLiteral("ticket_status: no such ticket");
        t->status = o.value(QStringLiteral("status")).toString();
    }
    save();
    return {};
}

void TicketDesk::state(QJsonObject& into) const
{
    QJsonArray tickets;
    for (const Ticket& t : m_tickets) {
        QJsonArray messages;
        for (const Message& m : t.messages) {
            messages.append(QJsonObject { { QStringLiteral("id"), m.id }, { QStringLiteral("from_role"), m.fromRole },
                { QStringLiteral("content"), m.content }, { QStringLiteral("attachment_ref"), m.attachmentRef },
                { QStringLiteral("is_draft"), m.isDraft }, { QStringLiteral("created_at"), m.at } });
        }
        tickets.append(QJsonObject { { QStringLiteral("ticket_id"), t.id }, { QStringLiteral("token"), t.token },
            { QStringLiteral("account"), t.account }, { QStringLiteral("type"), t.type },
            { QStringLiteral("title"), t.title }, { QStringLiteral("detail"), t.detail },
            { QStringLiteral("contact"), t.contact }, { QStringLiteral("client"), t.client },
            { QStringLiteral("client_version"), t.clientVersion }, { QStringLiteral("status"), t.status },
            { QStringLiteral("created_at"), t.at }, { QStringLiteral("messages"), messages } });
    }
    into.insert(QStringLiteral("tickets"), tickets);
}

void TicketDesk::save() const
{
    QJsonObject book;
    state(book);
    book.insert(QStringLiteral("next_ticket"), m_nextTicket);
    book.insert(QStringLiteral("next_picture"), m_nextPicture);
    m_context.saveBook(kBook, book);
}

void TicketDesk::load()
{
    const QJsonObject book = m_context.loadBook(kBook);
    m_tickets.clear();
    m_nextTicket = book.value(QStringLiteral("next_ticket")).toInt(10001);
    m_nextPicture = book.value(QStringLiteral("next_picture")).toInt(1);
    for (const QJsonValue& v : book.value(QStringLiteral("tickets")).toArray()) {
        const QJsonObject o = v.toObject();
        Ticket t;
        t.id = o.value(QStringLiteral("ticket_id")).toString();
        t.token = o.value(QStringLiteral("token")).toString();
        t.account = o.value(QStringLiteral("account")).toString();
        t.type = o.value(QStringLiteral("type")).toString();
        t.title = o.value(QStringLiteral("title")).toString();
        t.detail = o.value(QStringLiteral("detail")).toString();
        t.contact = o.value(QStringLiteral("contact")).toString();
        t.client = o.value(QStringLiteral("client")).toString();
        t.clientVersion = o.value(QStringLiteral("client_version")).toString();
        t.status = o.value(QStringLiteral("status")).toString();
        t.at = qint64(o.value(QStringLiteral("created_at")).toDouble());
        for (const QJsonValue& mv : o.value(QStringLiteral("messages")).toArray()) {
            const QJsonObject mo = mv.toObject();
            t.messages.append({ mo.value(QStringLiteral("id")).toInt(),
                mo.value(QStringLiteral("from_role")).toString(), mo.value(QStringLiteral("content")).toString(),
                mo.value(QStringLiteral("attachment_ref")).toString(), mo.value(QStringLiteral("is_draft")).toBool(),
                qint64(mo.value(QStringLiteral("created_at")).toDouble()) });
        }
        m_tickets.append(t);
    }
}

void TicketDesk::reset()
{
    m_tickets.clear();
    m_pictures.clear();
    m_nextTicket = 10001;
    m_nextPicture = 1;
    if (!m_context.stateDir.isEmpty())
        QDir(QDir(m_context.stateDir).filePath(kBook)).removeRecursively();
    save();
}
