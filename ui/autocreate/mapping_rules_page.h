// Second page of the automatic creation sheet: for each mapping rule a
// check box (the rule's Enable) and the object type to create.
#pragma once

#include <QWidget>

#include <array>

#include "engine/gateway/auto_create.h"

class QCheckBox;
class QComboBox;

class MappingRulesPage : public QWidget {
    Q_OBJECT
public:
    explicit MappingRulesPage(AutoCreateSettings& settings, QWidget* parent = nullptr);
    // OK on the sheet: the controls into the rules, and all 28 values saved.
    void ReadBackAndSave();

private:
    AutoCreateSettings& settings_;
    std::array<QCheckBox*, kMappingRuleCount> enables_{};
    std::array<QComboBox*, kMappingRuleCount> types_{};
};
