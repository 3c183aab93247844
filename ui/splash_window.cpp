/*
 * Draws the splash picture once in code, shows it centred over the main window or the screen, and
 * closes on a timer, a click or Escape. The constructor does all the work up to the first paint;
 * afterwards the event handlers just copy the picture or close the window. Closing also deletes
 * the object, so it has to be created with new and not be used after close.
 */
#include "ui/splash_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

#include "ui/main_frame.h"

namespace ui {

QPixmap SplashWindow::Picture() {
    QPixmap picture(kWidth, kHeight);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0, QColor(18, 52, 96));
    sky.setColorAt(1, QColor(40, 110, 170));
    p.fillRect(picture.rect(), sky);
    // Two networks joined by the gateway.
    p.setPen(QPen(QColor(255, 255, 255, 90), 2));
    // Five lines on each side start 30 apart, at y = 60 to 180, and meet at y = 127, the middle of
    // the box drawn from 97 to 157. The box comes later so that it covers the line ends.
    for (int i = 0; i < 5; ++i) {
        p.drawLine(40, 60 + i * 30, 250, 127);
        p.drawLine(350, 127, 560, 60 + i * 30);
    }
    p.setBrush(QColor(250, 190, 40));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(250, 97, 100, 60), 10, 10);
    QFont title = p.font();
    title.setPointSize(20);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 170, kWidth, 40), Qt::AlignCenter, QString::fromLatin1(kMainTitle));
    QFont small = p.font();
    small.setPointSize(10);
    small.setBold(false);
    p.setFont(small);
    p.drawText(QRect(0, 210, kWidth, 24), Qt::AlignCenter, QStringLiteral("OPC  \u2194  BACnet"));
    return picture;
}

SplashWindow::SplashWindow(QWidget* over, int timeoutMs)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::Tool), picture_(Picture()) {
    setObjectName(QStringLiteral("SplashWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Qt may skip clearing the background because the picture fills the whole fixed-size window in
    // paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(picture_.size());
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::StrongFocus);
    QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                  : QRect(0, 0, kWidth, kHeight);
    // A hidden or minimized main window has no useful place on screen, so the screen's area stays
    // in use then.
    if (over && over->isVisible() && !over->isMinimized())
        area = over->frameGeometry();
    move(area.center() - rect().center());
    timer_ = startTimer(timeoutMs);
    show();
    // Paints at once, so the picture is there even if start-up work keeps the event loop from
    // running.
    repaint();
}

void SplashWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
}

void SplashWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        close();
}

void SplashWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

void SplashWindow::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_)
        return;
    // Qt timers repeat until killed.
    killTimer(timer_);
    timer_ = 0;
    close();
}

} // namespace ui
