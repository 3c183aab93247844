// The images of the tag tree and list (18 x 16 on white): closed yellow
// folder, open yellow folder, grey folder.  Drawn once, shared.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace ui {

enum class TagImage { ClosedFolder = 0, OpenFolder = 1, GreyFolder = 2 };

QPixmap TagImagePixmap(TagImage image);
// Tree nodes: the closed folder, the open one while selected.
QIcon TreeFolderIcon();
// Folder rows and tag rows of the list.
QIcon FolderRowIcon();
QIcon TagRowIcon();

} // namespace ui
