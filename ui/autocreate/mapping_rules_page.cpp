/*
 * Shows a check box and a type list for each mapping rule and writes them back into settings owned
 * by the sheet. The constructor places the rules by name in two columns but stores the controls by
 * rule index, so reading back does not depend on the layout.
 */
#include "ui/autocreate/mapping_rules_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>

#include "engine/tag_record.h"

namespace {

constexpr int kTypeChoices = 6;
// Rules by column, as the page shows them.
constexpr const char* kLeftColumn[] = {"FloatReadOnly", "FloatReadWrite", "ShortReadOnly", "ShortReadWrite",
                                       "DwordReadOnly", "DwordReadWrite", "StringReadOnly", "StringReadWrite"};
constexpr const char* kRightColumn[] = {"BooleanReadOnly", "BooleanReadWrite", "WordReadOnly",
                                        "WordReadWrite",   "LongReadOnly",     "LongReadWrite"};

} // namespace

MappingRulesPage::MappingRulesPage(AutoCreateSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName("231");
    auto* grid = new QGridLayout(this);
    auto place = [&](const char* name, int row, int column) {
        // The optional is dereferenced unchecked, so each name in the two columns must exist in
        // the rule table.
        const size_t rule = *RuleIndexByName(name);
        const MappingRuleInfo& info = MappingRuleTable()[rule];
        auto* enable = new QCheckBox(info.Label);
        enable->setObjectName(info.EnableValue);
        // Both 1 and 2 show as checked, but reading back stores 1, so a 2 does not survive OK.
        enable->setChecked(settings_.Rules[rule].Enable == 1 || settings_.Rules[rule].Enable == 2);
        auto* type = new QComboBox;
        type->setObjectName(info.TypeValue);
        for (int t = 0; t < kTypeChoices; ++t)
            type->addItem(ObjectTypeName(t));
        const int32_t current = settings_.Rules[rule].ObjectType;
        // A list index is the object type itself, 0 to 5; a stored 6 gives -1, no selection.
        type->setCurrentIndex(current >= 0 && current < kTypeChoices ? current : -1);
        // Each rule takes two grid columns: rules of column 1 go to grid columns 2 and 3.
        grid->addWidget(enable, row, column * 2);
        grid->addWidget(type, row, column * 2 + 1);
        enables_[rule] = enable;
        types_[rule] = type;
    };
    int row = 0;
    for (const char* name : kLeftColumn)
        place(name, row++, 0);
    row = 0;
    for (const char* name : kRightColumn)
        place(name, row++, 1);
    grid->setRowStretch(static_cast<int>(std::size(kLeftColumn)), 1);
}

void MappingRulesPage::ReadBackAndSave() {
    // Every rule must have been placed by the constructor, or its pointers here would be null.
    for (size_t rule = 0; rule < kMappingRuleCount; ++rule) {
        // A stored type outside the list leaves no selection: it is kept.
        if (types_[rule]->currentIndex() >= 0)
            settings_.Rules[rule].ObjectType = types_[rule]->currentIndex();
        settings_.Rules[rule].Enable = enables_[rule]->isChecked() ? 1 : 0;
    }
    SaveMappingRules(settings_.Rules);
}
