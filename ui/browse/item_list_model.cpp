/*
 * Serves a flat list of names to Qt views, replacing it as a whole inside a model reset so that
 * views drop their old indexes.
 */
#include "ui/browse/item_list_model.h"

void ItemListModel::SetNames(QStringList names) {
    beginResetModel();
    names_ = std::move(names);
    endResetModel();
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
    // List rows have no children, so a valid parent reports none.
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    // The tool tip repeats the name.
    if (!index.isValid() || index.row() >= names_.size() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return names_[index.row()];
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
        return QString("OPC Tag Name");
    return {};
}
