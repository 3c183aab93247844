/*
 * Turns the tag names into a sorted set of node paths and builds tree items from that set on
 * demand. AddPaths stores the path of a tag's machine, server and branches; Fill makes one level
 * of children by scanning the set, and EnsurePath adds the nodes of a new tag to levels that
 * already exist. AddPaths stores a path's ancestors with it, and a path sorts before those that
 * extend it, so one range scan finds what lies below a node. The fields of a node travel in its
 * item's data roles, where NodeOf reads them back.
 */
#include "ui/tag_tree_view.h"

#include <map>

#include "engine/tag_database.h"
#include "opc/tag_name.h"
#include "ui/tag_images.h"

namespace ui {
namespace {

enum Role { kMachineRole = Qt::UserRole + 1, kServerRole, kBranchRole, kPathRole };

QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string FromQ(const QVariant& v) { return v.toString().toStdString(); }

// The path components after the leading two backslashes.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 2;
    while (start <= path.size()) {
        const size_t end = path.find('\\', start);
        parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// Fill and InsertSorted both order by this, so nodes added later fit among the filled ones.
bool LabelBefore(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; }

} // namespace

TagTreeView::TagTreeView(QWidget* parent) : LazyTreeView(parent), folderIcon_(TreeFolderIcon()) {
    setObjectName(QStringLiteral("1104"));
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

bool TagTreeView::AddPaths(const std::string& tagName) {
    OpcTagName name;
    if (!ParseTagName(tagName, name))
        return false;
    // Machine PC1, server Srv and item Channel1.Device1.Tag1 store \\PC1, \\PC1\Srv,
    // \\PC1\Srv\Channel1 and \\PC1\Srv\Channel1\Device1; paths already in the set stay single.
    std::string path = "\\\\";
    if (!name.Machine.empty()) {
        path += name.Machine;
        paths_.insert(path);
        // MakeNode needs this to tell a machine from a server, since either can stand first in a
        // path.
        machines_.insert(name.Machine);
        path += '\\';
    }
    path += name.Server;
    paths_.insert(path);
    // Every branch of the item; the last component is the leaf.
    size_t start = 0;
    for (size_t dot = name.Item.find('.'); dot != std::string::npos; dot = name.Item.find('.', start)) {
        path += '\\';
        path.append(name.Item, start, dot - start);
        paths_.insert(path);
        start = dot + 1;
    }
    return true;
}

// Names that do not parse get no node, and paths kept from before stay unless Clear ran first.
void TagTreeView::Rebuild(TagDatabase& db) {
    db.ForEachTag([this](const TagRecord& record) { AddPaths(record.TagName); });
    Refresh(nullptr);
}

void TagTreeView::Clear() {
    clear();
    paths_.clear();
    machines_.clear();
}

TagTreeNode TagTreeView::NodeOf(const QTreeWidgetItem* item) {
    TagTreeNode node;
    if (!item)
        return node;
    node.Machine = FromQ(item->data(0, kMachineRole));
    node.Server = FromQ(item->data(0, kServerRole));
    node.Branch = FromQ(item->data(0, kBranchRole));
    node.Path = FromQ(item->data(0, kPathRole));
    return node;
}

std::string TagTreeView::NodePrefix(const TagTreeNode& node) {
    std::string prefix;
    if (!node.Machine.empty())
        prefix += "\\\\" + node.Machine;
    if (!node.Server.empty())
        prefix += "\\" + node.Server;
    // The closing dot keeps a prefix ending in Device1 from matching the tags of Device10.
    if (node.Branch.empty())
        prefix += "\\";
    else
        prefix += "\\" + node.Branch + ".";
    return prefix;
}

bool TagTreeView::HasPathsBelow(const std::string& path) const {
    // The added backslash keeps \\Srv2 from counting as below \\Srv. Paths with this prefix stand
    // together in the set, so looking at the first candidate is enough.
    const std::string below = path + '\\';
    auto it = paths_.lower_bound(below);
    return it != paths_.end() && it->compare(0, below.size(), below) == 0;
}

QTreeWidgetItem* TagTreeView::MakeNode(const std::string& path, bool hasChildren) const {
    const std::vector<std::string> parts = Components(path);
    TagTreeNode node;
    node.Path = path;
    size_t branchFrom = 1;
    // \\PC1\Srv\Channel1\Device1 gives machine PC1, server Srv and branch Channel1.Device1;
    // without a machine the branch starts one part earlier.
    if (machines_.count(parts[0])) {
        node.Machine = parts[0];
        if (parts.size() > 1)
            node.Server = parts[1];
        branchFrom = 2;
    } else {
        node.Server = parts[0];
    }
    for (size_t i = branchFrom; i < parts.size(); ++i) {
        if (!node.Branch.empty())
            node.Branch += '.';
        node.Branch += parts[i];
    }
    auto* item = new QTreeWidgetItem(QStringList(ToQ(parts.back())));
    item->setData(0, kMachineRole, ToQ(node.Machine));
    item->setData(0, kServerRole, ToQ(node.Server));
    item->setData(0, kBranchRole, ToQ(node.Branch));
    item->setData(0, kPathRole, ToQ(node.Path));
    item->setIcon(0, folderIcon_);
    SetHasChildren(item, hasChildren);
    return item;
}

bool TagTreeView::Fill(QTreeWidgetItem* node) {
    if (paths_.empty())
        return false;
    std::string below = node ? FromQ(node->data(0, kPathRole)) + '\\' : std::string("\\\\");
    // Next component -> whether a longer path continues below it.
    std::map<std::string, bool> children;
    for (auto it = paths_.lower_bound(below); it != paths_.end() && it->compare(0, below.size(), below) == 0; ++it) {
        const size_t end = it->find('\\', below.size());
        const std::string child = it->substr(0, end);
        bool& deeper = children[child];
        if (end != std::string::npos)
            deeper = true;
    }
    if (children.empty())
        return false;
    std::vector<QTreeWidgetItem*> made;
    made.reserve(children.size());
    for (const auto& [path, deeper] : children)
        made.push_back(MakeNode(path, deeper || HasPathsBelow(path)));
    // Labels that differ only in case keep the byte order of the map.
    std::stable_sort(made.begin(), made.end(),
                     [](QTreeWidgetItem* a, QTreeWidgetItem* b) { return LabelBefore(a->text(0), b->text(0)); });
    QList<QTreeWidgetItem*> list(made.begin(), made.end());
    if (node)
        node->addChildren(list);
    else
        addTopLevelItems(list);
    return true;
}

QTreeWidgetItem* TagTreeView::FindNode(const std::string& path) const {
    const std::vector<std::string> parts = Components(path);
    QTreeWidgetItem* parent = invisibleRootItem();
    QTreeWidgetItem* found = nullptr;
    for (const std::string& part : parts) {
        found = nullptr;
        const QString label = ToQ(part);
        // Labels are compared exactly, and a node whose parent has not been filled yet is not
        // found.
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->text(0) == label) {
                found = parent->child(i);
                break;
            }
        if (!found)
            return nullptr;
        parent = found;
    }
    return found;
}

void TagTreeView::InsertSorted(QTreeWidgetItem* parent, QTreeWidgetItem* child) {
    int at = 0;
    // Goes past labels that compare equal, so a new node lands after them.
    while (at < parent->childCount() && !LabelBefore(child->text(0), parent->child(at)->text(0)))
        ++at;
    parent->insertChild(at, child);
}

void TagTreeView::EnsurePath(const std::string& tagName) {
    const std::set<std::string> before = paths_;
    if (!AddPaths(tagName))
        return;
    // The set yields a parent before its children, so a new parent is dealt with before what hangs
    // under it.
    for (const std::string& path : paths_) {
        if (before.count(path))
            continue;
        const size_t cut = path.rfind('\\');
        QTreeWidgetItem* parent = nullptr;
        // In \\PC1 the last backslash is at 1, which means a top-level node; in \\PC1\Srv it is at
        // 5.
        if (cut > 1) {
            parent = FindNode(path.substr(0, cut));
            // An unfilled parent is only marked as having children; Fill can make this node from
            // paths_ later.
            if (!parent || !IsFilled(parent)) {
                if (parent)
                    SetHasChildren(parent, true);
                continue;
            }
        } else {
            parent = invisibleRootItem();
        }
        if (!FindNode(path)) {
            InsertSorted(parent, MakeNode(path, HasPathsBelow(path)));
            if (parent != invisibleRootItem())
                SetHasChildren(parent, true);
        }
    }
}

bool TagTreeView::SelectChildNamed(const std::string& text) {
    QTreeWidgetItem* selected = currentItem();
    if (!selected)
        return false;
    const QString label = ToQ(text);
    for (int i = 0; i < selected->childCount(); ++i)
        if (selected->child(i)->text(0) == label) {
            setCurrentItem(selected->child(i));
            return true;
        }
    return false;
}

} // namespace ui
