#include "ui/Drawing.h"

#include <QPen>

namespace orv::ui {

QColor ToColor(Rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

QFont MakeFont(int pixels, QFont::Weight weight) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

void FillRoundRect(QPainter& painter, const QRect& box, int corner, Rgb fill, Rgb border) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(ToColor(border), 1));
    painter.setBrush(ToColor(fill));
    // The pen's centre line runs half a pixel inside, so the border is the box's outermost pixels.
    const QRectF inner = QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(inner, corner / 2.0, corner / 2.0);
    painter.restore();
}

}  // namespace orv::ui
