#pragma once

#include <QString>

// The input rules of hub accounts: user names and nicknames.
class AuthField {
public:
    AuthField() = delete;

    // 2 to 20 UTF-16 units, each an ASCII letter, a digit or "_".
    static bool isValidUsername(const QString& name);

    // Empty when the nickname is acceptable, else the one user-facing error text.
    static QString nicknameError(const QString& name, bool allowEmpty);
};
