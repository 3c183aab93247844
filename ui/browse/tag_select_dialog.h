// The tag browser: this machine and the network down to the OPC servers on
// the left; selecting a server connects to it and lists the items of its
// address space on the right; OK gives the tag name of the chosen item.
#pragma once

#include <QDialog>

#include <string>

#include "ui/browse/background_tasks.h"

class GatewayOpc;
class ItemListModel;
class QLabel;
class QPushButton;
class QTreeView;
class QTreeWidgetItem;
class ServerBrowseTree;

// "\Server\Item", or "\\Machine\Server\Item" when machine is not empty.
std::string ComposeTagName(const std::string& machine, const std::string& server, const std::string& item);

class TagSelectDialog : public QDialog {
    Q_OBJECT
public:
    TagSelectDialog(GatewayOpc& connections, QWidget* parent = nullptr);
    // The chosen tag name after OK.
    const std::string& TagName() const { return tagName_; }
    ServerBrowseTree* Tree() const { return tree_; }
    QTreeView* ItemList() const { return list_; }
    const ItemListModel& Items() const { return *items_; }
    // Item listings still running.
    int ListingsRunning() const { return tasks_.Running(); }

public slots:
    void accept() override;

signals:
    // The item list of a server is complete (count -1: the server could not be connected).
    void ItemsListed(int count);

private:
    void OnNodeSelected(QTreeWidgetItem* item);
    struct Listing {
        bool connected = false;
        QStringList names;
    };

    GatewayOpc& connections_;
    ServerBrowseTree* tree_;
    QTreeView* list_;
    ItemListModel* items_;
    QLabel* status_;
    QPushButton* ok_;
    std::string machine_, server_, tagName_;
    BackgroundTasks tasks_;
    uint64_t listing_ = 0;
};

// The tag browser behind the ".." of the tag edit dialog: true with name
// set when the dialog ended with OK.
bool RunTagSelectDialog(QWidget* parent, GatewayOpc& connections, std::string& name);
