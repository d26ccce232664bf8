// The required add-on: installed or repaired before every launch, together
// with the time-manager add-on's fixed file, and turned back on wherever an
// add-on list disables it.
#include "GameLink.h"

#include "base/Deployment.h"
#include "gamelink/ClientFileWriter.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Hides the time manager's complaints about its missing table of contents
// and the two frames the server does not use.
const QByteArray kNoTbcLua
    = QByteArrayLiteral("local function isTimeManagerText(text)\n"
                        "    return type(text) == \"string\"\n"
                        "        and (string.find(text, \"TimeManager\", 1, true) ~= nil\n"
                        "            or string.find(text, \"Blizzard_Time\", 1, true) ~= nil)\n"
                        "end\n"
                        "\n"
                        "local originalMessage = message\n"
                        "message = function(text, ...)\n"
                        "    if isTimeManagerText(text) then\n"
                        "        return\n"
                        "    end\n"
                        "    return originalMessage(text, ...)\n"
                        "end\n"
                        "\n"
                        "if UIErrorsFrame then\n"
                        "    local originalAddMessage = UIErrorsFrame.AddMessage\n"
                        "    UIErrorsFrame.AddMessage = function(frame, text, ...)\n"
                        "        if isTimeManagerText(text) then\n"
                        "            return\n"
                        "        end\n"
                        "        return originalAddMessage(frame, text, ...)\n"
                        "    end\n"
                        "end\n"
                        "\n"
                        "local loader = CreateFrame(\"Frame\")\n"
                        "loader:RegisterEvent(\"ADDON_LOADED\")\n"
                        "loader:SetScript(\"OnEvent\", function(frame, event, name)\n"
                        "    if event == \"ADDON_LOADED\" and name == \"DeDOZAvodovad\" then\n"
                        "        if Continent3Button then\n"
                        "            Continent3Button:Hide()\n"
                        "        end\n"
                        "        if LFGParentFrame then\n"
                        "            LFGParentFrame:Hide()\n"
                        "        end\n"
                        "        DEFAULT_CHAT_FRAME:AddMessage(\"|cff00ff00[DeDOZAvodovad]|r loaded\")\n"
                        "        frame:UnregisterEvent(\"ADDON_LOADED\")\n"
                        "    end\n"
                        "end)\n");

const QByteArray kNoTbcToc = QByteArrayLiteral("## Interface: 20400\n"
                                               "## Title: DeDOZAvodovad\n"
                                               "## Notes: Vanilla\n"
                                               "## Author: Kestal\n"
                                               "## Version: 1.12\n"
                                               "## SavedVariables: DeDOZAvodovadDB\n"
                                               "\n"
                                               "DeDOZAvodovad.lua\n");

struct MustEnable {
    QByteArray prefix;
    QByteArray line;
};

const MustEnable kMust[] = {
    { "blizzard_timemanager:", "Blizzard_TimeManager: enabled" },
    { "dedozavodovad:", "DeDOZAvodovad: enabled" },
};

bool sameContent(const QString& path, const QByteArray& expected)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == expected;
}

void reenableAddonsInTxt(const QString& clientDir)
{
    const QString wtf = clientDir + u"/WTF"_s;
    if (!QFileInfo(wtf).isDir())
        return;
    QDirIterator it(wtf, { u"AddOns.txt"_s }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QByteArray content;
        {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            content = file.readAll();
        }
        if (content.isEmpty())
            continue;

        QByteArray out;
        out.reserve(content.size());
        bool changed = false;
        qsizetype start = 0;
        while (start < content.size()) {
            const qsizetype lf = content.indexOf('\n', start);
            const qsizetype end = lf < 0 ? content.size() : lf + 1;
            const QByteArray line = content.mid(start, end - start);
            start = end;
            QByteArray lineEnd;
            if (line.endsWith("\r\n"))
                lineEnd = "\r\n";
            else if (line.endsWith('\n'))
                lineEnd = "\n";
            const QByteArray key = line.chopped(lineEnd.size()).trimmed().toLower();
            const MustEnable* hit = nullptr;
            for (const MustEnable& must : kMust) {
                if (key.startsWith(must.prefix) && key.contains("disabled")) {
                    hit = &must;
                    break;
                }
            }
            if (hit) {
                out += hit->line + lineEnd;
                changed = true;
            } else {
                out += line;
            }
        }
        if (!changed)
            continue;
        if (ClientFileWriter::writeWhole(path, out))
            qDebug().noquote() << "[GameLink] AddOns.txt 已将被禁用插件改回 enabled:" << path;
        else
            qDebug().noquote() << "[GameLink] [WARN] AddOns.txt 修复写回失败:" << path;
    }
}

} // namespace

bool GameLink::writeNoTBC(const QString& exePath)
{
    const QString clientDir = QFileInfo(exePath).absolutePath();

    const QString addonDir = clientDir + u"/Interface/AddOns/DeDOZAvodovad"_s;
    const QString lua = addonDir + u"/DeDOZAvodovad.lua"_s;
    const QString toc = addonDir + u"/DeDOZAvodovad.toc"_s;
    bool addonInPlace = sameContent(lua, kNoTbcLua) && sameContent(toc, kNoTbcToc);
    if (!addonInPlace) {
        QDir().mkpath(addonDir);
        addonInPlace = ClientFileWriter::writeWhole(lua, kNoTbcLua) && ClientFileWriter::writeWhole(toc, kNoTbcToc);
        if (!addonInPlace)
            qDebug().noquote() << "[GameLink] NoTBC 注入失败(不阻断):" << addonDir;
    }

    const QString tmDir = clientDir + u"/Interface/AddOns/Blizzard_TimeManager"_s;
    const QString pub = tmDir + u"/Blizzard_TimeManager.pub"_s;
    const QByteArray tmPub = Deployment::current().tmPub;
    bool pubInPlace = sameContent(pub, tmPub);
    if (!pubInPlace) {
        QDir().mkpath(tmDir);
        pubInPlace = ClientFileWriter::writeWhole(pub, tmPub);
        if (!pubInPlace)
            qDebug().noquote() << "[GameLink] [WARN] TimeManager.pub 写入失败:" << pub;
    }

    for (const QString& name :
        { u"Blizzard_TimeManager.toc"_s, u"Blizzard_TimeManager.toc.old"_s, u"Blizzard_TimeManager.old"_s }) {
        const QString path = tmDir + u'/' + name;
        if (QFileInfo::exists(path))
            QFile::remove(path);
    }

    reenableAddonsInTxt(clientDir);
    return addonInPlace && pubInPlace;
}

QByteArray GameLink::expectedNoTbcLua()
{
    return kNoTbcLua;
}

QByteArray GameLink::expectedNoTbcToc()
{
    return kNoTbcToc;
}
