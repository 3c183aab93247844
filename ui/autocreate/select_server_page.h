// First page of the automatic creation sheet: the server to map, picked in
// a server tree or typed.
#pragma once

#include <QWidget>

#include "engine/gateway/auto_create.h"

class QLineEdit;
class ServerBrowseTree;

class SelectServerPage : public QWidget {
    Q_OBJECT
public:
    explicit SelectServerPage(AutoCreateSettings& settings, QWidget* parent = nullptr);
    // Leaving the page: the two edits into the settings, unchecked.
    void ReadBack();
    ServerBrowseTree* Tree() const { return tree_; }

private:
    AutoCreateSettings& settings_;
    ServerBrowseTree* tree_;
    QLineEdit* machine_;
    QLineEdit* server_;
};
