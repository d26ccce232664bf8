#include "GatewaySettings.h"

#include <QJsonArray>

namespace {

const QString kListening = QStringLiteral("listening");
const QString kHang = QStringLiteral("hang");
const QString kDelayMs = QStringLiteral("delay_ms");
const QString kPresenceAnswer = QStringLiteral("presence_answer");
const QString kProbeReply = QStringLiteral("probe_reply");
const QString kProbeGapMs = QStringLiteral("probe_gap_ms");
const QString kProbeClose = QStringLiteral("probe_close");
const QString kWorldAddress = QStringLiteral("world_address");
const QString kFinalBytes = QStringLiteral("final_bytes");
const QString kWorldHoldMs = QStringLiteral("world_hold_ms");

// Final packets are held in memory per connection.
constexpr int kMaxFinalBytes = 16 * 1024 * 1024;

bool readInt(const QJsonObject& patch, const QString& key, int min, int max, int* out, QString* error)
{
    if (!patch.contains(key))
        return true;
    const QJsonValue v = patch.value(key);
    if (!v.isDouble() || v.toDouble() < min || v.toDouble() > max) {
        *error = QStringLiteral("%1 must be a number from %2 to %3").arg(key).arg(min).arg(max);
        return false;
    }
    *out = v.toInt();
    return true;
}

bool readBool(const QJsonObject& patch, const QString& key, bool* out, QString* error)
{
    if (!patch.contains(key))
        return true;
    if (!patch.value(key).isBool()) {
        *error = key + QStringLiteral(" must be true or false");
        return false;
    }
    *out = patch.value(key).toBool();
    return true;
}

} // namespace

QJsonObject GatewaySettings::toJson() const
{
    QJsonValue answer;
    if (presenceStatus != 0) {
        QJsonObject a { { QStringLiteral("status"), presenceStatus }, { QStringLiteral("message"), presenceMessage } };
        if (presenceStatus == 403)
            a.insert(QStringLiteral("banned"), presenceBanned);
        answer = a;
    }
    QJsonArray reply;
    for (const QByteArray& chunk : probeReply)
        reply.append(QString::fromLatin1(chunk));
    return {
        { kListening, listening },
        { kHang, hang },
        { kDelayMs, delayMs },
        { kPresenceAnswer, answer },
        { kProbeReply, reply },
        { kProbeGapMs, probeGapMs },
        { kProbeClose, probeClose },
        { kWorldAddress, worldAddress },
        { kFinalBytes, finalBytes },
        { kWorldHoldMs, worldHoldMs },
    };
}

QString GatewaySettings::apply(const QJsonObject& patch)
{
    GatewaySettings next = *this;
    QString error;
    if (!readBool(patch, kListening, &next.listening, &error) || !readBool(patch, kHang, &next.hang, &error)
        || !readBool(patch, kProbeClose, &next.probeClose, &error)
        || !readInt(patch, kDelayMs, 0, 600000, &next.delayMs, &error)
        || !readInt(patch, kProbeGapMs, 0, 60000, &next.probeGapMs, &error)
        || !readInt(patch, kFinalBytes, 0, kMaxFinalBytes, &next.finalBytes, &error)
        || !readInt(patch, kWorldHoldMs, -1, 3600000, &next.worldHoldMs, &error))
        return error;

    if (patch.contains(kPresenceAnswer)) {
        const QJsonValue v = patch.value(kPresenceAnswer);
        if (v.isNull() || (v.isObject() && v.toObject().isEmpty())) {
            next.presenceStatus = 0;
            next.presenceMessage.clear();
            next.presenceBanned = false;
        } else {
            const QJsonObject a = v.toObject();
            const int status = a.value(QStringLiteral("status")).toInt();
            if (status < 200 || status > 599)
                return QStringLiteral("presence_answer needs a status from 200 to 599");
            next.presenceStatus = status;
            next.presenceMessage = a.value(QStringLiteral("message")).toString();
            next.presenceBanned = a.value(QStringLiteral("banned")).toBool(status == 403);
        }
    }

    if (patch.contains(kProbeReply)) {
        const QJsonValue v = patch.value(kProbeReply);
        next.probeReply.clear();
        if (v.isString()) {
            next.probeReply.append(v.toString().toLatin1());
        } else if (v.isArray()) {
            for (const QJsonValue& chunk : v.toArray()) {
                if (!chunk.isString())
                    return QStringLiteral("probe_reply chunks must be strings");
                next.probeReply.append(chunk.toString().toLatin1());
            }
        } else {
            return QStringLiteral("probe_reply must be a string or an array of strings");
        }
    }

    if (patch.contains(kWorldAddress)) {
        if (!patch.value(kWorldAddress).isString())
            return QStringLiteral("world_address must be a string");
        next.worldAddress = patch.value(kWorldAddress).toString();
    }

    *this = next;
    return {};
}
