#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

// The game characters of each account, as the game server would know them:
// the profile, the shop's receiving character and the rescue's list all read
// this one roster.
class GameRoster {
public:
    struct Character {
        quint64 guid = 0;
        QString name;
        int race = 0;
        int klass = 0;
        int gender = 0;
        int level = 0;
        bool online = false;
    };

    GameRoster() { seed(); }

    void seed();
    QList<Character> characters(const QString& account) const { return m_byAccount.value(account); }
    const Character* byGuid(const QString& account, quint64 guid) const;
    const Character* byName(const QString& account, const QString& name) const;

    // {"<account>": [{guid, name, race, class, gender, level, online}]}
    QJsonObject toJson() const;
    // Replaces the characters of every account named in `roster`.
    QString apply(const QJsonObject& roster);

private:
    QHash<QString, QList<Character>> m_byAccount;
};
