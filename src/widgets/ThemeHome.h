// Style sheet of the home page, the social list, the mall and the rankings.
#pragma once

#include <QString>

namespace ThemeHome {

// The home style sheet with every token replaced. It comes last in the
// application sheet, so its font families win for every push button and tab.
QString qss();

} // namespace ThemeHome
