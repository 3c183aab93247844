/*
 * Draws the tag list and asks the model to renew just the rows on screen. After a refresh pass the
 * model's ValuesRefreshed reaches RefreshShownRows, which hands the shown row range to
 * RefreshRows; cells reported as changed are then painted by the delegate. The delegate bypasses
 * the index's roles, takes text and pixmap from the model by row number, and keeps laid-out texts
 * in a cache that the const paint may fill.
 */
#include "ui/tag_list_view.h"

#include <QHeaderView>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QStyledItemDelegate>

#include "ui/shown_rows.h"
#include "ui/tag_list_model.h"

namespace ui {
namespace {

// Draws a cell straight from the model's texts and the row's pixmap, each
// text laid out once and kept: the list repaints its value cells after every
// refresh, and the style's item drawing (every role read, a text layout per
// cell and paint) costs several times more.
class TagCellDelegate : public QStyledItemDelegate {
public:
    TagCellDelegate(const TagListModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // An index past the model's last row draws nothing, as the calls below look rows up by
        // number.
        if (index.row() >= model_.RowCount())
            return;
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active
                                                                              : QPalette::Inactive;
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        QRect text = option.rect.adjusted(kMargin, 0, -kMargin, 0);
        if (index.column() == TagListModel::kName) {
            const QPixmap& pixmap = model_.RowPixmap(index.row());
            painter->drawPixmap(text.left(), text.top() + (text.height() - pixmap.height()) / 2, pixmap);
            // With a 200 pixel cell at x 0 and a 16 pixel pixmap, the text starts at 3 + 16 + 3 =
            // 22 and has 175 pixels left.
            text.setLeft(text.left() + pixmap.width() + kMargin);
        }
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        const QString cell = model_.CellText(index.row(), index.column());
        const QStaticText& laidOut = LaidOut(cell, option.font);
        if (laidOut.size().width() <= text.width()) {
            painter->drawStaticText(QPointF(text.left(), text.top() + (text.height() - laidOut.size().height()) / 2),
                                    laidOut);
            return;
        }
        // Too wide for the cell: the shortened text depends on the column width, so it is made
        // afresh and not cached.
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          option.fontMetrics.elidedText(cell, Qt::ElideRight, text.width()));
    }

private:
    static constexpr int kMargin = 3;
    static constexpr qsizetype kKeptTexts = 4096; // then the cache starts again

    // The reference points into the hash and holds only until the next call, which may insert or
    // clear; paint uses it at once.
    const QStaticText& LaidOut(const QString& text, const QFont& font) const {
        auto it = laidOut_.find(text);
        if (it == laidOut_.end()) {
            if (laidOut_.size() >= kKeptTexts)
                laidOut_.clear();
            QStaticText entry(text);
            // Without this Qt would guess the format, and a value that looks like markup would be
            // drawn as rich text.
            entry.setTextFormat(Qt::PlainText);
            entry.prepare(QTransform(), font);
            it = laidOut_.insert(text, entry);
        }
        return *it;
    }

    const TagListModel& model_;
    mutable QHash<QString, QStaticText> laidOut_;
};

} // namespace

TagListView::TagListView(TagListModel& model, QWidget* parent) : QTreeView(parent), model_(model) {
    setObjectName(QStringLiteral("1103"));
    setModel(&model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view does not own its delegate, so the parent argument is what gets it deleted.
    setItemDelegate(new TagCellDelegate(model_, this));
    QHeaderView* columns = header();
    columns->setSectionsClickable(true);
    columns->setSortIndicatorShown(false);
    columns->setStretchLastSection(true);
    // Sections exist only once the model is set, so the widths come after setModel.
    columns->resizeSection(TagListModel::kName, 200);
    for (int column = 1; column < TagListModel::kColumnCount; ++column)
        columns->resizeSection(column, columns->fontMetrics().horizontalAdvance(
                                           model_.headerData(column, Qt::Horizontal).toString()) + 24);
    connect(columns, &QHeaderView::sectionClicked, &model_, &TagListModel::SortByColumn);
    connect(&model_, &TagListModel::ValuesRefreshed, this, &TagListView::RefreshShownRows);
}

TagListView::~TagListView() = default;

void TagListView::RefreshShownRows() {
    // A hidden view skips the pass; the model still renews a stale row when it is next read.
    if (!isVisible())
        return;
    const RowRange shown = ShownRows(*this);
    model_.RefreshRows(shown.First, shown.Last);
}

} // namespace ui
