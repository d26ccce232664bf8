#pragma once

#include "DeskContext.h"

#include <QHash>
#include <QJsonArray>
#include <QList>

// The support tickets of the game site: a player opens a ticket with a form,
// gets a ticket token back, replies and attaches pictures with it; staff
// replies arrive through the control channel. Every request needs the file
// key in "X-Wow-Key".
//
// State: read-only "tickets"; patches "ticket_reply" (an object or an array
// of {ticket_id, content, from_role (default "staff"), is_draft, attachment
// (Base64 picture)}) and "ticket_status" ({ticket_id, status}). Kept in the
// state folder as "gamesite-tickets.json" with the pictures under
// "gamesite-tickets/".
class TicketDesk {
public:
    explicit TicketDesk(DeskContext& context);

    void install(const AddDeskRoute& add);
    void state(QJsonObject& into) const;
    QString setState(const QJsonObject& patch);
    void reset();

    static constexpr qint64 kMaxPictureBytes = 10 * 1024 * 1024;

private:
    struct Message {
        int id = 0;
        QString fromRole;
        QString content;
        QString attachmentRef;
        bool isDraft = false;
        qint64 at = 0;
    };
    struct Ticket {
        QString id;
        QString token;
        QString account;
        QString type;
        QString title;
        QString detail;
        QString contact;
        QString client;
        QString clientVersion;
        QString status;
        qint64 at = 0;
        QList<Message> messages;
    };

    HttpResponse list(const HttpRequest& request);
    HttpResponse submit(const HttpRequest& request);
    HttpResponse ticketGet(const HttpRequest& request);
    HttpResponse ticketPost(const HttpRequest& request);
    HttpResponse reply(Ticket& ticket, const HttpRequest& request);
    HttpResponse attach(Ticket& ticket, const HttpRequest& request);
    HttpResponse attachment(const HttpRequest& request);

    bool keyOk(const HttpRequest& request) const;
    Ticket* find(const QString& id);
    QString storePicture(const QByteArray& bytes);
    QByteArray picture(const QString& ref) const;
    void addMessage(Ticket& ticket, const QString& role, const QString& content, const QString& ref, bool draft);
    QString staffReply(const QJsonObject& o);
    void load();
    void save() const;

    DeskContext& m_context;
    QList<Ticket> m_tickets;
    QHash<QString, QByteArray> m_pictures; // when there is no state folder
    int m_nextTicket = 10001;
    int m_nextPicture = 1;
};
