/*
 * Lets the user pick an object type from an editable box filled so that each entry's index is the
 * type number itself. Run shows the dialog modally and reads Result after OK; on Cancel the
 * caller's type keeps its old value.
 */
#include "ui/select_object_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/tag_record.h"

namespace ui {

SelectObjectDialog::SelectObjectDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SelectObjectDialog"));
    setWindowTitle(QStringLiteral("Select Object"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("1018"));
    combo_->setEditable(true);
    // Typed text must not become a new entry, or the indexes would no longer match the type
    // numbers.
    combo_->setInsertPolicy(QComboBox::NoInsert);
    for (int32_t type = 0; type < kTagObjectTypeCount; ++type)
        combo_->insertItem(type, QString::fromLatin1(ObjectTypeName(type)));
    combo_->setCurrentIndex(0);
    auto* form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral("Object Type"), this), combo_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(280);
}

// The shown text is looked up again instead of using the current index, because the box can be
// typed into. MatchFixedString compares the whole text without regard to case; no match gives type
// 0.
int SelectObjectDialog::Result() const {
    // Typed text that names no entry leaves no selection.
    const int found = combo_->findText(combo_->currentText(), Qt::MatchFixedString);
    return found < 0 ? 0 : found;
}

bool SelectObjectDialog::Run(QWidget* parent, int& type) {
    SelectObjectDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    type = dialog.Result();
    return true;
}

} // namespace ui
