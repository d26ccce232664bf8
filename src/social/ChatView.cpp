#include "social/ChatView.h"

#include "social/ChatDelegate.h"
#include "social/ChatModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Within this many pixels of the bottom the view follows new messages.
constexpr int kFollowSlack = 40;

} // namespace

ChatView::ChatView(QWidget* parent)
    : QWidget(parent)
    , m_model(new ChatModel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    list = new QListView(this);
    QFont listFont = list->font();
    listFont.setPixelSize(16);
    list->setFont(listFont);
    list->setModel(m_model);
    list->setItemDelegate(new ChatDelegate(list));
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSpacing(4);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(list, 1);

    chip = new QPushButton(u"回到最新"_s, this);
    chip->setFlat(true);
    chip->setObjectName(u"btnSecondary"_s);
    chip->setCursor(Qt::PointingHandCursor);
    chip->hide();
    layout->addWidget(chip, 0, Qt::AlignRight);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    edit = new QLineEdit(this);
    edit->setPlaceholderText(u"说点什么…"_s);
    plusBtn = new QToolButton(this);
    plusBtn->setText(u"＋"_s);
    plusBtn->setToolTip(u"送礼物"_s);
    plusBtn->setObjectName(u"chatPlus"_s);
    plusBtn->hide();
    sendBtn = new QPushButton(u"发送"_s, this);
    sendBtn->setObjectName(u"btnPrimary"_s);
    sendBtn->setMinimumHeight(36);
    row->addWidget(edit, 1);
    row->addWidget(plusBtn);
    row->addWidget(sendBtn);
    layout->addLayout(row);

    edit->installEventFilter(this);
    connect(sendBtn, &QPushButton::clicked, this, &ChatView::sendRequested);
    connect(plusBtn, &QToolButton::clicked, this, &ChatView::plusClicked);
    connect(chip, &QPushButton::clicked, this, [this] {
        list->scrollToBottom();
        updateJumpChip();
    });
    QScrollBar* bar = list->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, &ChatView::updateJumpChip);
    connect(bar, &QScrollBar::valueChanged, this, &ChatView::updateJumpChip);

    connect(list, &QListView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = list->indexAt(pos);
        if (!index.isValid() || index.data(ChatModel::TextRole).toString().isEmpty())
            return;
        // No event loop of its own: the window holding the chat may go while
        // the menu is open (a room whose session ends, a conversation closed
        // by a sign-out), and nothing may then return into the list.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* copy = menu->addAction(u"复制"_s);
        connect(copy, &QAction::triggered, this, [this, row = QPersistentModelIndex(index)] { copyRow(row); });
        menu->popup(list->viewport()->mapToGlobal(pos));
    });
    auto* copyKey = new QShortcut(QKeySequence::Copy, list);
    copyKey->setContext(Qt::WidgetShortcut);
    connect(copyKey, &QShortcut::activated, this, [this] { copyRow(list->currentIndex()); });
}

void ChatView::copyRow(const QModelIndex& index)
{
    const QString text = index.data(ChatModel::TextRole).toString();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void ChatView::setPlaceholder(const QString& text)
{
    edit->setPlaceholderText(text);
}

void ChatView::setPlusVisible(bool on)
{
    plusBtn->setVisible(on);
}

void ChatView::setGapText(const QString& text)
{
    m_model->setGapText(text);
}

void ChatView::setSupported(bool on)
{
    if (on == supported)
        return;
    supported = on;
    edit->setEnabled(on);
    sendBtn->setEnabled(on);
    edit->setPlaceholderText(on ? u"说点什么…"_s : u"当前版本暂不支持聊天"_s);
}

QString ChatView::draftText() const
{
    return edit->text();
}

qint64 ChatView::lastSeq() const
{
    return m_model->lastSeq();
}

bool ChatView::nearBottom() const
{
    const QScrollBar* bar = list->verticalScrollBar();
    return bar->maximum() - bar->value() <= kFollowSlack;
}

QList<SessionClient::RoomChatItem> ChatView::keptOf(QList<SessionClient::RoomChatItem> items)
{
    if (items.size() <= ChatModel::kMaxRows)
        return items;
    std::vector<qint64> seqs;
    seqs.reserve(items.size());
    for (const SessionClient::RoomChatItem& item : items) {
        if (item.seq >= 1)
            seqs.push_back(item.seq);
    }
    std::sort(seqs.begin(), seqs.end());
    seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
    if (seqs.size() <= size_t(ChatModel::kMaxRows))
        return items;
    // Every message the view keeps is among the newest kMaxRows of them: its
    // rows stay in sequence order and the cap takes the oldest.
    const qint64 oldestKept = seqs[seqs.size() - ChatModel::kMaxRows];
    items.removeIf([oldestKept](const SessionClient::RoomChatItem& item) { return item.seq < oldestKept; });
    return items;
}

void ChatView::appendItems(const QList<SessionClient::RoomChatItem>& items)
{
    if (items.isEmpty())
        return;
    const QScrollBar* bar = list->verticalScrollBar();
    const int value = bar->value();
    const int maximum = bar->maximum();
    QList<ChatModel::Entry> messages;
    messages.reserve(items.size());
    for (const SessionClient::RoomChatItem& item : items)
        messages.append(ChatModel::Entry { item.seq, false, item.mine, item.kind, item.text });
    // A message is shown once; one that arrives late goes in its place.
    // Sequences start at 1: anything lower is no message.
    const int appended = m_model->addMessages(messages);
    if (appended > 0) {
        if (value >= maximum - kFollowSlack) {
            list->scrollToBottom();
        } else if (!(isVisible() && window()->isActiveWindow())) {
            unread += appended;
            emit unreadChanged(unread);
            QApplication::alert(window(), 0);
        }
    }
    updateJumpChip();
}

void ChatView::onSendOk(qint64 seq, const QString& text)
{
    edit->clear();
    if (m_model->isShown(seq)) {
        list->scrollToBottom();
        return;
    }
    m_model->addMessage(seq, true, u"user"_s, text, false);
    m_model->trim();
    list->scrollToBottom();
}

void ChatView::resetForSession()
{
    m_model->reset();
    unread = 0;
}

void ChatView::updateJumpChip()
{
    if (nearBottom()) {
        chip->hide();
        return;
    }
    if (unread < 1)
        chip->setText(u"回到最新"_s);
    else if (unread <= 99)
        chip->setText(u"回到最新%1"_s.arg(u"(%1)"_s.arg(unread)));
    else
        chip->setText(u"回到最新(99+)"_s);
    chip->show();
}

void ChatView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (unread > 0) {
        unread = 0;
        emit unreadChanged(0);
        updateJumpChip();
    }
}

bool ChatView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::InputMethod:
        composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        break;
    case QEvent::FocusOut:
        composing = false;
        swallowNextReturn = false;
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            composing = false;
            swallowNextReturn = false;
        } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (composing)
                swallowNextReturn = true;
            else if (swallowNextReturn)
                swallowNextReturn = false;
            else
                emit sendRequested();
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
