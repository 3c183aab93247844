// The property sheet of automatic object creation: the server to map and
// the mapping rules.
#pragma once

#include <QDialog>

#include <functional>

#include "engine/gateway/auto_create.h"

class Gateway;
class MappingRulesPage;
class QTabWidget;
class SelectServerPage;

class AutoCreateSheet : public QDialog {
    Q_OBJECT
public:
    // Reads the mapping rules from the registry; the server starts empty.
    explicit AutoCreateSheet(QWidget* parent = nullptr);
    const AutoCreateSettings& Settings() const { return settings_; }
    SelectServerPage* ServerPage() const { return serverPage_; }
    MappingRulesPage* RulesPage() const { return rulesPage_; }
    QTabWidget* Tabs() const { return tabs_; }

public slots:
    void accept() override;

private:
    AutoCreateSettings settings_;
    QTabWidget* tabs_;
    SelectServerPage* serverPage_;
    MappingRulesPage* rulesPage_;
};

// The Automatic Object Creation command: the sheet, and on OK the creation
// in the tag load dialog, the handles bound, the tree and list refreshed
// (the gateway's TagsChanged hook) and the document marked modified.
// False when the sheet was cancelled.
bool RunAutoCreateSheet(QWidget* parent, Gateway& gateway);
