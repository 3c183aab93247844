// The on-screen log: one column "Message", at most 5001 lines, the newest
// at the bottom.  Lines come from any thread through the log's on-screen
// sink: the sender only appends to a pending list under a short lock and
// posts one wake-up, so a logging thread never waits for the window.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QTreeView>

namespace ui {

class DebugLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kKeepLines = 5000; // a line beyond this removes the oldest

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void AddLines(const std::vector<QString>& lines);
    void ClearLines();
    const QString& Line(int row) const { return lines_[static_cast<size_t>(row)]; }

private:
    std::deque<QString> lines_;
};

class DebugListCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit DebugListCtrl(QWidget* parent = nullptr);
    ~DebugListCtrl() override;

    // Becomes the process's on-screen log (LogMessage errors, ClearLog).
    void SetUp();

    // Any thread.
    void PostLine(const std::string& line);
    void PostClear();

    DebugLogModel& Lines() { return model_; }
    // Applies what was posted (the posted wake-up does this).
    void TakePending();

private:
    struct Pending {
        bool clear = false;
        std::string line;
    };
    // What the logging side reaches.  The list detaches itself (owner null)
    // under the lock before it goes, so a line the log's sink still delivers
    // afterwards is dropped instead of reaching a dead list.
    struct Inbox {
        std::mutex mutex;
        DebugListCtrl* owner = nullptr;
        std::vector<Pending> pending;
        bool wakePosted = false;
    };
    static void Post(Inbox& inbox, Pending item);

    DebugLogModel model_;
    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
    bool published_ = false;
};

} // namespace ui
