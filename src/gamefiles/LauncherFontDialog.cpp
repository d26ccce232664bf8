#include "gamefiles/LauncherFontDialog.h"

#include "base/AppConfig.h"
#include "platform/FileCommit.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

int LauncherFontDialog::s_curAppFontId = -1;

namespace {

QString fontFolder()
{
    return AppConfig::appDir() + u"/launcherfonts"_s;
}

} // namespace

LauncherFontDialog::LauncherFontDialog(QWidget* parent)
    : FontLibraryDialog(parent, QSize(480, 360), u"登录器字体"_s,
        u"从字体库选择登录器界面的字体，保存后即时应用，重启登录器后完整生效。"_s)
{
    m_list = new QComboBox(form()->parentWidget());
    m_list->addItem(u"（默认·云岫文楷）"_s);
    form()->addWidget(m_list);
    finishForm();
    fetchList();
}

void LauncherFontDialog::fetchList()
{
    loadLibrary([this] {
        const QString saved = AppConfig::userSettings().value(u"fonts_launcher"_s).toString();
        for (int i = 0; i < m_entries.size(); ++i) {
            m_list->addItem(m_entries[i].name);
            if (m_entries[i].file == saved)
                m_list->setCurrentIndex(i + 1);
        }
    });
}

void LauncherFontDialog::applySelection()
{
    if (m_busy)
        return;
    const int pos = m_list->currentIndex();
    if (pos < 1) {
        m_status->setText(u"请选择一款字体（或点恢复默认）"_s);
        return;
    }
    const FontListEntry entry = m_entries.value(pos - 1);
    QDir().mkpath(fontFolder());
    m_busy = true;
    m_status->setText(u"正在下载 %1…"_s.arg(entry.name));
    const QString path = fontFolder() + u'/' + entry.file;
    if (!downloadFont(entry.file, path)) {
        m_busy = false;
        m_status->setText(u"字体下载失败，请重试"_s);
        return;
    }
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
        m_busy = false;
        m_status->setText(u"字体加载失败（文件可能损坏）"_s);
        return;
    }
    // The font in use stays registered until the new one proves to have a family.
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        QFontDatabase::removeApplicationFont(id);
        m_busy = false;
        m_status->setText(u"字体无效"_s);
        return;
    }
    if (s_curAppFontId >= 0)
        QFontDatabase::removeApplicationFont(s_curAppFontId);
    s_curAppFontId = id;
    Theme::g_uiFontFamilyOverride = families.first();
    QFont font = QApplication::font();
    font.setFamilies(families);
    QApplication::setFont(font);
    AppConfig::userSettings().setValue(u"fonts_launcher"_s, entry.file);
    m_busy = false;
    m_status->setText(u"已保存并应用；重启登录器后完整生效"_s);
}

bool LauncherFontDialog::downloadFont(const QString& file, const QString& path)
{
    QByteArray body;
    if (!fetchFont(file, &body))
        return false;
    QFile part(path + u".part"_s);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = part.write(body) == body.size();
    part.close();
    if (!written) {
        part.remove();
        return false;
    }
    QFile::remove(path);
    // Never a copy: a rename the system refuses fails the download, as
    // every other failure here does.
    return kestal::platform::renameWithoutCopy(part.fileName().toStdString(), path.toStdString());
}

void LauncherFontDialog::restoreDefault()
{
    if (m_busy)
        return;
    if (s_curAppFontId >= 0) {
        QFontDatabase::removeApplicationFont(s_curAppFontId);
        s_curAppFontId = -1;
    }
    Theme::g_uiFontFamilyOverride.clear();
    QFont font = QApplication::font();
    font.setFamilies({ u"Vantor WenKai"_s, u"Microsoft YaHei UI"_s });
    QApplication::setFont(font);
    AppConfig::userSettings().setValue(u"fonts_launcher"_s, QString());
    m_status->setText(u"已恢复默认；重启登录器后完整生效"_s);
    m_list->setCurrentIndex(0);
}
