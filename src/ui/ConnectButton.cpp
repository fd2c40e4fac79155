/*
 * Paints the connect button by hand and makes Enter click it; the fill follows isDown and the ring
 * follows focus.
 */
#include "ui/ConnectButton.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/Drawing.h"
#include "ui/WindowLayout.h"

namespace orv::ui {

ConnectButton::ConnectButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::ArrowCursor);
}

void ConnectButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Rgb fill = isDown() ? kAccentPressed : kAccent;
    FillRoundRect(painter, rect(), kButtonCorner, fill, fill);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(ToColor(kAccentText), kFocusRingWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal inset = kFocusRingGap;
        // The ring sits inside the edge by the gap, and its radius shrinks by the same amount to
        // stay within the fill's corners.
        const qreal radius = kButtonCorner / 2.0 - inset;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
    }

    painter.setPen(ToColor(kAccentText));
    painter.setFont(MakeFont(kTextFontPx, QFont::DemiBold));
    QRect area = rect().adjusted(10, 4, -10, -4);
    const int flags = Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop;
    // The text is measured against a very tall box to get the full height of the wrapped text.
    const QRect measured = painter.boundingRect(QRect(area.left(), area.top(), area.width(), 100000), flags, text());
    // Shorter text is centred: an area 40 px tall with text 20 px tall moves the top down 10 px.
    // Taller text stays top-aligned.
    if (measured.height() < area.height()) area.setTop(area.top() + (area.height() - measured.height()) / 2);
    painter.drawText(area, flags, text());
}

void ConnectButton::keyPressEvent(QKeyEvent* event) {
    // Auto-repeats are ignored, so holding Enter clicks once; other keys, Space among them, go to
    // the base class.
    if (!event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

}  // namespace orv::ui
