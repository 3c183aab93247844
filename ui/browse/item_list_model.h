// The item list of the tag browser: one column "OPC Tag Name" over a plain
// vector, so that ten thousand names are shown at once.
#pragma once

#include <QAbstractListModel>
#include <QStringList>

class ItemListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void SetNames(QStringList names);
    void Clear() { SetNames({}); }
    const QStringList& Names() const { return names_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList names_;
};
