#pragma once

#include <QAbstractButton>

namespace orv::ui {

// The violet connect button, drawn by the window's own hand: a rounded fill, darker while
// pressed, and its text in white, word-wrapped and centred; a white ring inside while it has the
// keyboard's focus. Enter presses it as Space does.
class ConnectButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ConnectButton(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace orv::ui
