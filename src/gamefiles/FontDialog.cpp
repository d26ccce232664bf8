#include "gamefiles/FontDialog.h"

#include "base/AppConfig.h"
#include "base/ClientPath.h"
#include "gamelink/WowLauncher.h"
#include "platform/Processes.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QSaveFile>
#include <QSettings>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kSlotTitles[4] = { u"主字体（界面/任务/地名）"_s, u"聊天（+物品/技能说明）"_s,
    u"伤害数字（+血条/经验条）"_s, u"小号数字（金币/堆叠/等级）"_s };
const QString kFontKeys[4] = { u"fonts_main"_s, u"fonts_chat"_s, u"fonts_damage"_s, u"fonts_number"_s };
const QString kFontTargets[4] = { u"ZYKai_T.TTF"_s, u"ZYHei.TTF"_s, u"ZYKai_C.TTF"_s, u"FRIZQT__.TTF"_s };

} // namespace

FontDialog::FontDialog(QWidget* parent)
    : FontLibraryDialog(parent, QSize(480, 560), u"客户端字体"_s,
        u"从字体库选择应用到游戏客户端（四个位置可分别设置），重启游戏后生效。"_s)
{
    QWidget* panel = form()->parentWidget();
    m_client = new QLabel(panel);
    m_client->setObjectName(u"logoSub"_s);
    m_client->setWordWrap(true);
    m_client->setTextFormat(Qt::PlainText);
    const QString dir = wowDataFontsDir();
    m_client->setText(dir.isEmpty() ? u"客户端：未设置（请先在首页选择客户端路径）"_s : u"客户端：%1"_s.arg(dir));
    form()->addWidget(m_client);
    form()->addSpacing(4);
    for (int i = 0; i < 4; ++i) {
        auto* slotTitle = new QLabel(kSlotTitles[i], panel);
        slotTitle->setObjectName(u"heroSub"_s);
        form()->addWidget(slotTitle);
        m_combos[i] = new QComboBox(panel);
        m_combos[i]->addItem(u"（默认）"_s);
        form()->addWidget(m_combos[i]);
    }
    finishForm();
    fetchList();
}

void FontDialog::fetchList()
{
    loadLibrary([this] {
        for (QComboBox* combo : m_combos)
            for (const FontListEntry& e : std::as_const(m_entries))
                combo->addItem(e.name);
        fillCombos();
    });
}

void FontDialog::fillCombos()
{
    QSettings s = AppConfig::userSettings();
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
    // A chosen client that has gone gives no folder, as none chosen does:
    // fonts never go into a client the player does not start.
    const WowLauncher::Client client = WowLauncher::currentClient(ClientPath::stored());
    if (!client.usable())
        return {};
    return QFileInfo(client.exe).absolutePath() + u"/Data/Fonts"_s;
}

bool FontDialog::wowRunning() const
{
    for (const kestal::platform::ProcessInfo& p : kestal::platform::listProcesses())
        if (QString::fromStdString(p.exeName).contains(u"Wow.exe"_s, Qt::CaseInsensitive))
            return true;
    return false;
}

QString FontDialog::changeableFontsDir(const QString& gameRunningText)
{
    if (wowRunning()) {
        m_status->setText(gameRunningText);
        return {};
    }
    const QString dir = wowDataFontsDir();
    if (dir.isEmpty())
        m_status->setText(u"请先回到首页设置游戏客户端路径"_s);
    return dir;
}

void FontDialog::applySelection()
{
    if (m_busy)
        return;
    const QString dir = changeableFontsDir(u"游戏运行中，请先退出游戏再修改字体"_s);
    if (dir.isEmpty())
        return;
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
            AppConfig::userSettings().setValue(kFontKeys[i], QString());
            continue;
        }
        const FontListEntry entry = m_entries.value(pos - 1);
        const QString target = dir + u'/' + kFontTargets[i];
        const QString backup = target + u".kestalbak"_s;
        m_status->setText(u"正在下载 %1（%2/4）…"_s.arg(entry.name, QString::number(i + 1)));
        if (!QFile::exists(backup) && QFile::exists(target))
            QFile::copy(target, backup);
        if (downloadFont(entry.file, target)) {
            ++applied;
            AppConfig::userSettings().setValue(kFontKeys[i], entry.file);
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
    if (!fetchFont(file, &body))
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
    const QString dir = changeableFontsDir(u"游戏运行中，请先退出游戏再恢复字体"_s);
    if (dir.isEmpty())
        return;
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
    QSettings s = AppConfig::userSettings();
    for (const QString& key : kFontKeys)
        s.setValue(key, QString());
    s.sync();
    m_status->setText(restored > 0 ? u"已恢复默认 %1 项，重启游戏后生效"_s.arg(restored) : u"当前已是默认字体"_s);
    fillCombos();
}
