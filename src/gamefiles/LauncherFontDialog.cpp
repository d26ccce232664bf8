#include "gamefiles/LauncherFontDialog.h"

#include "base/AppConfig.h"
#include "gamefiles/Download.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

int LauncherFontDialog::s_curAppFontId = -1;

namespace {

const QRegularExpression& kSafeFontName()
{
    static const QRegularExpression re(u"^[A-Za-z0-9_-]+\\.ttf$"_s);
    return re;
}

constexpr qint64 kMaxFontBytes = 64 << 20;
constexpr qint64 kMaxListBytes = 1 << 20;

QSettings settings()
{
    return QSettings(u"Kestal"_s, u"Launcher"_s);
}

QString fontFolder()
{
    return AppConfig::appDir() + u"/launcherfonts"_s;
}

} // namespace

LauncherFontDialog::LauncherFontDialog(QWidget* parent)
    : QDialog(parent)
{
    QVBoxLayout* form = fontlibrary::buildFrame(this, QSize(480, 360));
    QWidget* panel = form->parentWidget();

    auto* title = new QLabel(u"登录器字体"_s, panel);
    title->setObjectName(u"heroTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    form->addWidget(title);
    auto* sub = new QLabel(u"从字体库选择登录器界面的字体，保存后即时应用，重启登录器后完整生效。"_s, panel);
    sub->setObjectName(u"heroSub"_s);
    sub->setWordWrap(true);
    sub->setAlignment(Qt::AlignCenter);
    form->addWidget(sub);
    form->addSpacing(4);
    m_list = new QComboBox(panel);
    m_list->addItem(u"（默认·云岫文楷）"_s);
    form->addWidget(m_list);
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
    connect(apply, &QPushButton::clicked, this, &LauncherFontDialog::applySelection);
    connect(restore, &QPushButton::clicked, this, &LauncherFontDialog::restoreDefault);

    fontlibrary::fitHeight(this);
    fetchList();
}

LauncherFontDialog::~LauncherFontDialog()
{
    // Downloads first: their replies belong to the network manager.
    qDeleteAll(findChildren<Download*>(Qt::FindDirectChildrenOnly));
}

QNetworkAccessManager* LauncherFontDialog::network()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

void LauncherFontDialog::fetchList()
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
        const QString saved = settings().value(u"fonts_launcher"_s).toString();
        for (int i = 0; i < m_entries.size(); ++i) {
            m_list->addItem(m_entries[i].name);
            if (m_entries[i].file == saved)
                m_list->setCurrentIndex(i + 1);
        }
        m_status->clear();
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
    settings().setValue(u"fonts_launcher"_s, entry.file);
    m_busy = false;
    m_status->setText(u"已保存并应用；重启登录器后完整生效"_s);
}

bool LauncherFontDialog::downloadFont(const QString& file, const QString& path)
{
    QByteArray body;
    if (!fontlibrary::fetch(network(), file, 1800000, kMaxFontBytes, &body) || body.isEmpty())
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
    return QFile::rename(path + u".part"_s, path);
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
    settings().setValue(u"fonts_launcher"_s, QString());
    m_status->setText(u"已恢复默认；重启登录器后完整生效"_s);
    m_list->setCurrentIndex(0);
}

void LauncherFontDialog::reject()
{
    if (m_busy)
        return;
    QDialog::reject();
}

void LauncherFontDialog::closeEvent(QCloseEvent* event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
