// ClubRoomWindow: the layout, sending chat, the host's note and
// announcement, the announcement bar, leaving, and the clicks the window
// watches.
#include "social/ClubRoomWindow.h"

#include "base/Clock.h"
#include "hub/HubRequest.h"
#include "lan/GameSession.h"
#include "social/ChatView.h"
#include "voice/GmeClient.h"
#include "widgets/DialogEnd.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kChatRetryMs = 5000;
constexpr int kNoteMax = 20;
constexpr int kAnnouncementMax = 200;

// The frame shared by the window's three small dialogs. Each is shown
// without an event loop of its own and answers through finished(): the room
// may end while one is open, and the dialog then ends with it, cancelled.
struct SmallDialog {
    QDialog* dialog;
    QVBoxLayout* layout;
    QHBoxLayout* buttons;
};

SmallDialog smallDialog(QWidget* parent, const QString& title, int width, const QString& label)
{
    auto* d = new QDialog(parent);
    d->setObjectName(u"noteDialog"_s);
    d->setWindowTitle(title);
    d->setFixedWidth(width);
    d->setModal(true);
    auto* v = new QVBoxLayout(d);
    v->setContentsMargins(20, 18, 20, 18);
    v->setSpacing(10);
    auto* text = new QLabel(label, d);
    text->setObjectName(u"noteDialogLabel"_s);
    text->setWordWrap(true);
    v->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch();
    return { d, v, row };
}

QPushButton* namedButton(QDialog* d, const QString& text, const char* objectName)
{
    auto* b = new QPushButton(text, d);
    b->setObjectName(QString::fromLatin1(objectName));
    return b;
}

QPoint roundedGlobal(const QMouseEvent* e)
{
    const QPointF p = e->globalPosition();
    return { int(std::lround(p.x())), int(std::lround(p.y())) };
}

} // namespace

void ClubRoomWindow::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QWidget(this);
    outer->addWidget(body, 1);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(12, 10, 12, 10);
    v->setSpacing(8);

    QFrame* header = buildHeader(body);
    setMatchEnterEnabled(false);

    annBar = new QFrame(body);
    annBar->setObjectName(u"annBar"_s);
    auto* bar = new QHBoxLayout(annBar);
    bar->setContentsMargins(10, 6, 8, 6);
    bar->setSpacing(6);
    annToggle = new QToolButton(annBar);
    annToggle->setText(u"▾"_s);
    annToggle->setToolTip(u"展开/收起公告"_s);
    annLine = new QLabel(annBar);
    annLine->setTextFormat(Qt::PlainText);
    annLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    annScroll = new QScrollArea(annBar);
    annScroll->setWidgetResizable(true);
    annScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    annFull = new QLabel;
    annFull->setTextFormat(Qt::PlainText);
    annFull->setTextInteractionFlags(Qt::TextSelectableByMouse);
    annFull->setWordWrap(true);
    annFull->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    annScroll->setWidget(annFull);
    annEdit = new QToolButton(annBar);
    annEdit->setText(u"编辑"_s);
    annEdit->setToolTip(u"修改公告（房主）"_s);
    annEdit->hide();
    bar->addWidget(annToggle, 0, Qt::AlignTop);
    bar->addWidget(annLine, 1);
    bar->addWidget(annScroll, 1);
    bar->addWidget(annEdit, 0, Qt::AlignTop);
    connect(annToggle, &QToolButton::clicked, this, &ClubRoomWindow::toggleAnnouncement);
    connect(annEdit, &QToolButton::clicked, this, &ClubRoomWindow::editAnnouncement);
    annBar->installEventFilter(this);
    annLine->installEventFilter(this);
    annFull->installEventFilter(this);
    annBar->hide();
    syncAnnViews();

    chat = new ChatView(body);
    connect(chat, &ChatView::sendRequested, this, &ClubRoomWindow::sendChat);

    auto* panel = new QWidget(body);
    panel->setFixedWidth(200);
    auto* pv = new QVBoxLayout(panel);
    pv->setContentsMargins(8, 0, 0, 0);
    pv->setSpacing(6);
    membersHeader = new QLabel(u"成员"_s, panel);
    membersHeader->setObjectName(u"logoSub"_s);
    members = new QListWidget(panel);
    members->setObjectName(u"memberList"_s);
    members->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The panel is narrow: a long name wraps rather than hides behind a scroll bar.
    members->setWordWrap(true);
    members->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows that wrap differ in height: a busy room's thousands of them are
    // measured a batch per turn of the event loop, not all at once.
    members->setLayoutMode(QListView::Batched);
    pv->addWidget(membersHeader);
    pv->addWidget(members, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(chat, 1);
    row->addWidget(panel);

    v->addWidget(header);
    v->addWidget(annBar);
    v->addLayout(row, 1);
}

void ClubRoomWindow::syncAnnViews()
{
    annLine->show();
    annScroll->hide();
    annToggle->setText(u"▾"_s);
}

void ClubRoomWindow::setAnnouncementText(const QString& text)
{
    announcement = text;
    annFull->setText(text);
    annLine->setText(annLine->fontMetrics().elidedText(text, Qt::ElideRight, annLine->width() - 8));
}

void ClubRoomWindow::toggleAnnouncement()
{
    if (announcement.isEmpty())
        return;
    if (annScroll->isVisibleTo(annBar)) {
        annScroll->hide();
        annLine->show();
        annToggle->setText(u"▾"_s);
    } else {
        annLine->hide();
        annScroll->setFixedHeight(5 * annLine->sizeHint().height());
        annScroll->show();
        annToggle->setText(u"▴"_s);
    }
}

void ClubRoomWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!announcement.isEmpty())
        setAnnouncementText(announcement);
}

bool ClubRoomWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == annBar || watched == annLine || watched == annFull) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton)
                pressPoint = roundedGlobal(e);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton && !pressPoint.isNull()) {
                const QPoint d = roundedGlobal(e) - pressPoint;
                pressPoint = QPoint();
                // A click toggles; a drag that selects text does not.
                if (std::abs(d.x()) + std::abs(d.y()) < QApplication::startDragDistance())
                    toggleAnnouncement();
            }
        }
        return false;
    }
    if (watched == roomNo) {
        if (event->type() == QEvent::MouseButtonRelease && !sessionId().isEmpty()) {
            QGuiApplication::clipboard()->setText(sessionId());
            showSystemNotice(u"房号已复制：%1"_s.arg(sessionId()), 6000);
        }
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void ClubRoomWindow::sendChat()
{
    const QString text = chat->draftText().trimmed();
    if (text.isEmpty() || !chat->supported || !connected())
        return;
    client->postChat(sessionId(), memberToken(), text,
        [self = QPointer<ClubRoomWindow>(this), gen = generation, text](
            bool ok, int status, qint64 seq, const QString&, const QString&) {
            if (!self || self->generation != gen)
                return;
            if (ok && seq >= 1) {
                self->chat->onSendOk(seq, text);
            } else if (status == 429) {
                self->showSystemNotice(u"发太快了"_s, 6000);
            } else if (status == 401) {
                QTimer::singleShot(Clock::interval(kChatRetryMs), self.data(), [self, text] {
                    if (self)
                        self->retryChatOnce(text);
                });
            } else if (status == 404) {
                // The room is going; the poll closes it.
            } else {
                self->showSystemNotice(
                    status == hubreq::kReplyTooLarge ? hubreq::tooLargeText() : u"没发出去，网络恢复了再点发送"_s,
                    6000);
            }
        });
}

void ClubRoomWindow::retryChatOnce(const QString& text)
{
    if (connected() && chat->draftText().trimmed() == text)
        sendChat();
}

void ClubRoomWindow::setNote(const QString& text)
{
    sessionNote = text;
}

void ClubRoomWindow::editNote()
{
    SmallDialog s = smallDialog(this, u"改备注"_s, 380, u"大厅列表里这一行会显示的备注（最多 20 字）"_s);
    QDialog* d = s.dialog;
    auto* edit = new QLineEdit(d);
    edit->setMaxLength(kNoteMax);
    edit->setText(sessionNote);
    s.layout->addWidget(edit);
    QPushButton* save = namedButton(d, u"保存"_s, "btnPrimary");
    QPushButton* cancel = namedButton(d, u"取消"_s, "btnSecondary");
    s.buttons->addWidget(save);
    s.buttons->addWidget(cancel);
    s.layout->addLayout(s.buttons);
    connect(save, &QPushButton::clicked, d, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    connect(d, &QDialog::finished, this, [this, edit, asked = generation](int result) {
        if (result != QDialog::Accepted || generation != asked || !connected())
            return;
        const QString note = edit->text().trimmed();
        client->patchSessionNote(sessionId(), memberToken(), note,
            [self = QPointer<ClubRoomWindow>(this), gen = generation, note](bool ok, int status, const QString&) {
                if (!self || self->generation != gen)
                    return;
                if (ok) {
                    self->sessionNote = note;
                    self->showSystemNotice(u"备注已更新"_s, 6000);
                    emit self->noteSaved(note);
                } else if (status == 403)
                    self->showSystemNotice(u"只有开局的人能改备注"_s, 6000);
            });
    });
    dialogs::showModal(d);
}

void ClubRoomWindow::editAnnouncement()
{
    SmallDialog s = smallDialog(this, u"修改公告"_s, 440, u"公告会显示给房间里的每个人（最多 200 字）"_s);
    QDialog* d = s.dialog;
    auto* edit = new QPlainTextEdit(d);
    edit->setObjectName(u"noteEdit"_s);
    edit->setPlainText(announcement);
    s.layout->addWidget(edit, 1);
    QPushButton* save = namedButton(d, u"保存"_s, "btnPrimary");
    QPushButton* cancel = namedButton(d, u"取消"_s, "btnSecondary");
    s.buttons->addWidget(save);
    s.buttons->addWidget(cancel);
    s.layout->addLayout(s.buttons);
    connect(save, &QPushButton::clicked, d, [d, edit] {
        const QString text = edit->toPlainText();
        if (text.size() > kAnnouncementMax) {
            edit->setPlainText(text.left(kAnnouncementMax));
            return;
        }
        d->accept();
    });
    connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    connect(d, &QDialog::finished, this, [this, edit, asked = generation](int result) {
        const QString text = edit->toPlainText();
        if (result != QDialog::Accepted || generation != asked || text == announcement || !connected())
            return;
        client->patchAnnouncement(sessionId(), memberToken(), text,
            [self = QPointer<ClubRoomWindow>(this), gen = generation](bool ok, int status, const QString&) {
                if (!self || self->generation != gen || ok)
                    return;
                if (status == 403)
                    self->showSystemNotice(u"只有房主能改公告"_s, 6000);
                else if (status == 429)
                    self->showSystemNotice(u"改得太频繁了"_s, 6000);
                else if (status == 422)
                    self->showSystemNotice(u"公告最多 200 个字"_s, 6000);
            });
    });
    dialogs::showModal(d);
}

void ClubRoomWindow::confirmLeaveRoom()
{
    SmallDialog s = smallDialog(this, u"离开房间"_s, 380, u"离开这个房间？会断开与朋友的联机。"_s);
    QDialog* d = s.dialog;
    QPushButton* leave = namedButton(d, u"离开"_s, "btnPrimary");
    QPushButton* stay = namedButton(d, u"再玩玩"_s, "btnSecondary");
    s.buttons->addWidget(leave);
    s.buttons->addWidget(stay);
    s.layout->addLayout(s.buttons);
    connect(leave, &QPushButton::clicked, d, &QDialog::accept);
    connect(stay, &QPushButton::clicked, d, &QDialog::reject);
    connect(d, &QDialog::finished, this, [this, asked = generation](int result) {
        if (result != QDialog::Accepted || generation != asked)
            return;
        setToggle(micBtn, false);
        setToggle(soundBtn, false);
        // A join still under way with both toggles off is left as well.
        if (m_voiceActive) {
            m_voiceActive = false;
            GmeClient::instance()->exitRoom();
        }
        emit leftRoom(u"已离开房间"_s);
    });
    dialogs::showModal(d);
}
