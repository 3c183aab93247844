// Picks a machine (or one of its services) from the network.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class NetworkBrowseTree;

class BrowseNetworkDialog : public QDialog {
    Q_OBJECT
public:
    explicit BrowseNetworkDialog(const std::string& initialName, QWidget* parent = nullptr);
    // The remote name of the last selected node ("\\pc1"); empty when none.
    const std::string& Result() const { return result_; }
    NetworkBrowseTree* Tree() const { return tree_; }

private:
    NetworkBrowseTree* tree_;
    QLineEdit* name_;
    std::string result_;
};
