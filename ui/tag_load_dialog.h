// The modal progress window of a tag load run (the OPC items of a gateway
// start, or automatic creation): progress bar 1023, status text 1024,
// counter text 1025 and Cancel 2.  The worker thread only stores the
// latest progress; the window shows it on its own timer, so a load of many
// thousand tags costs no event per tag.  Cancel clears Continue; the window
// closes itself once the worker is done.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QDialog>
#include <QTimer>

#include "engine/gateway/tag_load.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

class TagLoadWindow : public QDialog, public TagLoadDialog {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Automatic Object Creation";
    static constexpr int kShowPeriodMs = 40;

    TagLoadWindow(QWidget* parent, TagLoadMode mode);
    ~TagLoadWindow() override;

    // Worker side.
    void SetRange(int upper) override;
    void SetPosition(int position) override;
    void SetStatusText(const std::string& text) override;
    void SetCounterText(const std::string& text) override;
    bool Continue() const override { return continue_.load(); }

    // Shows the window modally over its parent until workerDone() is true.
    void RunModal(const std::function<bool()>& workerDone) override;

    TagLoadMode Mode() const { return mode_; }

protected:
    void reject() override; // Escape and the close button: as Cancel
    void closeEvent(QCloseEvent* event) override;

private:
    void Cancel();
    void ShowProgress();

    TagLoadMode mode_;
    std::atomic<bool> continue_{true};
    std::atomic<int> range_{0};
    std::atomic<int> position_{0};
    std::mutex textMutex_;
    std::string status_;
    std::string counter_;
    bool textsChanged_ = false;
    std::function<bool()> workerDone_;
    QTimer showTimer_;
    QProgressBar* progress_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* counter_label_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The factory the main window gives the gateway.
std::unique_ptr<TagLoadDialog> MakeTagLoadWindow(QWidget* parent, TagLoadMode mode);

} // namespace ui
