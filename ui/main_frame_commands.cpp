// The command handlers of the main window's menus, accelerators and pop-up
// menu.  Commands whose dialogs live elsewhere (Options, automatic creation,
// the server selection) are wired here to what exists.
#include <QFileDialog>
#include <QStatusBar>
#include <QTreeView>

#include "bacnet/bacnet_server.h"
#include "engine/tag_document.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "service_module.h"
#include "ui/about_dialog.h"
#include "ui/autocreate/auto_create_sheet.h"
#include "ui/browse/server_selection_dialog.h"
#include "ui/main_frame.h"
#include "ui/message_box_unless_service.h"
#include "ui/options/options_dialog.h"
#include "ui/tag_edit_dialog.h"
#include "ui/tag_list_model.h"
#include "ui/tag_tree_view.h"

namespace ui {
namespace {

constexpr const char* kSaveFailed = "Unable to save file!";

// The dialog is a child of owner, so Qt would keep it until the window goes. RunFileDialog
// therefore holds it in a unique_ptr, which deletes it after each use.
QFileDialog* MakeFileDialog(QWidget* owner, QFileDialog::AcceptMode mode) {
    auto* dialog = new QFileDialog(owner);
    dialog->setObjectName(mode == QFileDialog::AcceptOpen ? QStringLiteral("OpenFileDialog")
                                                          : QStringLiteral("SaveFileDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Qt's own overwrite question is switched off, so picking an existing file for saving returns
    // its path at once.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // A name typed without an extension gets this one: "plant" comes back as "plant.csv".
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->setNameFilters({QStringLiteral("Text Files (*.csv)"), QStringLiteral("All Files (*.*)")});
    dialog->selectFile(QStringLiteral("*.csv"));
    return dialog;
}

// An empty string stands for both a cancelled dialog and an empty selection, so callers need only
// test isEmpty().
QString RunFileDialog(QWidget* owner, QFileDialog::AcceptMode mode) {
    std::unique_ptr<QFileDialog> dialog(MakeFileDialog(owner, mode));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().first();
}

} // namespace

QString MainFrame::AskOpenPath() { return RunFileDialog(this, QFileDialog::AcceptOpen); }
QString MainFrame::AskSavePath() { return RunFileDialog(this, QFileDialog::AcceptSave); }

bool MainFrame::SaveDocumentTo(const std::string& path) {
    GatewayRef().Device().SaveObjectsFile();
    // Only the tag document's result, 0 for success, decides the answer; the objects file has been
    // written by then.
    if (SaveTagDocument(GatewayRef().Database(), path) == 0)
        return true;
    MessageBoxUnlessService(kSaveFailed, kCaptionError, kMbOk | kMbIconExclamation);
    return false;
}

// The gateway stops before the tags are cleared, and the two views are emptied last because they
// show what the database holds.
void MainFrame::OnFileNew() {
    Gateway& gateway = GatewayRef();
    gateway.StopGateway();
    gateway.Device().StartDevice(false);
    gateway.Database().ClearTags();
    Tree().Clear();
    ListModel().Clear();
}

void MainFrame::OnFileOpen() {
    const QString path = AskOpenPath();
    if (path.isEmpty())
        return;
    // The registry value is the only place the chosen path goes to, so it must be written before
    // StartGateway runs.
    registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, kTagDocumentRegistryValue,
                          path.toStdString());
    // Both views are emptied before the start, so no node or row of the previous document stays
    // beside the new ones.
    Tree().Clear();
    ListModel().Clear();
    GatewayRef().StartGateway(false);
    GatewayRef().Device().SaveObjectsFile();
}

void MainFrame::OnFileSave() {
    const std::string path = GatewayRef().Database().DocumentPath();
    // A document that has no path yet takes the Save As route, which asks for one.
    if (path.empty()) {
        OnFileSaveAs();
        return;
    }
    SaveDocumentTo(path);
}

void MainFrame::OnFileSaveAs() {
    const QString path = AskSavePath();
    if (!path.isEmpty())
        SaveDocumentTo(path.toStdString());
}

// close() goes through closeEvent, as the window's own close button does, so the save question
// there can still keep the window open.
void MainFrame::OnFileExit() { close(); }

// AddTag is not called here: after acceptance the handler looks up the dialog's tag name in the
// database and brings tree and list in line with the record it finds.
void MainFrame::OnAddTag() {
    TagEditDialog dialog(this, GatewayRef().Database(), GatewayRef().Opc());
    if (dialog.exec() != QDialog::Accepted)
        return;
    TagDatabase& db = GatewayRef().Database();
    if (const TagRecord* record = db.FindTag(dialog.TagName())) {
        Tree().EnsurePath(record->TagName);
        std::string prefix;
        // Without a selected node there is no prefix to add a row under. The tree is then rebuilt
        // from the database and its first top-level node, if there is one, becomes the current
        // one.
        if (!SelectedPrefix(prefix)) {
            Tree().Rebuild(db);
            if (QTreeWidgetItem* first = Tree().topLevelItem(0)) {
                first->setExpanded(true);
                Tree().setCurrentItem(first);
            }
        } else {
            ListModel().AddTagRow(prefix, *record);
        }
        SetCommandEnabled(kCmdEditTag, false);
        SetCommandEnabled(kCmdDeleteTag, false);
    }
    db.SetModified(1);
}

void MainFrame::OnEditTag() {
    const std::string name = SelectedTagName();
    if (name.empty() || !GatewayRef().Database().FindTag(name))
        return;
    EditTagNamed(name);
}

void MainFrame::EditTagNamed(const std::string& tagName) {
    TagDatabase& db = GatewayRef().Database();
    TagRecord* record = db.FindTag(tagName);
    if (!record)
        return;
    TagEditDialog dialog(this, db, GatewayRef().Opc(), record->TagName, record->ObjectType, record->Instance);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Done before the comparison below, so both commands go off even when the accepted values
    // equal the old ones.
    SetCommandEnabled(kCmdEditTag, false);
    SetCommandEnabled(kCmdDeleteTag, false);
    // All three values must match for the tag to be left alone. If only the instance goes from 5
    // to 6, the test fails and the tag is replaced.
    if (dialog.TagName() == record->TagName && dialog.ObjectType() == record->ObjectType &&
        dialog.Instance() == record->Instance)
        return;
    // An accepted change is the old tag deleted and the new one added.
    TagRecord changed;
    // The new record is completed before DeleteTag, because record points at the database's entry
    // and must not be used after the deletion. ObjectName is carried over from the old tag, while
    // the dialog gives the other three values.
    changed.TagName = dialog.TagName();
    changed.ObjectType = dialog.ObjectType();
    changed.Instance = dialog.Instance();
    changed.ObjectName = record->ObjectName;
    db.DeleteTag(tagName);
    if (db.AddTag(changed) != 0) {
        MessageBoxUnlessService("Error while trying to add new point.", kCaptionQuestion, kMbOk | kMbIconExclamation);
    } else {
        // The batch is flushed before the tag is looked up again. LoadOpcTag and then
        // BindTagHandles work on the stored record, not on the local copy.
        db.FlushCreateBatch();
        if (TagRecord* stored = db.FindTag(changed.TagName)) {
            GatewayRef().Opc().LoadOpcTag(*stored);
            db.BindTagHandles(*stored);
        }
        Tree().EnsurePath(changed.TagName);
    }
    // The deletion alone has already changed the database, so the mark is set on both branches and
    // the list is refilled from what the database now holds.
    db.SetModified(1);
    std::string prefix;
    if (SelectedPrefix(prefix))
        ListModel().FillTagList(prefix, db);
}

void MainFrame::OnDeleteTag() {
    const std::string name = SelectedTagName();
    TagDatabase& db = GatewayRef().Database();
    // A folder row gives an empty name, so this command does nothing for folders.
    if (name.empty() || !db.FindTag(name))
        return;
    // Any answer but Yes keeps the tag, including kIdNone, which comes back when no box could be
    // shown.
    if (MessageBoxUnlessService("Do you really want to delete this item?", kCaptionQuestion,
                                kMbYesNo | kMbIconExclamation) != kIdYes)
        return;
    db.DeleteTag(name);
    db.SetModified(1);
    ListModel().RemoveTagRow(name);
    SetCommandEnabled(kCmdEditTag, false);
    SetCommandEnabled(kCmdDeleteTag, false);
}

// The stack's editors work on the device and port settings files; a change
// restarts the gateway on them.
void MainFrame::OnConfigurePort() {
    bool changed = false;
    {
        // The inner block destroys the editor before the gateway restarts on the edited settings.
        CBACnetServer editor;
        changed = editor.EditPortSettings();
    }
    if (!changed)
        return;
    RefreshServiceUnit(); // says itself what to do or what failed
    GatewayRef().StartGateway(true);
}

void MainFrame::OnConfigureDevice() {
    bool changed = false;
    {
        CBACnetServer editor;
        changed = editor.EditDeviceSettings();
    }
    if (changed)
        GatewayRef().StartGateway(true);
}

void MainFrame::OnAutoCreate() { RunAutoCreateSheet(this, GatewayRef()); }

void MainFrame::OnOptions() { RunOptionsCommand(this); }

void MainFrame::OnServerSelection() {
    ServerSelectionDialog dialog(this);
    dialog.exec();
}

void MainFrame::OnViewStatusBar() {
    QStatusBar* bar = statusBar();
    // isHidden() reports only the bar's own state. isVisible() would also be false while the main
    // window is not shown, and the toggle would then go the wrong way.
    const bool show = bar->isHidden();
    bar->setVisible(show);
    // The check mark is set from the bar's new state, so the two agree however the command was
    // run.
    Action(kCmdViewStatusBar)->setChecked(show);
}

void MainFrame::OnAbout() {
    AboutDialog about(this);
    about.exec();
}

void MainFrame::OnStartDevice() { GatewayRef().Device().StartDevice(true); }

void MainFrame::OnDisconnect() {
    if (MessageBoxUnlessService("Are you sure you would like to disconnect from the OPC Server, this will stop all "
                                "BACnet Internal Objects from being updated!",
                                kCaptionQuestion, kMbYesNo | kMbIconExclamation) != kIdYes)
        return;
    GatewayRef().StopGateway();
    // Once the gateway has stopped, the command table is turned round: starting the device and
    // choosing a server open up, while adding tags, automatic creation and a second disconnect are
    // closed.
    SetCommandEnabled(kCmdAddTag, false);
    SetCommandEnabled(kCmdStartDevice, true);
    SetCommandEnabled(kCmdDisconnect, false);
    SetCommandEnabled(kCmdServerSelection, true);
    SetCommandEnabled(kCmdAutoCreate, false);
}

} // namespace ui
