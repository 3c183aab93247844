/*
 * Lists one level of the tag tree as a table: folders and tags directly below a name prefix.
 * FillTagList builds and sorts the rows. Values are refreshed lazily: RefreshValues just raises a
 * generation number, and a row looks up its tag again when its value is read, sorted by or covered
 * by RefreshRows. The model keeps a pointer to the database, which must stay alive until Clear or
 * the next database is set.
 */
#include "ui/tag_list_model.h"

#include <algorithm>
#include <cstring>

#include "engine/tag_database.h"
#include "engine/tag_document.h"
#include "ui/tag_images.h"
#include "ui/tag_value_text.h"

namespace ui {
namespace {

// Folds ASCII letters only, without the locale, so the bytes of UTF-8 characters stay intact. The
// result serves as the key of names_.
std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

uint32_t ValueBits(const TagRecord& record) {
    uint32_t bits = 0;
    std::memcpy(&bits, &record.Value.u, sizeof bits);
    return bits;
}

int CompareBytes(const std::string& a, const std::string& b) {
    const int c = a.compare(b); // char_traits<char>::compare is unsigned byte-wise
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CompareNumbers(int32_t a, int32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

} // namespace

TagListModel::TagListModel(QObject* parent)
    : QAbstractTableModel(parent), folderPixmap_(TagImagePixmap(TagImage::ClosedFolder)),
      tagPixmap_(TagImagePixmap(TagImage::GreyFolder)), folderIcon_(FolderRowIcon()), tagIcon_(TagRowIcon()) {}

TagListModel::~TagListModel() = default;

int TagListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TagListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QString TagListModel::CellText(int row, int column) const {
    const TagListRow& r = rows_[static_cast<size_t>(row)];
    if (column == kName)
        return ToQ(r.Text);
    if (r.Kind != 0)
        return {};
    switch (column) {
    case kObjectType: return QString::number(r.ObjectType);
    case kInstance: return QString::number(r.Instance);
    case kValue:
        // Reading the cell brings the row up to date first, so a view cannot paint a value older
        // than the last RefreshValues.
        Refreshed(r);
        return r.ValueText;
    default: return {};
    }
}

const QPixmap& TagListModel::RowPixmap(int row) const {
    return rows_[static_cast<size_t>(row)].Kind == 1 ? folderPixmap_ : tagPixmap_;
}

QVariant TagListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    if (role == Qt::DecorationRole && index.column() == kName)
        return rows_[static_cast<size_t>(index.row())].Kind == 1 ? folderIcon_ : tagIcon_;
    return {};
}

QVariant TagListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[kColumnCount] = {"Name", "Object Type", "Instance", "Value"};
    return section >= 0 && section < kColumnCount ? QString::fromLatin1(titles[section]) : QVariant();
}

// Returns true when the shown text was set anew, and false for folders, rows already current and
// tags no longer found.
bool TagListModel::Refreshed(const TagListRow& row) const {
    if (row.Kind != 0 || row.Generation == generation_ || !db_)
        return false;
    // Marked before the lookup, so a missing tag is searched once per generation and not on each
    // paint. Its last text stays.
    row.Generation = generation_;
    const TagRecord* record = db_->FindTag(row.TagName);
    return record && SetValueFrom(row, *record);
}

// Formats the text again when the state differs, or when a good value has another type tag or
// other bits. While the state stays the same and is not good, a change of the value alone is
// ignored. A null text means that the row was never filled.
bool TagListModel::SetValueFrom(const TagListRow& row, const TagRecord& record) {
    const uint32_t bits = ValueBits(record);
    if (!row.ValueText.isNull() && row.ShownState == record.State &&
        (record.State != kTagStateGood || (row.ShownTag == record.Value.tag && row.ShownBits == bits)))
        return false;
    row.ShownState = record.State;
    row.ShownTag = record.Value.tag;
    row.ShownBits = bits;
    row.ValueText = ToQ(TagValueText(record));
    return true;
}

void TagListModel::AppendRow(TagListRow row) {
    row.Index = static_cast<int32_t>(rows_.size());
    ++names_[Folded(row.Text)];
    rows_.push_back(std::move(row));
}

// Adds at most one row for the tag. With the prefix "\Srv\", the tag "\Srv\Temp" gives the tag row
// "Temp", while "\Srv\Area.Pump" is cut at the dot and gives the folder row "Area". A new row goes
// to the end whatever the sort order.
void TagListModel::AddTagRow(const std::string& prefix, const TagRecord& record) {
    const std::string& name = record.TagName;
    // The name has to be longer than the prefix, so the rest is not empty.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return;
    const std::string_view rest(name.data() + prefix.size(), name.size() - prefix.size());
    const size_t cut = rest.find_first_of("\\.");
    const int first = static_cast<int>(rows_.size());
    if (cut != std::string_view::npos) {
        const std::string folder(rest.substr(0, cut));
        // Many tags share a folder, so just the first of them adds its row. The folded key makes
        // "Area" and "AREA" one folder.
        if (names_.count(Folded(folder)))
            return;
        beginInsertRows(QModelIndex(), first, first);
        TagListRow row;
        row.Kind = 1;
        row.Text = folder;
        AppendRow(std::move(row));
        endInsertRows();
        return;
    }
    beginInsertRows(QModelIndex(), first, first);
    TagListRow row;
    row.Kind = 0;
    row.Text = std::string(rest);
    row.TagName = name;
    // The value comes straight from the record, so the row counts as current and needs no lookup
    // in this generation.
    row.Generation = generation_;
    row.ObjectType = record.ObjectType;
    row.Instance = record.Instance;
    SetValueFrom(row, record);
    AppendRow(std::move(row));
    endInsertRows();
}

// The reset begins before signals are blocked and ends after they are restored, so views still
// hear of it. Sorting returns to the name column, ascending.
void TagListModel::FillTagList(const std::string& prefix, const TagDatabase& db) {
    beginResetModel();
    rows_.clear();
    names_.clear();
    db_ = &db;
    // Rows are gathered without a model signal each; one reset covers them.
    const bool blocked = blockSignals(true);
    db.ForEachTag([&](const TagRecord& record) { AddTagRow(prefix, record); });
    blockSignals(blocked);
    sortColumn_ = 0;
    ascending_ = true;
    Sort();
    endResetModel();
}

// Costs the same for any number of rows, as no tag is looked up here.
void TagListModel::RefreshValues(const TagDatabase& db) {
    db_ = &db;
    ++generation_;
    // Rows out of sight wait until they are read: the views refresh what they show.
    emit ValuesRefreshed();
}

void TagListModel::RefreshRows(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(rows_.size()) - 1);
    int changedFrom = -1;
    // Joins neighbouring changed rows into one signal. The loop runs one step past the last row,
    // where changed is false, to send a run that reaches the end. If rows 2 and 3 of 0 to 5
    // changed, the signal for 2 to 3 goes out at row 4.
    for (int row = first; row <= last + 1; ++row) {
        const bool changed = row <= last && Refreshed(rows_[static_cast<size_t>(row)]);
        if (changed && changedFrom < 0)
            changedFrom = row;
        if (!changed && changedFrom >= 0) {
            emit dataChanged(index(changedFrom, kValue), index(row - 1, kValue), {Qt::DisplayRole});
            changedFrom = -1;
        }
    }
}

void TagListModel::RemoveTagRow(const std::string& tagName) {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].Kind != 0 || rows_[i].TagName != tagName)
            continue;
        beginRemoveRows(QModelIndex(), static_cast<int>(i), static_cast<int>(i));
        // The name count must drop before the row is erased, since its key comes from the row's
        // text. The key goes away when no other row uses it.
        auto it = names_.find(Folded(rows_[i].Text));
        if (it != names_.end() && --it->second == 0)
            names_.erase(it);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        endRemoveRows();
        return;
    }
}

void TagListModel::Clear() {
    beginResetModel();
    // With no database, Refreshed leaves rows alone, so the old one may be destroyed after this.
    db_ = nullptr;
    rows_.clear();
    names_.clear();
    endResetModel();
}

void TagListModel::SortByColumn(int column) {
    if (column < 0 || column >= kColumnCount)
        return;
    // Choosing the current sort column again turns the direction round; a new column starts
    // ascending.
    if (column == sortColumn_) {
        ascending_ = !ascending_;
    } else {
        sortColumn_ = column;
        ascending_ = true;
    }
    emit layoutAboutToBeChanged();
    Sort();
    emit layoutChanged();
}

void TagListModel::Sort() {
    for (size_t i = 0; i < rows_.size(); ++i) {
        rows_[i].Index = static_cast<int32_t>(i);
        // Values are brought up to date before sorting starts, because a text that changed between
        // two comparisons would upset the order.
        if (sortColumn_ == kValue)
            Refreshed(rows_[i]);
    }
    const int column = sortColumn_;
    const bool ascending = ascending_;
    // A folder row compares by its text whatever the column; a tag row by
    // the sort column's cell (numbers read as a leading decimal).
    auto compare = [column](const TagListRow& a, const TagListRow& b) {
        if (a.Kind == 1 || column == kName)
            return CompareBytes(a.Text, b.Text);
        auto number = [column](const TagListRow& r) -> int32_t {
            if (r.Kind != 0)
                return 0;
            if (column == kObjectType)
                return r.ObjectType;
            if (column == kInstance)
                return r.Instance;
            return ParseDecimal(r.ValueText.toStdString());
        };
        return CompareNumbers(number(a), number(b));
    };
    std::stable_sort(rows_.begin(), rows_.end(), [&](const TagListRow& a, const TagListRow& b) {
        const int c = compare(a, b);
        // Both directions use a strict test, as the sort requires; negating the ascending one
        // would call equal rows less than each other.
        return ascending ? c < 0 : c > 0;
    });
}

} // namespace ui
