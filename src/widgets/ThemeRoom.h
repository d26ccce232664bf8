// Style sheet of the voice room, direct messages and gifts.
#pragma once

#include <QString>

namespace ThemeRoom {

// The room style sheet with every token replaced by its plain table value
// (the user's launcher font is not put in front here).
QString qss();

} // namespace ThemeRoom
