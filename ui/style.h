#pragma once
// How the window model's fonts and colours look on Qt: the designed fonts become the system's
// own faces, the system colours its palette roles.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <string>

class QLabel;

#include "forms/forms.h"

namespace rm::ui {

// "MS Sans Serif" becomes the system's sans-serif at the point size of the designed pixel height
// (-11 gives 8 points); "Fixedsys" becomes a monospace face of that pixel height.
QFont QtFont(const forms::Font& font);

// The colour of a model colour; the system colours take the palette's own.
QColor QtColor(forms::Color color, const QPalette& palette = QPalette());

// Applies a font with its colour to a widget (the colour through its palette).
void ApplyFont(QWidget& widget, const forms::Font& font);

// Puts a component at its designed place; a label without a size is sized to its text.
void Place(QWidget& widget, const forms::Rect& bounds);

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

class TMouseOverLabel;
// Label texts, fonts, places, visibility and (for link labels) the cursor, from the model.
void SyncLabel(QLabel& widget, const forms::Label& label);
void SyncLink(TMouseOverLabel& widget, const forms::LinkLabel& label);

}  // namespace rm::ui
