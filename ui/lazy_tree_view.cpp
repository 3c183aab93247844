#include "ui/lazy_tree_view.h"

#include <QApplication>
#include <QScrollBar>

namespace ui {
namespace {

constexpr int kFilledRole = Qt::UserRole + 100;

void DeleteChildren(QTreeWidgetItem* node) {
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    qDeleteAll(children);
}

} // namespace

LazyTreeView::LazyTreeView(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);
    connect(this, &QTreeWidget::itemExpanded, this, &LazyTreeView::OnExpanded);
    connect(&busyTimer_, &QTimer::timeout, this, [this] { BusyStep(); });
}

LazyTreeView::~LazyTreeView() = default;

void LazyTreeView::SetBusyIndicator(int periodMs, const QIcon& icon) {
    busyPeriodMs_ = periodMs > 0 ? periodMs : 0;
    busyIcon_ = icon;
}

void LazyTreeView::SetHasChildren(QTreeWidgetItem* node, bool hasChildren) {
    node->setChildIndicatorPolicy(hasChildren ? QTreeWidgetItem::ShowIndicator
                                              : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

bool LazyTreeView::IsFilled(const QTreeWidgetItem* node) { return node->data(0, kFilledRole).toBool(); }

void LazyTreeView::OnExpanded(QTreeWidgetItem* node) {
    if (filling_)
        return;
    if (IsFilled(node) && KeepChildren(node))
        return;
    RunFill(node);
}

void LazyTreeView::EnsureFilled(QTreeWidgetItem* node) {
    if (!node || filling_ || (IsFilled(node) && KeepChildren(node)))
        return;
    RunFill(node);
}

void LazyTreeView::RunFill(QTreeWidgetItem* node) {
    // The placeholder shows while the children are produced.
    QTreeWidgetItem* placeholder = nullptr;
    if (node) {
        DeleteChildren(node);
        placeholder = new QTreeWidgetItem(node, QStringList(QString::fromLatin1(kLoadingText)));
    } else {
        clear();
        placeholder = new QTreeWidgetItem(this, QStringList(QString::fromLatin1(kLoadingText)));
    }
    if (!busyIcon_.isNull())
        placeholder->setIcon(0, busyIcon_);
    filling_ = node ? node : invisibleRootItem();
    const bool busy = busyPeriodMs_ > 0;
    if (busy) {
        BeginFill();
        QApplication::setOverrideCursor(Qt::BusyCursor);
        busyTimer_.start(busyPeriodMs_);
    }
    if (isVisible())
        viewport()->repaint();

    const int scroll = verticalScrollBar()->value();
    setUpdatesEnabled(false);
    delete placeholder;
    const bool produced = Fill(node);
    if (busy) {
        busyTimer_.stop();
        QApplication::restoreOverrideCursor();
        EndFill();
    }
    if (node) {
        node->setData(0, kFilledRole, true);
        if (produced)
            SetHasChildren(node, node->childCount() > 0);
        else if (node->childCount() == 0) {
            SetHasChildren(node, false);
            node->setExpanded(false);
        }
    } else {
        verticalScrollBar()->setValue(scroll);
        if (topLevelItemCount() > 0)
            scrollToItem(topLevelItem(0));
    }
    filling_ = nullptr;
    setUpdatesEnabled(true);
}

void LazyTreeView::Refresh(QTreeWidgetItem* node) {
    if (filling_)
        return;
    RunFill(node);
}

} // namespace ui
