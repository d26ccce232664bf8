#include "gamefiles/AddonPage.h"

#include "base/ClientPath.h"
#include "gamefiles/AddonCenter.h"
#include "gamelink/WowLauncher.h"
#include "widgets/PlainBox.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Asked just before acting: the game holds the add-on files open while it runs.
bool warnedGameRunning(QWidget* page, const QString& text)
{
    if (!AddonCenter::wowRunning())
        return false;
    QMessageBox::warning(page, u"插件中心"_s, text);
    return true;
}

} // namespace

AddonPage::AddonPage(QWidget* parent)
    : QWidget(parent)
{
    // The family needs a rule of its own: Qt reads a sheet that opens with a
    // bare declaration as one block and drops every rule after it, which
    // left the list white and the card texts at their default size.
    setStyleSheet(u"* { font-family:\"HarmonyOS Sans SC\",\"Microsoft YaHei\",sans-serif; }QScrollArea { background: "
                  "transparent; border: none; }QScrollArea > QWidget > QWidget { background: transparent; "
                  "}QWidget#addonListHolder { background: transparent; }QLabel#addonCardText { font-size: 13px; "
                  "}AddonPage QFrame#panel QLabel#shopItemName { font-size: 13px; font-weight: normal; }AddonPage "
                  "QFrame#panel QLabel#shopItemDesc { font-size: 13px; }AddonPage QPushButton#heroButton { "
                  "font-size: 13px; }"_s);
    center = new AddonCenter(this);
    syncGameDir();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 16);
    layout->setSpacing(12);

    auto* top = new QWidget(this);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(10);
    searchEdit = new QLineEdit(top);
    searchEdit->setObjectName(u"authEdit"_s);
    searchEdit->setPlaceholderText(u"搜索插件名 / 说明…"_s);
    searchEdit->setFixedHeight(36);
    searchEdit->setClearButtonEnabled(true);
    categoryBox = new QComboBox(top);
    categoryBox->setFixedHeight(36);
    categoryBox->setMinimumWidth(170);
    categoryBox->addItem(u"全部分类"_s, QString());
    refreshButton = new QPushButton(u"刷新清单"_s, top);
    refreshButton->setObjectName(u"heroButton"_s);
    refreshButton->setFixedHeight(36);
    topLayout->addWidget(searchEdit, 1);
    topLayout->addWidget(categoryBox);
    topLayout->addWidget(refreshButton);
    layout->addWidget(top);

    scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    listHolder = new QWidget(scrollArea);
    listHolder->setObjectName(u"addonListHolder"_s);
    auto* listLayout = new QVBoxLayout(listHolder);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(8);
    scrollArea->setWidget(listHolder);
    layout->addWidget(scrollArea, 1);

    auto* bottom = new QWidget(this);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(10);
    statusLine = new QLabel(u"正在加载清单…"_s, bottom);
    statusLine->setObjectName(u"lobbyStatusText"_s);
    statusLine->setTextFormat(Qt::PlainText);
    progressBar = new QProgressBar(bottom);
    progressBar->setFixedHeight(8);
    progressBar->setFixedWidth(220);
    progressBar->setTextVisible(false);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    clearButton = new QPushButton(u"清除所有插件"_s, bottom);
    clearButton->setFixedHeight(32);
    bottomLayout->addWidget(statusLine, 1);
    bottomLayout->addWidget(progressBar);
    bottomLayout->addWidget(clearButton);
    layout->addWidget(bottom);

    connect(searchEdit, &QLineEdit::textChanged, this, &AddonPage::refill);
    connect(categoryBox, &QComboBox::currentIndexChanged, this, &AddonPage::refill);
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        statusLine->setText(u"正在加载清单…"_s);
        center->refreshManifest();
    });
    connect(clearButton, &QPushButton::clicked, this, &AddonPage::clearAllAddons);
    connect(center, &AddonCenter::manifestReady, this, [this] {
        rebuildCats();
        refill();
        statusLine->setText(u"清单已更新（%1 项）"_s.arg(center->entries.size()));
    });
    connect(center, &AddonCenter::manifestFailed, this, [this](const QString& error, bool lasting) {
        statusLine->setText(lasting ? u"清单加载失败：%1（请联系管理员）"_s.arg(error)
                                    : u"清单加载失败：%1（点[刷新清单]重试）"_s.arg(error));
    });
    connect(center, &AddonCenter::progressText, this, [this](const QString& text) {
        statusLine->setText(text);
        clearButton->setEnabled(!center->isBusy());
    });
    connect(center, &AddonCenter::progressBytes, this, [this](qint64 received, qint64 total) {
        if (total > 0) {
            progressBar->setRange(0, 100);
            progressBar->setValue(int(received * 100 / total));
        }
    });
    connect(center, &AddonCenter::installFinished, this, [this](const QString&, bool ok, const QString& message) {
        progressBar->setValue(0);
        if (!ok && !message.isEmpty())
            QMessageBox::warning(this, u"插件中心"_s, message, QMessageBox::Ok);
        refill();
    });
    connect(center, &AddonCenter::uninstalled, this, [this](const QString&, const QString& message) {
        if (!message.isEmpty())
            QMessageBox::information(this, u"插件中心"_s, message, QMessageBox::Ok);
        refill();
    });
    connect(center, &AddonCenter::leftoversSettled, this, &AddonPage::refill);
    // A client chosen or downloaded elsewhere: the cards tell what that
    // client has.
    connect(ClientPath::instance(), &ClientPath::changed, this, &AddonPage::refill);
    connect(center, &AddonCenter::cleared, this, [this] {
        statusLine->setText(u"已清除全部插件"_s);
        refill();
    });
    center->refreshManifest();
}

void AddonPage::syncGameDir()
{
    const WowLauncher::Client client = WowLauncher::currentClient(ClientPath::stored(), false);
    if (client.usable())
        center->gameDir = QFileInfo(client.exe).absolutePath();
    // Add-ons never go into, or out of, a client other than the chosen one.
    else if (client.state == WowLauncher::Client::State::Gone)
        center->gameDir.clear();
}

bool AddonPage::warnedNoClient()
{
    syncGameDir();
    if (!center->gameDir.isEmpty() && QFileInfo::exists(center->gameDir + u"/Wow.exe"_s))
        return false;
    const QString stored = ClientPath::stored();
    if (!stored.isEmpty() && !QFileInfo(stored).isFile()) {
        // The path is the player's and may hold anything: shown as written.
        plainbox::exec(this, QMessageBox::Warning, u"插件中心"_s, WowLauncher::goneText(stored));
        return true;
    }
    QMessageBox::warning(this, u"插件中心"_s, u"还没设置游戏客户端路径，请先到「首页」点浏览选择"_s);
    return true;
}

void AddonPage::rebuildCats()
{
    QMap<QString, int> counts;
    for (const AddonEntry& e : std::as_const(center->entries)) {
        if (!e.category.isEmpty())
            ++counts[e.category];
    }
    const QString remembered = categoryBox->currentData().toString();
    const QSignalBlocker blocker(categoryBox);
    categoryBox->clear();
    categoryBox->addItem(u"全部分类"_s, QString());
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        categoryBox->addItem(u"%1 (%2)"_s.arg(it.key(), QString::number(it.value())), it.key());
    for (int i = 0; i < categoryBox->count(); ++i) {
        if (categoryBox->itemData(i).toString() == remembered) {
            categoryBox->setCurrentIndex(i);
            break;
        }
    }
}

void AddonPage::refill()
{
    const QString search = searchEdit->text().trimmed();
    const QString category = categoryBox->currentData().toString();
    const bool idle = !center->isBusy();
    // A running install, uninstall or clear keeps the folder it began in.
    if (idle)
        syncGameDir();
    clearButton->setEnabled(idle);
    auto* layout = static_cast<QVBoxLayout*>(listHolder->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    QMap<QString, AddonInstalled> installed;
    for (const AddonInstalled& r : center->installedList())
        installed.insert(r.id, r);
    QString collection;
    for (auto it = installed.constBegin(); it != installed.constEnd(); ++it) {
        for (const AddonEntry& e : std::as_const(center->entries)) {
            if (e.id == it.key() && e.allinone)
                collection = it.key();
        }
    }
    for (const AddonEntry& e : std::as_const(center->entries)) {
        if (!search.isEmpty() && !e.name.contains(search, Qt::CaseInsensitive)
            && !e.summary.contains(search, Qt::CaseInsensitive) && !e.id.contains(search, Qt::CaseInsensitive))
            continue;
        if (!category.isEmpty() && category != e.category)
            continue;
        QString state;
        QString colour;
        QString button;
        const auto found = installed.constFind(e.id);
        if (e.pending) {
            state = u"即将上架"_s;
            colour = u"#6b7280"_s;
        } else if (found != installed.constEnd()
            && (found->repair || AddonCenter::verCmp(found->version, e.version) < 0)) {
            // A record that needs repair names no version: the one on disk is torn.
            state = found->version.isEmpty() ? u"有更新 → %1"_s.arg(e.version)
                                             : u"有更新 %1 → %2"_s.arg(found->version, e.version);
            colour = u"#5fbf6f"_s;
            button = u"更新"_s;
        } else if (found != installed.constEnd()) {
            state = u"已安装 v%1"_s.arg(found->version);
            colour = u"#9aa3ad"_s;
            button = u"卸载"_s;
        } else {
            state = u"未安装"_s;
            colour = u"#e8c46a"_s;
            button = u"安装"_s;
        }
        if (e.allinone && !collection.isEmpty() && collection != e.id) {
            state += u"（已装其它合集）"_s;
            button.clear();
        }
        auto* card = new QFrame(listHolder);
        card->setObjectName(u"panel"_s);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 10, 14, 10);
        row->setSpacing(12);
        auto* name = new QLabel(e.allinone ? u"[合集] "_s + e.name : e.name, card);
        name->setObjectName(u"shopItemName"_s);
        name->setTextFormat(Qt::PlainText);
        if (e.allinone)
            name->setStyleSheet(u"color:#e06c5a; font-size:13px;"_s);
        auto* stateLabel = new QLabel(state, card);
        stateLabel->setObjectName(u"addonCardText"_s);
        stateLabel->setStyleSheet(u"color:%1;"_s.arg(colour));
        stateLabel->setTextFormat(Qt::PlainText);
        auto* summary = new QLabel(e.summary, card);
        summary->setObjectName(u"addonCardText"_s);
        summary->setWordWrap(true);
        summary->setTextFormat(Qt::PlainText);
        // A tip takes text that looks like markup for rich text: the
        // manifest's words go in escaped, so they read as written.
        summary->setToolTip(
            e.summary.isEmpty() ? QString() : Qt::convertFromPlainText(e.summary, Qt::WhiteSpaceNormal));
        row->addWidget(name);
        row->addWidget(stateLabel);
        row->addWidget(summary, 1);
        if (!button.isEmpty()) {
            auto* action = new QPushButton(button, card);
            action->setObjectName(u"heroButton"_s);
            action->setFixedHeight(26);
            action->setEnabled(idle);
            const QString id = e.id;
            const bool remove = button == u"卸载"_s;
            // Queued: the install and the uninstall may ask first, and a
            // list refill meanwhile (a manifest answer, an install that
            // ended) deletes this card with its button.
            connect(
                action, &QPushButton::clicked, this,
                [this, id, remove] {
                    if (remove)
                        doUninstall(id);
                    else
                        doInstall(id);
                },
                Qt::QueuedConnection);
            row->addWidget(action);
        }
        layout->addWidget(card);
    }
    layout->addStretch(1);
}

void AddonPage::doInstall(const QString& id)
{
    if (center->isBusy())
        return;
    if (warnedNoClient())
        return;
    if (warnedGameRunning(this, u"游戏正在运行，请退出游戏后再安装插件"_s))
        return;
    for (const AddonEntry& e : std::as_const(center->entries)) {
        if (e.id == id) {
            const AddonEntry copy = e;
            refill();
            center->install(copy);
            return;
        }
    }
}

void AddonPage::doUninstall(const QString& id)
{
    if (center->isBusy())
        return;
    syncGameDir();
    if (QMessageBox::question(this, u"卸载插件"_s, u"确定卸载该插件？其保存的插件配置也会一并删除。"_s,
            QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    if (warnedGameRunning(this, u"游戏正在运行，请退出游戏后再操作"_s))
        return;
    center->uninstall(id);
}

void AddonPage::clearAllAddons()
{
    if (warnedNoClient())
        return;
    if (QMessageBox::question(this, u"清除所有插件"_s,
            u"将删除游戏目录 Interface\\AddOns 下的全部插件（含手动放入的），确定？"_s,
            QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    if (warnedGameRunning(this, u"游戏正在运行，请退出游戏后再操作"_s))
        return;
    center->clearAll();
}
