// The rows an item view shows in its viewport now (flat models).
#pragma once

class QAbstractItemView;

namespace ui {

struct RowRange {
    int First = 0;
    int Last = -1; // none when Last < First
};

RowRange ShownRows(const QAbstractItemView& view);

} // namespace ui
