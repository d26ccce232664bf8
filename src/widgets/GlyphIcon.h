// Icons drawn from the lucide icon font.
#pragma once

class QIcon;
class QWidget;

// The glyph on a 16 px square in the secondary text colour, sharp at the
// widget's device pixel ratio.
QIcon lucideIcon(const QWidget* widget, char32_t glyph);
