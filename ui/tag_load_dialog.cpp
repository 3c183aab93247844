/*
 * Shows the progress of a load that runs on another thread and passes a cancel request back to it.
 * The Set methods leave the latest range, position and texts in atomics or under textMutex_;
 * ShowProgress, run by showTimer_ inside the modal loop of RunModal, copies them to the widgets.
 * The loop ends when the workerDone callback turns true; Cancel, Escape and closing the window
 * just clear continue_, which the worker has to poll through Continue.
 */
#include "ui/tag_load_dialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ui {
namespace {

// The window's text uses CR LF line ends like the status texts it is given.
QString DisplayText(const std::string& text) {
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

} // namespace

TagLoadWindow::TagLoadWindow(QWidget* parent, TagLoadMode mode) : QDialog(parent), mode_(mode) {
    setObjectName(QStringLiteral("TagLoadDialog"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("1023"));
    // Minimum and maximum both 0 make a busy bar, shown until the worker sets a range.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    status_label_ = new QLabel(this);
    status_label_->setObjectName(QStringLiteral("1024"));
    status_label_->setWordWrap(true);
    // Room for three lines, so a longer status text does not shift the widgets below.
    status_label_->setMinimumHeight(status_label_->fontMetrics().lineSpacing() * 3);
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status_label_->setTextFormat(Qt::PlainText);
    counter_label_ = new QLabel(this);
    counter_label_->setObjectName(QStringLiteral("1025"));
    counter_label_->setTextFormat(Qt::PlainText);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("2"));
    connect(cancel_, &QPushButton::clicked, this, &TagLoadWindow::Cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_label_);
    layout->addWidget(progress_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(counter_label_, 1);
    bottom->addWidget(cancel_);
    layout->addLayout(bottom);
    setMinimumWidth(420);

    showTimer_.setInterval(kShowPeriodMs);
    connect(&showTimer_, &QTimer::timeout, this, &TagLoadWindow::ShowProgress);
}

TagLoadWindow::~TagLoadWindow() = default;

void TagLoadWindow::SetRange(int upper) {
    // The range travels in a 16-bit field in the original control.
    range_.store(upper > 0xFFFF ? 0xFFFF : upper);
}

void TagLoadWindow::SetPosition(int position) { position_.store(position); }

void TagLoadWindow::SetStatusText(const std::string& text) {
    std::lock_guard lock(textMutex_);
    status_ = text;
    textsChanged_ = true;
}

void TagLoadWindow::SetCounterText(const std::string& text) {
    std::lock_guard lock(textMutex_);
    counter_ = text;
    textsChanged_ = true;
}

void TagLoadWindow::Cancel() {
    continue_.store(false);
    cancel_->setEnabled(false);
}

// QDialog::reject is not called, as it would end the modal loop while the worker still runs.
void TagLoadWindow::reject() { Cancel(); }

void TagLoadWindow::closeEvent(QCloseEvent* event) {
    Cancel();
    event->ignore();
}

void TagLoadWindow::ShowProgress() {
    const int range = range_.load();
    if (progress_->maximum() != range)
        progress_->setRange(0, range);
    const int position = position_.load();
    progress_->setValue(position > range ? range : position);
    {
        std::lock_guard lock(textMutex_);
        if (textsChanged_) {
            status_label_->setText(DisplayText(status_));
            counter_label_->setText(QString::fromStdString(counter_));
            textsChanged_ = false;
        }
    }
    // Asked after the texts are copied; the callback is null outside RunModal.
    if (workerDone_ && workerDone_()) {
        showTimer_.stop();
        done(0);
    }
}

void TagLoadWindow::RunModal(const std::function<bool()>& workerDone) {
    workerDone_ = workerDone;
    // A load that is already over never flashes a window.
    if (workerDone_())
        return;
    // The size must be settled here, since the centring below subtracts half of it.
    adjustSize();
    if (QWidget* owner = parentWidget(); owner && owner->isVisible() && !owner->isMinimized()) {
        move(owner->frameGeometry().center() - rect().center());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    showTimer_.start();
    exec();
    // Picks up texts the worker stored after the last tick had copied them.
    ShowProgress();
    workerDone_ = nullptr;
}

std::unique_ptr<TagLoadDialog> MakeTagLoadWindow(QWidget* parent, TagLoadMode mode) {
    return std::make_unique<TagLoadWindow>(parent, mode);
}

} // namespace ui
