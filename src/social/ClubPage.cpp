#include "ClubPage.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kNoticeMax = 100;

const QString kStyle = u"#clubEmptyCard,#clubMyCard{background:rgba(255,244,214,0.06);border:1px solid "
                       "rgba(212,175,55,0.35);border-radius:10px;}#clubCardTitle{font-size:17pt;font-weight:600;color:#"
                       "f0d78c;}QListWidget{background:rgba(0,0,0,0.25);border:1px solid "
                       "rgba(212,175,55,0.25);border-radius:8px;padding:4px;font-size:11pt;}QListWidget::item{padding:"
                       "6px 8px;border-radius:6px;}QListWidget::item:selected{background:rgba(212,175,55,0.25);}"
                       "QPushButton{background:rgba(212,175,55,0.15);border:1px solid "
                       "rgba(212,175,55,0.5);border-radius:6px;padding:6px "
                       "14px;color:#f0d78c;font-size:11pt;}QPushButton:hover{background:rgba(212,175,55,0.3);}#"
                       "btnPrimary{background:#8a6d1f;color:#fff8e0;}QLineEdit{background:rgba(0,0,0,0.3);border:1px "
                       "solid rgba(212,175,55,0.35);border-radius:6px;padding:6px 8px;font-size:11pt;color:#e8e0c8;}"_s;

QPushButton* button(const QString& text, QWidget* parent, const QString& objectName = QString())
{
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    if (!objectName.isEmpty())
        b->setObjectName(objectName);
    return b;
}

QListWidget* rowList(QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setAlternatingRowColors(true);
    return list;
}

bool askYesNo(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // The text can name a member: shown as written.
    box.setTextFormat(Qt::PlainText);
    // A default of NoButton leaves Qt to pick one; the question boxes name none.
    box.setDefaultButton(defaultButton);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

ClubPage::ClubPage(const QString& hubBaseUrl, QWidget* parent)
    : QWidget(parent)
    , client(new ClubClient(hubBaseUrl, this))
{
    buildUi();
    applyMy(ClubSummary());
}

void ClubPage::buildUi()
{
    setStyleSheet(kStyle);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 10);
    layout->setSpacing(10);

    emptyCard = new QWidget(this);
    emptyCard->setObjectName(u"clubEmptyCard"_s);
    emptyCard->setAttribute(Qt::WA_StyledBackground);
    auto* emptyLayout = new QVBoxLayout(emptyCard);
    emptyLayout->setContentsMargins(16, 14, 16, 14);
    emptyLayout->setSpacing(8);
    auto* emptyTitle = new QLabel(u"还没有战队"_s, emptyCard);
    emptyTitle->setObjectName(u"clubCardTitle"_s);
    auto* emptyText = new QLabel(u"找战友、固定开黑、和老伙计一起扛枪——建一间战队，房号永久保留。"_s, emptyCard);
    emptyText->setWordWrap(true);
    auto* createRow = new QHBoxLayout;
    createRow->setSpacing(8);
    nameField = new QLineEdit(emptyCard);
    nameField->setPlaceholderText(u"战队名（1-16 个字）"_s);
    nameField->setMaxLength(16);
    nameField->setMinimumWidth(260);
    createButton = button(u"创建战队"_s, emptyCard, u"btnPrimary"_s);
    createRow->addWidget(nameField, 1);
    createRow->addWidget(createButton);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addLayout(createRow);
    layout->addWidget(emptyCard);

    myCard = new QWidget(this);
    myCard->setObjectName(u"clubMyCard"_s);
    myCard->setAttribute(Qt::WA_StyledBackground);
    auto* cardLayout = new QVBoxLayout(myCard);
    cardLayout->setContentsMargins(16, 12, 16, 10);
    cardLayout->setSpacing(6);
    titleLabel = new QLabel(myCard);
    titleLabel->setObjectName(u"clubCardTitle"_s);
    // Club name and notice are the owner's own words.
    titleLabel->setTextFormat(Qt::PlainText);
    infoLabel = new QLabel(myCard);
    noticeLabel = new QLabel(myCard);
    noticeLabel->setTextFormat(Qt::PlainText);
    noticeLabel->setWordWrap(true);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    refreshButton = button(u"刷新"_s, myCard);
    leaveButton = button(u"退出战队"_s, myCard);
    noticeButton = button(u"发公告"_s, myCard);
    transferButton = button(u"转让战队"_s, myCard);
    dissolveButton = button(u"解散战队"_s, myCard);
    for (QPushButton* b : { refreshButton, leaveButton, noticeButton, transferButton, dissolveButton })
        actions->addWidget(b);
    actions->addStretch(1);
    cardLayout->addWidget(titleLabel);
    cardLayout->addWidget(infoLabel);
    cardLayout->addWidget(noticeLabel);
    cardLayout->addLayout(actions);
    layout->addWidget(myCard);

    tabs = new QTabWidget(this);
    memberList = rowList(tabs);
    tabs->addTab(memberList, u"成员"_s);

    auto* applyPage = new QWidget(tabs);
    auto* applyLayout = new QVBoxLayout(applyPage);
    applyLayout->setContentsMargins(0, 6, 0, 0);
    applyList = rowList(applyPage);
    auto* applyRow = new QHBoxLayout;
    acceptButton = button(u"同意加入"_s, applyPage, u"btnPrimary"_s);
    rejectButton = button(u"拒绝"_s, applyPage);
    applyRow->addWidget(acceptButton);
    applyRow->addWidget(rejectButton);
    applyRow->addStretch(1);
    applyLayout->addWidget(applyList, 1);
    applyLayout->addLayout(applyRow);
    tabs->addTab(applyPage, u"申请"_s);

    auto* plazaPage = new QWidget(tabs);
    auto* plazaLayout = new QVBoxLayout(plazaPage);
    plazaLayout->setContentsMargins(0, 6, 0, 0);
    plazaLayout->setSpacing(6);
    auto* searchRow = new QHBoxLayout;
    searchField = new QLineEdit(plazaPage);
    searchField->setPlaceholderText(u"按战队名搜索"_s);
    searchButton = button(u"搜索"_s, plazaPage);
    joinButton = button(u"申请加入"_s, plazaPage, u"btnPrimary"_s);
    searchRow->addWidget(searchField, 1);
    searchRow->addWidget(searchButton);
    searchRow->addWidget(joinButton);
    plazaList = rowList(plazaPage);
    plazaLayout->addLayout(searchRow);
    plazaLayout->addWidget(plazaList, 1);
    tabs->addTab(plazaPage, u"战队广场"_s);
    layout->addWidget(tabs, 1);

    statusLabel = new QLabel(this);
    statusLabel->setWordWrap(true);
    // The hub's refusals land here.
    statusLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(statusLabel);

    connect(createButton, &QPushButton::clicked, this, &ClubPage::onCreate);
    connect(joinButton, &QPushButton::clicked, this, &ClubPage::onJoin);
    connect(acceptButton, &QPushButton::clicked, this, [this] { onDecide(true); });
    connect(rejectButton, &QPushButton::clicked, this, [this] { onDecide(false); });
    connect(leaveButton, &QPushButton::clicked, this, &ClubPage::onLeave);
    connect(noticeButton, &QPushButton::clicked, this, &ClubPage::onNotice);
    connect(transferButton, &QPushButton::clicked, this, &ClubPage::onTransfer);
    connect(dissolveButton, &QPushButton::clicked, this, &ClubPage::onDissolve);
    connect(refreshButton, &QPushButton::clicked, this, &ClubPage::refresh);
    connect(searchButton, &QPushButton::clicked, this, &ClubPage::plazaLoad);
    connect(searchField, &QLineEdit::returnPressed, this, &ClubPage::plazaLoad);
    connect(memberList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        emit privateChatRequested(QString::number(item->data(IdRole).toInt()), item->data(NameRole).toString());
    });
}

void ClubPage::setBearerToken(const QString& token)
{
    client->token = token;
    if (token.isEmpty()) {
        // A reply still under way belongs to the account that just left.
        ++generation;
        isOwner = false;
        clubId = 0;
        memberList->clear();
        applyList->clear();
        plazaList->clear();
        applyMy(ClubSummary());
        statusLabel->clear();
        return;
    }
    if (clubId <= 0)
        refresh();
}

void ClubPage::refresh()
{
    const unsigned int sent = ++generation;
    client->my([this, sent](bool ok, const ClubSummary& summary, const QString& message) {
        if (sent != generation)
            return;
        if (!ok)
            hint(message);
        applyMy(summary);
        if (summary.id >= 1) {
            client->members(summary.id,
                [this, sent](bool membersOk, const QList<ClubMemberRow>& members,
                    const ClubClient::PendingList& pending, const QString& membersMessage) {
                    if (sent != generation)
                        return;
                    if (!membersOk)
                        hint(membersMessage);
                    else
                        applyMembers(members, pending);
                });
        }
        plazaLoad();
    });
}

void ClubPage::plazaLoad()
{
    const unsigned int sent = generation;
    client->list(searchField->text(), [this, sent](bool ok, const QList<ClubListRow>& rows, const QString& message) {
        if (sent != generation)
            return;
        if (!ok) {
            hint(message);
            return;
        }
        plazaList->clear();
        for (const ClubListRow& row : rows) {
            auto* item = new QListWidgetItem(u"%1 · 房号 %2 · 成员 %3 人"_s.arg(row.name,
                                                 QString::number(row.room_number), QString::number(row.member_count)),
                plazaList);
            item->setData(IdRole, row.id);
            item->setData(NameRole, row.name);
        }
    });
}

int ClubPage::selectedPlazaId() const
{
    const QListWidgetItem* item = plazaList->currentItem();
    return item ? item->data(IdRole).toInt() : 0;
}

void ClubPage::applyMy(const ClubSummary& summary)
{
    clubId = summary.id;
    isOwner = summary.my_role == u"owner"_s;
    emptyCard->setVisible(clubId <= 0);
    myCard->setVisible(clubId >= 1);
    if (clubId <= 0) {
        tabs->hide();
        return;
    }
    tabs->show();
    titleLabel->setText(summary.name);
    infoLabel->setText(u"房号 %1 · 成员 %2 人%3"_s.arg(summary.room_number)
                           .arg(summary.member_count)
                           .arg(isOwner ? u" · 你是队长"_s : QString()));
    noticeLabel->setText(summary.notice.isEmpty() ? u"队长还没写公告"_s : u"公告："_s + summary.notice);
    noticeButton->setVisible(isOwner);
    transferButton->setVisible(isOwner);
    dissolveButton->setVisible(isOwner);
    tabs->setTabVisible(1, isOwner);
    refreshButton->setVisible(true);
    leaveButton->setVisible(true);
}

void ClubPage::applyMembers(const QList<ClubMemberRow>& members, const QList<std::pair<int, QString>>& pending)
{
    memberList->clear();
    for (const ClubMemberRow& member : members) {
        const bool owner = member.role == u"owner"_s;
        auto* item = new QListWidgetItem(owner ? member.name + u" 【队长】"_s : member.name, memberList);
        item->setData(IdRole, member.user_id);
        item->setData(NameRole, member.name);
        item->setData(OwnerRole, owner);
    }
    applyList->clear();
    for (const auto& [userId, name] : pending) {
        auto* item = new QListWidgetItem(u"%1 想加入战队"_s.arg(name), applyList);
        item->setData(IdRole, userId);
        item->setData(NameRole, name);
    }
}

void ClubPage::hint(const QString& text)
{
    statusLabel->setText(text);
}

bool ClubPage::beginWrite()
{
    if (busy)
        return false;
    busy = true;
    return true;
}

void ClubPage::onCreate()
{
    const QString name = nameField->text().trimmed();
    if (name.isEmpty()) {
        hint(u"先给战队起个名字"_s);
        return;
    }
    if (!beginWrite())
        return;
    client->create(name, [this](bool ok, const QString& message) {
        busy = false;
        if (!ok) {
            hint(message);
            return;
        }
        nameField->clear();
        hint(u"战队创建成功，房号已分配"_s);
        refresh();
    });
}

void ClubPage::onJoin()
{
    const int id = selectedPlazaId();
    if (id <= 0) {
        hint(u"先在广场里选中一间战队"_s);
        return;
    }
    if (!beginWrite())
        return;
    client->join(id, [this](bool ok, const QString& state, const QString& message) {
        busy = false;
        if (!ok) {
            hint(message);
            return;
        }
        hint(state == u"pending"_s ? u"申请已发出，等队长批准"_s : u"已加入战队"_s);
        refresh();
    });
}

void ClubPage::onDecide(bool accept)
{
    const QListWidgetItem* item = applyList->currentItem();
    if (!item) {
        hint(u"先选中一条申请"_s);
        return;
    }
    if (!beginWrite())
        return;
    const int userId = item->data(IdRole).toInt();
    auto reply = [this, accept](bool ok, const QString& message) {
        busy = false;
        hint(ok ? (accept ? u"已同意加入"_s : u"已拒绝"_s) : message);
        refresh();
    };
    if (accept)
        client->accept(clubId, userId, reply);
    else
        client->reject(clubId, userId, reply);
}

void ClubPage::onLeave()
{
    if (!askYesNo(this, QMessageBox::Question, u"退出战队"_s, u"确定退出当前战队？"_s, QMessageBox::NoButton))
        return;
    if (!beginWrite())
        return;
    client->leave(clubId, [this](bool ok, const QString& message) {
        busy = false;
        hint(ok ? u"已退出战队"_s : message);
        refresh();
    });
}

void ClubPage::onNotice()
{
    if (clubId <= 0)
        return;
    bool accepted = false;
    QString text = QInputDialog::getMultiLineText(
        this, u"发公告"_s, u"写给队员的话（100 字内，清空就是删除公告）"_s, QString(), &accepted)
                       .trimmed();
    if (!accepted)
        return;
    if (text.size() > kNoticeMax) {
        text = text.left(kNoticeMax);
        QMessageBox::information(this, u"发公告"_s, u"公告超过 100 字，已截断为前 100 字"_s, QMessageBox::Ok);
    }
    if (!beginWrite())
        return;
    client->setNotice(clubId, text, [this](bool ok, const QString& message) {
        busy = false;
        if (!ok) {
            hint(message);
            return;
        }
        hint(u"公告已发出"_s);
        refresh();
    });
}

void ClubPage::onTransfer()
{
    const QListWidgetItem* item = memberList->currentItem();
    if (!item || item->data(OwnerRole).toBool()) {
        hint(u"先选中一名非队长成员"_s);
        return;
    }
    const int userId = item->data(IdRole).toInt();
    const QString name = item->data(NameRole).toString();
    if (!askYesNo(this, QMessageBox::Question, u"转让战队"_s, u"把战队转让给「%1」？转让后你变成普通成员。"_s.arg(name),
            QMessageBox::NoButton))
        return;
    if (!beginWrite())
        return;
    client->transfer(clubId, userId, [this](bool ok, const QString& message) {
        busy = false;
        hint(ok ? u"战队已转让"_s : message);
        refresh();
    });
}

void ClubPage::onDissolve()
{
    if (!askYesNo(this, QMessageBox::Warning, u"解散战队"_s, u"解散战队不可恢复，所有成员就地散伙。确定？"_s,
            QMessageBox::No))
        return;
    if (!beginWrite())
        return;
    client->dissolve(clubId, [this](bool ok, const QString& message) {
        busy = false;
        hint(ok ? u"战队已解散"_s : message);
        refresh();
    });
}
