#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>

#include "ui/WindowLayout.h"

namespace orv::ui {

QColor ToColor(Rgb rgb);
// Arial (or the face that stands in for it) at `pixels` character height.
QFont MakeFont(int pixels, QFont::Weight weight);
// A filled rounded box with a 1-pixel border inside `box`; `corner` is the corner ellipse's size.
void FillRoundRect(QPainter& painter, const QRect& box, int corner, Rgb fill, Rgb border);

}  // namespace orv::ui
