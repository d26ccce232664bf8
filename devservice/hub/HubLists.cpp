#include "HubLists.h"

namespace {

const QStringList kLists = { QStringLiteral("friends"), QStringLiteral("dm_summary"), QStringLiteral("dm"),
    QStringLiteral("sessions"), QStringLiteral("members"), QStringLiteral("shop"), QStringLiteral("inventory") };

} // namespace

HubLists::HubLists(HubContext& hub)
    : HubTopic(hub)
{
}

void HubLists::seed()
{
    m_lengths.clear();
}

QJsonObject HubLists::save() const
{
    QJsonObject o;
    for (auto it = m_lengths.cbegin(); it != m_lengths.cend(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

QString HubLists::load(const QJsonObject& state)
{
    QHash<QString, int> lengths = m_lengths;
    for (auto it = state.begin(); it != state.end(); ++it) {
        if (!kLists.contains(it.key()))
            return QStringLiteral("no list named ") + it.key();
        if (it.value().isNull()) {
            lengths.remove(it.key());
            continue;
        }
        const int n = it.value().toInt(-1);
        if (!it.value().isDouble() || n < 0 || n > kMaxLength)
            return QStringLiteral("a list length is a number from 0 to %1").arg(kMaxLength);
        if (n == 0)
            lengths.remove(it.key());
        else
            lengths.insert(it.key(), n);
    }
    m_lengths = lengths;
    return {};
}

void HubLists::fill(const QString& list, QJsonArray& entries, const std::function<QJsonObject(int)>& make) const
{
    const int n = length(list);
    for (int i = 0; entries.size() < n; ++i)
        entries.append(make(i));
}

QString HubLists::playerName(int index)
{
    static const QStringList stems = { QStringLiteral("路人"), QStringLiteral("Player"), QStringLiteral("夜行的猫"),
        QStringLiteral("老王"), QStringLiteral("SilentSniper"), QStringLiteral("一只很长很长名字的咸鱼玩家"),
        QStringLiteral("狙神"), QStringLiteral("Ghost") };
    return stems.at(index % stems.size()) + QString::number(index);
}
