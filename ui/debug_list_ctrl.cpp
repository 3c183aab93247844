#include "ui/debug_list_ctrl.h"

#include <QHeaderView>
#include <QScrollBar>

#include "platform/log.h"

namespace ui {

int DebugLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant DebugLogModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(lines_.size()))
        return {};
    return lines_[static_cast<size_t>(index.row())];
}

QVariant DebugLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QStringLiteral("Message");
    return {};
}

void DebugLogModel::AddLines(const std::vector<QString>& lines) {
    if (lines.empty())
        return;
    // Each line beyond 5000 held lines removes the oldest one first.
    const size_t keep = kKeepLines + 1;
    const size_t total = lines_.size() + lines.size();
    const size_t dropOld = total > keep ? std::min(lines_.size(), total - keep) : 0;
    const size_t skipNew = lines.size() > keep ? lines.size() - keep : 0;
    if (dropOld > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(dropOld) - 1);
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(dropOld));
        endRemoveRows();
    }
    const int first = static_cast<int>(lines_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(lines.size() - skipNew) - 1);
    lines_.insert(lines_.end(), lines.begin() + static_cast<std::ptrdiff_t>(skipNew), lines.end());
    endInsertRows();
}

void DebugLogModel::ClearLines() {
    if (lines_.empty())
        return;
    beginResetModel();
    lines_.clear();
    endResetModel();
}

DebugListCtrl::DebugListCtrl(QWidget* parent) : QTreeView(parent) {
    setObjectName(QStringLiteral("5"));
    setModel(&model_);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setFrameShadow(QFrame::Sunken);
    header()->setStretchLastSection(false);
    header()->resizeSection(0, 1000);
    inbox_->owner = this;
}

DebugListCtrl::~DebugListCtrl() {
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->owner = nullptr;
    }
    if (published_) {
        SetLogSink(nullptr);
        SetLogClearSink(nullptr);
    }
}

void DebugListCtrl::SetUp() {
    // The sinks hold the inbox, never the list itself.
    SetLogSink([inbox = inbox_](const std::string& line) { Post(*inbox, Pending{false, line}); });
    SetLogClearSink([inbox = inbox_] { Post(*inbox, Pending{true, {}}); });
    published_ = true;
}

void DebugListCtrl::PostLine(const std::string& line) { Post(*inbox_, Pending{false, line}); }

void DebugListCtrl::PostClear() { Post(*inbox_, Pending{true, {}}); }

// One queued call serves every item posted before it runs; a clear drops what waits.
void DebugListCtrl::Post(Inbox& inbox, Pending item) {
    std::lock_guard lock(inbox.mutex);
    if (!inbox.owner)
        return;
    if (item.clear)
        inbox.pending.clear();
    inbox.pending.push_back(std::move(item));
    if (inbox.wakePosted)
        return;
    inbox.wakePosted = true;
    QMetaObject::invokeMethod(inbox.owner, &DebugListCtrl::TakePending, Qt::QueuedConnection);
}

void DebugListCtrl::TakePending() {
    std::vector<Pending> taken;
    {
        std::lock_guard lock(inbox_->mutex);
        taken.swap(inbox_->pending);
        inbox_->wakePosted = false;
    }
    std::vector<QString> lines;
    lines.reserve(taken.size());
    for (Pending& p : taken) {
        if (p.clear) {
            lines.clear();
            model_.ClearLines();
            continue;
        }
        lines.push_back(QString::fromStdString(p.line));
    }
    const bool atBottom = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    model_.AddLines(lines);
    if (atBottom && !lines.empty())
        scrollToBottom();
}

} // namespace ui
