#pragma once

#include <QAbstractButton>

namespace orv::ui {

// The violet connect button, drawn by the window's own hand: a rounded fill, darker while
// pressed, and its text in white, word-wrapped and centred.
class ConnectButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ConnectButton(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orv::ui
