#include "AuthField.h"

namespace {

bool isAsciiWordChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

QString nicknameErrorText()
{
    return QStringLiteral("昵称要用2-16个字，不能带表情符号");
}

} // namespace

bool AuthField::isValidUsername(const QString& name)
{
    if (name.size() < 2 || name.size() > 20)
        return false;
    for (const QChar c : name) {
        if (!isAsciiWordChar(c.unicode()))
            return false;
    }
    return true;
}

QString AuthField::nicknameError(const QString& name, bool allowEmpty)
{
    if (name.isEmpty())
        return allowEmpty ? QString() : nicknameErrorText();
    if (name.front() == u' ' || name.back() == u' ')
        return nicknameErrorText();
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Emoji arrive as surrogate pairs, which fall outside every allowed range.
        if (!(u == u' ' || isAsciiWordChar(u) || (u >= 0x4E00 && u <= 0x9FFF)))
            return nicknameErrorText();
    }
    if (name.size() < 2 || name.size() > 16)
        return nicknameErrorText();
    return {};
}
