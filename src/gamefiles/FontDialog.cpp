#include "gamefiles/FontDialog.h"

#include "base/Deployment.h"
#include "gamefiles/Download.h"
#include "gamelink/WowLauncher.h"
#include "platform/Processes.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QRegularExpression& kSafeFontName()
{
    static const QRegularExpression re(u"^[A-Za-z0-9_-]+\\.ttf$"_s);
    return re;
}

const QString kSlotTitles[4] = { u"主字体（界面/任务/地名）"_s, u"聊天（+物品/技能说明）"_s,
    u"伤害数字（+血条/经验条）"_s, u"小号数字（金币/堆叠/等级）"_s };
const QString kFontKeys[4] = { u"fonts_main"_s, u"fonts_chat"_s, u"fonts_damage"_s, u"fonts_number"_s };
const QString kFontTargets[4] = { u"ZYKai_T.TTF"_s, u"ZYHei.TTF"_s, u"ZYKai_C.TTF"_s, u"FRIZQT__.TTF"_s };

// A font is kept in memory whole before it is checked; no library font
// comes near this.
constexpr qint64 kMaxFontBytes = 64 << 20;
constexpr qint64 kMaxListBytes = 1 << 20;

QSettings settings()
{
    return QSettings(u"Kestal"_s, u"Launcher"_s);
}

} // namespace

QList<FontListEntry> fontlibrary::parse(const QByteArray& body, const QRegularExpression& safeName)
{
    QList<FontListEntry> out;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isArray())
        return out;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        const QString file = o.value(u"file"_s).toString();
        if (!safeName.match(file).hasMatch())
            continue;
        out.append({ o.value(u"name"_s).toString(), file });
    }
    return out;
}

Download* fontlibrary::start(QNetworkAccessManager* network, const QString& path, int timeoutMs, qint64 maxBytes,
    QObject* context, std::function<void(bool ok, const QByteArray& body)> done)
{
    auto* download = new Download(network, context);
    auto* buffer = new QBuffer(download);
    buffer->open(QIODevice::WriteOnly);
    Download::Request request;
    request.url = QUrl(Deployment::current().fileServerUrl + u"/api/files/fonts/"_s + path);
    request.withFileKey = true;
    request.overallTimeoutMs = timeoutMs;
    request.maxBytes = maxBytes;
    QObject::connect(download, &Download::finished, context, [download, buffer, done = std::move(done)] {
        download->deleteLater();
        done(download->succeeded(), buffer->data());
    });
    download->start(request, buffer);
    return download;
}

bool fontlibrary::fetch(
    QNetworkAccessManager* network, const QString& path, int timeoutMs, qint64 maxBytes, QByteArray* body)
{
    QEventLoop loop;
    bool ok = false;
    bool ended = false;
    start(network, path, timeoutMs, maxBytes, &loop, [&](bool success, const QByteArray& data) {
        ok = success;
        *body = data;
        ended = true;
        loop.quit();
    });
    if (!ended)
        loop.exec();
    return ok;
}

QVBoxLayout* fontlibrary::buildFrame(QDialog* dialog, const QSize& size)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_StyledBackground, true);
    dialog->setObjectName(u"gateRoot"_s);
    dialog->setFixedSize(size);
    dialog->setStyleSheet(
        u"#gateRoot{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #171b22,stop:1 #0d1015);border:1px solid "
        "#262c34;border-radius:12px;}QPushButton#gateClose{color:#d0d5db;background:transparent;border:none;font-size:"
        "15px;}QPushButton#gateClose:hover{color:#ff8a75;}"_s);

    auto* root = new QVBoxLayout(dialog);
    root->setObjectName(u"gateRoot"_s);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* strip = new QWidget(dialog);
    strip->setFixedHeight(40);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(0, 0, 14, 0);
    stripRow->addStretch();
    auto* close = new QPushButton(u"×"_s, strip);
    close->setObjectName(u"gateClose"_s);
    close->setFixedSize(30, 30);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    stripRow->addWidget(close);
    root->addWidget(strip);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 28);
    body->addStretch();
    auto* panel = new QFrame(dialog);
    panel->setObjectName(u"panel"_s);
    panel->setFixedWidth(400);
    auto* form = new QVBoxLayout(panel);
    form->setContentsMargins(30, 24, 30, 22);
    form->setSpacing(8);
    body->addWidget(panel, 0, Qt::AlignHCenter);
    body->addStretch();
    root->addLayout(body, 1);
    return form;
}

void fontlibrary::fitHeight(QDialog* dialog)
{
    QLayout* layout = dialog->layout();
    if (!layout)
        return;
    layout->activate();
    const int need
        = layout->hasHeightForWidth() ? layout->totalHeightForWidth(dialog->width()) : layout->totalSizeHint().height();
    if (need > dialog->height())
        dialog->setFixedHeight(need);
}

FontDialog::FontDialog(QWidget* parent)
    : QDialog(parent)
{
    QVBoxLayout* form = fontlibrary::buildFrame(this, QSize(480, 560));
    QWidget* panel = form->parentWidget();

    auto* title = new QLabel(u"客户端字体"_s, panel);
    title->setObjectName(u"heroTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    form->addWidget(title);
    auto* sub = new QLabel(u"从字体库选择应用到游戏客户端（四个位置可分别设置），重启游戏后生效。"_s, panel);
    sub->setObjectName(u"heroSub"_s);
    sub->setWordWrap(true);
    sub->setAlignment(Qt::AlignCenter);
    form->addWidget(sub);
    form->addSpacing(4);
    m_client = new QLabel(panel);
    m_client->setObjectName(u"logoSub"_s);
    m_client->setWordWrap(true);
    m_client->setTextFormat(Qt::PlainText);
    form->addWidget(m_client);
    form->addSpacing(4);
    for (int i = 0; i < 4; ++i) {
        auto* slotTitle = new QLabel(kSlotTitles[i], panel);
        slotTitle->setObjectName(u"heroSub"_s);
        form->addWidget(slotTitle);
        m_combos[i] = new QComboBox(panel);
        m_combos[i]->addItem(u"（默认）"_s);
        form->addWidget(m_combos[i]);
    }
    form->addSpacing(6);
    auto* apply = new QPushButton(u"保存并应用"_s, panel);
    apply->setObjectName(u"btnPrimary"_s);
    apply->setCursor(Qt::PointingHandCursor);
    form->addWidget(apply);
    auto* restore = new QPushButton(u"恢复默认字体"_s, panel);
    restore->setObjectName(u"btnSecondary"_s);
    restore->setCursor(Qt::PointingHandCursor);
    form->addWidget(restore);
    m_status = new QLabel(panel);
    m_status->setObjectName(u"lobbyStatusText"_s);
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    form->addWidget(m_status);
    connect(apply, &QPushButton::clicked, this, &FontDialog::applySelection);
    connect(restore, &QPushButton::clicked, this, &FontDialog::restoreDefault);

    const QString dir = wowDataFontsDir();
    m_client->setText(dir.isEmpty() ? u"客户端：未设置（请先在首页选择客户端路径）"_s : u"客户端：%1"_s.arg(dir));
    fontlibrary::fitHeight(this);
    fetchList();
}

FontDialog::~FontDialog()
{
    // Downloads first: their replies belong to the network manager.
    qDeleteAll(findChildren<Download*>(Qt::FindDirectChildrenOnly));
}

QNetworkAccessManager* FontDialog::network()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

void FontDialog::fetchList()
{
    m_status->setText(u"正在获取字体库…"_s);
    fontlibrary::start(network(), u"fonts.json"_s, 15000, kMaxListBytes, this, [this](bool ok, const QByteArray& body) {
        if (!ok) {
            m_status->setText(u"字体库获取失败，请检查网络后重开本窗口"_s);
            return;
        }
        m_entries = fontlibrary::parse(body, kSafeFontName());
        if (m_entries.isEmpty()) {
            m_status->setText(u"字体库为空"_s);
            return;
        }
        for (QComboBox* combo : m_combos)
            for (const FontListEntry& e : std::as_const(m_entries))
                combo->addItem(e.name);
        fillCombos();
        m_status->clear();
    });
}

void FontDialog::fillCombos()
{
    QSettings s = settings();
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker block(m_combos[i]);
        m_combos[i]->setCurrentIndex(0);
        const QString saved = s.value(kFontKeys[i]).toString();
        for (int e = 0; e < m_entries.size(); ++e)
            if (m_entries[e].file == saved)
                m_combos[i]->setCurrentIndex(e + 1);
    }
}

QString FontDialog::wowDataFontsDir() const
{
    QString exe = settings().value(u"wow_path"_s).toString();
    if (exe.isEmpty() || !QFileInfo::exists(exe))
        exe = WowLauncher::defaultWowPath();
    if (exe.isEmpty())
        return {};
    return QFileInfo(exe).absolutePath() + u"/Data/Fonts"_s;
}

bool FontDialog::wowRunning() const
{
    for (const kestal::platform::ProcessInfo& p : kestal::platform::listProcesses())
        if (QString::fromStdString(p.exeName).contains(u"Wow.exe"_s, Qt::CaseInsensitive))
            return true;
    return false;
}

void FontDialog::applySelection()
{
    if (m_busy)
        return;
    if (wowRunning()) {
        m_status->setText(u"游戏运行中，请先退出游戏再修改字体"_s);
        return;
    }
    const QString dir = wowDataFontsDir();
    if (dir.isEmpty()) {
        m_status->setText(u"请先回到首页设置游戏客户端路径"_s);
        return;
    }
    int chosen = 0;
    for (QComboBox* combo : m_combos)
        chosen += combo->currentIndex() >= 1 ? 1 : 0;
    if (chosen == 0) {
        m_status->setText(u"请至少为一个位置选择字体"_s);
        return;
    }
    m_busy = true;
    QDir().mkpath(dir);
    int applied = 0;
    for (int i = 0; i < 4; ++i) {
        const int pos = m_combos[i]->currentIndex();
        if (pos < 1) {
            settings().setValue(kFontKeys[i], QString());
            continue;
        }
        const FontListEntry entry = m_entries.value(pos - 1);
        const QString target = dir + u'/' + kFontTargets[i];
        const QString backup = target + u".kestalbak"_s;
        m_status->setText(u"正在下载 %1（%2/4）…"_s.arg(entry.name).arg(i + 1));
        if (!QFile::exists(backup) && QFile::exists(target))
            QFile::copy(target, backup);
        if (downloadFont(entry.file, target)) {
            ++applied;
            settings().setValue(kFontKeys[i], entry.file);
        }
    }
    m_busy = false;
    if (applied == chosen)
        m_status->setText(u"已应用 %1 项，重启游戏后生效"_s.arg(applied));
    else
        m_status->setText(u"部分应用失败（%1/%2），请重试"_s.arg(applied).arg(chosen));
}

bool FontDialog::downloadFont(const QString& file, const QString& targetPath)
{
    QByteArray body;
    if (!fontlibrary::fetch(network(), file, 1800000, kMaxFontBytes, &body) || body.isEmpty())
        return false;
    const int id = QFontDatabase::addApplicationFontFromData(body);
    const bool loadable = id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty();
    if (id >= 0)
        QFontDatabase::removeApplicationFont(id);
    if (!loadable) {
        m_status->setText(u"字体文件损坏，已跳过"_s);
        return false;
    }
    QSaveFile out(targetPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size())
        return false;
    return out.commit();
}

void FontDialog::restoreDefault()
{
    if (m_busy)
        return;
    if (wowRunning()) {
        m_status->setText(u"游戏运行中，请先退出游戏再恢复字体"_s);
        return;
    }
    const QString dir = wowDataFontsDir();
    if (dir.isEmpty()) {
        m_status->setText(u"请先回到首页设置游戏客户端路径"_s);
        return;
    }
    int restored = 0;
    for (const QString& name : kFontTargets) {
        const QString target = dir + u'/' + name;
        const QString backup = target + u".kestalbak"_s;
        if (!QFile::exists(backup))
            continue;
        // The client's file is written over the library font before the
        // backup goes, so a failure leaves the slot with a font all the same.
        QFile in(backup);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(in.readAll()) != in.size() || !out.commit())
            continue;
        in.close();
        QFile::remove(backup);
        ++restored;
    }
    QSettings s = settings();
    for (const QString& key : kFontKeys)
        s.setValue(key, QString());
    s.sync();
    m_status->setText(restored > 0 ? u"已恢复默认 %1 项，重启游戏后生效"_s.arg(restored) : u"当前已是默认字体"_s);
    fillCombos();
}

void FontDialog::reject()
{
    if (m_busy)
        return;
    QDialog::reject();
}

void FontDialog::closeEvent(QCloseEvent* event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
