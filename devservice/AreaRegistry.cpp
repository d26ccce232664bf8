#include "AreaRegistry.h"

#include "CdnArea.h"
#include "DiscoveryArea.h"
#include "FileServerArea.h"
#include "GameSiteArea.h"
#include "GatewayArea.h"
#include "HubArea.h"
#include "ManagedFileArea.h"
#include "ProductSiteArea.h"
#include "VoiceArea.h"

const std::vector<AreaRegistry::Entry>& AreaRegistry::entries()
{
    static const std::vector<Entry> list = {
        { QStringLiteral("gamesite"), [](ServiceCore& core) -> DevArea* { return new GameSiteArea(core); } },
        { QStringLiteral("hub"), [](ServiceCore& core) -> DevArea* { return new HubArea(core); } },
        { QStringLiteral("discovery"), [](ServiceCore& core) -> DevArea* { return new DiscoveryArea(core); } },
        { QStringLiteral("gateway-a"), [](ServiceCore& c) -> DevArea* { return GatewayArea::create(c, "gateway-a"); } },
        { QStringLiteral("gateway-b"), [](ServiceCore& c) -> DevArea* { return GatewayArea::create(c, "gateway-b"); } },
        { QStringLiteral("gateway-private"),
            [](ServiceCore& c) -> DevArea* { return GatewayArea::create(c, "gateway-private"); } },
        { QStringLiteral("files"), [](ServiceCore& core) -> DevArea* { return new ManagedFileArea(core); } },
        { QStringLiteral("cdn"), [](ServiceCore& core) -> DevArea* { return new CdnArea(core); } },
        { QStringLiteral("voice"), [](ServiceCore& core) -> DevArea* { return new VoiceArea(core); } },
        { QStringLiteral("productsite"), [](ServiceCore& core) -> DevArea* { return new ProductSiteArea(core); } },
    };
    return list;
}

QStringList AreaRegistry::names()
{
    QStringList n;
    for (const Entry& e : entries())
        n << e.name;
    return n;
}

DevArea* AreaRegistry::create(const QString& name, ServiceCore& core)
{
    for (const Entry& e : entries()) {
        if (e.name == name)
            return e.create(core);
    }
    return nullptr;
}
