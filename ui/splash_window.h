// The splash picture over the main window for a while after start; closes
// on its time-out, a mouse click or Escape, and deletes itself.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace ui {

class SplashWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 255;
    static constexpr int kTimeoutMs = 3000;

    SplashWindow(QWidget* over, int timeoutMs = kTimeoutMs);
    static QPixmap Picture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QPixmap picture_;
    int timer_ = 0;
};

} // namespace ui
