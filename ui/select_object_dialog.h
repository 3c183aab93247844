// "Select Object": the object type of a tag picked by name.
#pragma once

#include <QDialog>

class QComboBox;

namespace ui {

class SelectObjectDialog : public QDialog {
    Q_OBJECT
public:
    explicit SelectObjectDialog(QWidget* parent = nullptr);
    // The chosen index, 0 when the box has no selection.
    int Result() const;
    // Shows the dialog; true with type set on OK.
    static bool Run(QWidget* parent, int& type);

private:
    QComboBox* combo_ = nullptr;
};

} // namespace ui
