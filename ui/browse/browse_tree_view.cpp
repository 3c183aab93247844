/*
 * Fills tree nodes on demand. Expanding an unfilled node puts a placeholder under it, asks the
 * subclass for a producer on the window's thread and hands that to BackgroundTasks; FinishFill
 * later swaps the placeholder for sorted items, back on the window's thread. pending_ links the
 * two ends by a fresh token per fill. A running worker cannot be stopped, so a fill is abandoned
 * by erasing its token. Code that deletes items must also drop their entries before returning to
 * the event loop, or the stored pointers dangle.
 */
#include "ui/browse/browse_tree_view.h"

#include <QHeaderView>
#include <QPainter>

#include <cmath>

namespace {

constexpr int kBrowseItemType = QTreeWidgetItem::UserType + 1;
constexpr int kBusyFrames = 8;

// A tree item that owns its BrowseNode. The child indicator is forced on for nodes with
// HasChildren, as they start without child items and could not be expanded otherwise.
class BrowseItem : public QTreeWidgetItem {
public:
    explicit BrowseItem(BrowseNode n) : QTreeWidgetItem(kBrowseItemType), node(std::move(n)) {
        setText(0, QString::fromStdString(node.Label));
        if (!node.Comment.empty())
            setToolTip(0, QString::fromStdString(node.Comment));
        setChildIndicatorPolicy(node.HasChildren ? ShowIndicator : DontShowIndicator);
    }
    BrowseNode node;
    // Set once a fill has delivered, even an empty one; Refresh resets it.
    bool filled = false;
};

// The type tag is what makes the static_cast valid. Placeholders are plain QTreeWidgetItems and
// yield null, as does a null item.
BrowseItem* AsBrowseItem(QTreeWidgetItem* item) {
    return item && item->type() == kBrowseItemType ? static_cast<BrowseItem*>(item) : nullptr;
}

// An item counts as within itself.
bool IsWithin(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor) {
    for (; item; item = item->parent())
        if (item == ancestor)
            return true;
    return false;
}

// One frame of the busy indicator: a dot circling the centre.
QIcon BusyFrame(int step) {
    // Drawn on the first call and then reused; QPixmap needs the running GUI application, so this
    // cannot be a namespace-level constant.
    static std::vector<QIcon> frames;
    if (frames.empty()) {
        for (int i = 0; i < kBusyFrames; ++i) {
            QPixmap pixmap(16, 16);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            for (int k = 0; k < kBusyFrames; ++k) {
                // Steps since the head dot passed position k, which sets the fading. In frame 0,
                // dot 0 has age 0 and alpha 255, while dot 1 has age 7 and alpha 255 - 196 = 59.
                const int age = (i - k + kBusyFrames) % kBusyFrames;
                painter.setBrush(QColor(40, 90, 170, 255 - age * 28));
                painter.setPen(Qt::NoPen);
                const double angle = k * 2 * 3.14159265358979 / kBusyFrames;
                painter.drawEllipse(QPointF(8 + 5.5 * std::cos(angle), 8 + 5.5 * std::sin(angle)), 1.6, 1.6);
            }
            frames.emplace_back(pixmap);
        }
    }
    return frames[static_cast<size_t>(step % kBusyFrames)];
}

} // namespace

BrowseTreeView::BrowseTreeView(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemExpanded, this, &BrowseTreeView::OnExpanded);
    connect(&busyTimer_, &QTimer::timeout, this, &BrowseTreeView::StepBusyIndicator);
}

BrowseTreeView::~BrowseTreeView() = default;

// The pointer refers into the item, so it is valid only until that item is deleted, for instance
// by a refresh of its parent.
const BrowseNode* BrowseTreeView::NodeOf(const QTreeWidgetItem* item) const {
    const auto* browse = AsBrowseItem(const_cast<QTreeWidgetItem*>(item));
    return browse ? &browse->node : nullptr;
}

const BrowseNode* BrowseTreeView::SelectedNode() const {
    const auto items = selectedItems();
    return items.isEmpty() ? nullptr : NodeOf(items.front());
}

QTreeWidgetItem* BrowseTreeView::FindChild(QTreeWidgetItem* parent, const QString& text) const {
    QTreeWidgetItem* root = parent ? parent : invisibleRootItem();
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0) == text)
            return root->child(i);
    return nullptr;
}

void BrowseTreeView::FillRoot(bool expandFirst) {
    // The entries point to items that clear() deletes. Workers still running finish normally, but
    // FinishFill no longer knows their tokens.
    pending_.clear();
    clear();
    auto* placeholder = new QTreeWidgetItem(QStringList(PlaceholderText()));
    addTopLevelItem(placeholder);
    const uint64_t token = nextToken_++;
    pending_[token] = {nullptr, placeholder, expandFirst};
    // One timer serves all fills; it is left alone when active, so a further fill does not restart
    // the current interval.
    if (busyPeriod_ > 0 && !busyTimer_.isActive())
        busyTimer_.start(busyPeriod_);
    tasks_.Run<std::vector<BrowseNode>>(MakeProducer(nullptr),
                                        [this, token](std::vector<BrowseNode> nodes) { FinishFill(token, std::move(nodes)); });
}

void BrowseTreeView::Refresh(QTreeWidgetItem* item) {
    if (!item) {
        FillRoot(false);
        return;
    }
    if (auto* browse = AsBrowseItem(item))
        browse->filled = false;
    StartFill(item);
}

void BrowseTreeView::OnExpanded(QTreeWidgetItem* item) {
    auto* browse = AsBrowseItem(item);
    // Collapsing and expanding a filled node again does not repeat the enumeration.
    if (!browse || browse->filled)
        return;
    // A node collapsed and expanded while loading is not yet filled, so the pending entry is what
    // prevents a second worker.
    for (const auto& [token, fill] : pending_)
        if (fill.item == item)
            return; // already being filled
    StartFill(item);
}

void BrowseTreeView::DeleteChildren(QTreeWidgetItem* item) {
    // Abandons fills of descendants before their items are deleted. The node's own entry is kept
    // here and dropped by StartFill; top-level fills have a null item and are skipped.
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->second.item && it->second.item != item && IsWithin(it->second.item, item) ? pending_.erase(it)
                                                                                          : std::next(it);
    qDeleteAll(item->takeChildren());
}

void BrowseTreeView::StartFill(QTreeWidgetItem* item) {
    auto* browse = AsBrowseItem(item);
    if (!browse)
        return;
    DeleteChildren(item);
    // Drops an earlier fill of this node, whose placeholder was deleted just above; its late
    // result will be ignored.
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->second.item == item ? pending_.erase(it) : std::next(it);
    auto* placeholder = new QTreeWidgetItem(QStringList(PlaceholderText()));
    item->addChild(placeholder);
    item->setExpanded(true);
    const uint64_t token = nextToken_++;
    pending_[token] = {item, placeholder, false};
    if (busyPeriod_ > 0 && !busyTimer_.isActive())
        busyTimer_.start(busyPeriod_);
    tasks_.Run<std::vector<BrowseNode>>(
        MakeProducer(&browse->node),
        [this, token](std::vector<BrowseNode> nodes) { FinishFill(token, std::move(nodes)); });
}

void BrowseTreeView::FinishFill(uint64_t token, std::vector<BrowseNode> children) {
    auto it = pending_.find(token);
    if (it == pending_.end())
        return; // the node was deleted or filled again meanwhile
    // Copied because the erase below destroys the map entry.
    const PendingFill fill = it->second;
    pending_.erase(it);
    if (pending_.empty())
        busyTimer_.stop();
    // Siblings always appear in label order, whatever order the producer used.
    SortByLabel(children);
    QTreeWidgetItem* parent = fill.item ? fill.item : invisibleRootItem();
    setUpdatesEnabled(false);
    // Deleting a QTreeWidgetItem also removes it from its parent, so childCount() below counts
    // only real children.
    delete fill.placeholder;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(children.size()));
    for (auto& node : children) {
        auto* item = new BrowseItem(std::move(node));
        // The node was moved into the item, so the icon must be chosen from item->node.
        item->setIcon(0, IconFor(item->node));
        items.append(item);
    }
    parent->addChildren(items);
    if (auto* browse = AsBrowseItem(fill.item)) {
        browse->filled = true;
        // Nothing was found: the arrow disappears, and filled keeps the node from being queried
        // again until Refresh.
        if (parent->childCount() == 0) {
            browse->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
            browse->setExpanded(false);
        }
    }
    setUpdatesEnabled(true);
    if (!fill.item && fill.expandFirst && topLevelItemCount() > 0)
        topLevelItem(0)->setExpanded(true);
    emit NodeFilled(fill.item);
}

// Advances all placeholders to the same frame, so that parallel fills turn in step.
void BrowseTreeView::StepBusyIndicator() {
    ++busyStep_;
    for (auto& [token, fill] : pending_)
        fill.placeholder->setIcon(0, BusyFrame(busyStep_));
}
