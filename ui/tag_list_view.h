// The tag list's view (control 1103): one selectable row at a time, no
// editing, uniform rows; after each refresh pass it brings the rows it shows
// up to date, so only Value cells whose text changed are redrawn.
#pragma once

#include <QTreeView>

namespace ui {

class TagListModel;

class TagListView : public QTreeView {
    Q_OBJECT
public:
    TagListView(TagListModel& model, QWidget* parent = nullptr);
    ~TagListView() override;

private:
    void RefreshShownRows();

    TagListModel& model_;
};

} // namespace ui
