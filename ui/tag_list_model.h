// The rows of the tag list: folder rows and tag rows directly under the
// selected tree node, with the object type, instance and value text of
// each tag.  Built by AddTagRow/FillTagList, refreshed by RefreshValues,
// sorted by a click on a column header.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QIcon>
#include <QPixmap>


class TagDatabase;
struct TagRecord;

namespace ui {

struct TagListRow {
    int32_t Kind = -1; // 0 tag row, 1 folder row
    int32_t Reserved = 0;
    int32_t Index = 0;
    std::string Text;
    std::string TagName;
    // Tag rows: the shown cells and what the value text was made from.
    int32_t ObjectType = 0;
    int32_t Instance = 0;
    mutable QString ValueText;
    mutable uint32_t Generation = 0; // the refresh pass the value text is from
    mutable int32_t ShownState = 0;
    mutable uint32_t ShownTag = 0;  // the value's data type
    mutable uint32_t ShownBits = 0; // its REAL or ENUMERATED word
};

class TagListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName = 0, kObjectType = 1, kInstance = 2, kValue = 3, kColumnCount = 4 };

    explicit TagListModel(QObject* parent = nullptr);
    ~TagListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Adds the row of a record that lies under prefix (a folder row for a
    // deeper one, once per folder name).
    void AddTagRow(const std::string& prefix, const TagRecord& record);
signals:
    // After a refresh pass: a view brings the rows it shows up to date (RefreshRows).
    void ValuesRefreshed();

public:
    // Empties the list, adds the rows of every record, sorts by name.
    void FillTagList(const std::string& prefix, const TagDatabase& db);
    // Rewrites the value text of every tag row whose record still exists.
    // The rows the view shows are rewritten in the pass (ValuesRefreshed);
    // any other row when it is next read (drawn or sorted).
    void RefreshValues(const TagDatabase& db);
    // Brings rows first..last up to the last pass: one dataChanged per run
    // of Value cells whose text changed, none when nothing did.
    void RefreshRows(int first, int last);
    void RemoveTagRow(const std::string& tagName);
    void Clear();

    // A click on header column: same column reverses, another sorts ascending.
    void SortByColumn(int column);
    int SortColumn() const { return sortColumn_; }
    bool Ascending() const { return ascending_; }

    const TagListRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // The text of a cell as the list shows it.
    QString CellText(int row, int column) const;
    // The image of a row's Name cell.
    const QPixmap& RowPixmap(int row) const;

private:
    void AppendRow(TagListRow row);
    void Sort();
    static bool SetValueFrom(const TagListRow& row, const TagRecord& record);
    // Brings a tag row's value text up to the last refresh pass; true when the text changed.
    bool Refreshed(const TagListRow& row) const;

    std::vector<TagListRow> rows_;
    // Case-folded Name texts -> how many rows carry them.
    std::unordered_map<std::string, int> names_;
    const TagDatabase* db_ = nullptr;
    uint32_t generation_ = 0;
    int sortColumn_ = -1;
    bool ascending_ = true;
    QPixmap folderPixmap_, tagPixmap_;
    QIcon folderIcon_, tagIcon_;
};

} // namespace ui
