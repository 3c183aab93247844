/*
 * Finds the top row by a hit test just inside the viewport, then walks down while the next row
 * starts above the bottom edge, so a partly visible row counts.
 */
#include "ui/shown_rows.h"

#include <QAbstractItemView>

namespace ui {

RowRange ShownRows(const QAbstractItemView& view) {
    const QAbstractItemModel* model = view.model();
    const QModelIndex top = view.indexAt(QPoint(1, 1));
    if (!model || !top.isValid())
        return {};
    const int height = view.viewport()->height();
    RowRange range{top.row(), top.row()};
    while (range.Last + 1 < model->rowCount() &&
           view.visualRect(model->index(range.Last + 1, 0)).top() < height)
        ++range.Last;
    return range;
}

} // namespace ui
