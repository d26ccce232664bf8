// The required add-on. Until it is built, the preparation installs nothing
// and reports it as not in place; the enter sequence never stops on it.
#include "GameLink.h"

bool GameLink::writeNoTBC(const QString& exePath)
{
    Q_UNUSED(exePath);
    return false;
}

QByteArray GameLink::expectedNoTbcLua()
{
    return {};
}

QByteArray GameLink::expectedNoTbcToc()
{
    return QByteArrayLiteral("## Interface: 20400\n"
                             "## Title: DeDOZAvodovad\n"
                             "## Notes: Vanilla\n"
                             "## Author: Kestal\n"
                             "## Version: 1.12\n"
                             "## SavedVariables: DeDOZAvodovadDB\n"
                             "\n"
                             "DeDOZAvodovad.lua\n");
}
