// The six service values of the secure configuration: built-in defaults,
// overridden by a valid "kestal.secfg" next to the program, read once per run.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vtq::sec {

struct Values {
    QString netName;
    QString netSecret;
    QString hmacKey;
    QString fileKey;
    QString gmeAppId;
    QString gmeAuthKey;
};

// Sets the defaults, then applies kestal.secfg when the whole file is valid.
// Only the first call does anything.
void initSecConfig();

QString netName();
QString netSecret();
QString hmacKey();
QString fileKey();
QString gmeAppId();
QString gmeAuthKey();

// The built-in defaults, unmasked.
Values builtInDefaults();

// The values a kestal.secfg file gives over `base`, or nullopt when any check
// fails (in which case nothing of the file may be applied).
std::optional<Values> parseSecFile(const QByteArray& file, const Values& base);

} // namespace vtq::sec
