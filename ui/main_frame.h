// The main window: tag tree, tag list and log in their splitters, the menus
// and status bar, the command state table and the gateway's pump (its tick
// and the OPC values applied as they arrive).
// It owns the gateway (device, tag database, OPC connections).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QMainWindow>

#include "engine/gateway/gateway.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTreeView;
class QWidget;

namespace ui {

class DebugListCtrl;
class GatewayPump;
class TagListModel;
class TagTreeView;

// Command ids of the menus, accelerators and the pop-up menu.
enum Command : int {
    kCmdFileNew = 57600,
    kCmdFileOpen = 57601,
    kCmdFileSave = 57603,
    kCmdFileSaveAs = 57604,
    kCmdFileExit = 57665,
    kCmdAddTag = 32781,
    kCmdEditTag = 32782,
    kCmdDeleteTag = 32783,
    kCmdConfigurePort = 32785,
    kCmdConfigureDevice = 32786,
    kCmdAutoCreate = 32784,
    kCmdOptions = 32775,
    kCmdViewStatusBar = 59393,
    kCmdAbout = 57664,
    kCmdServerSelection = 32772,
    kCmdStartDevice = 32773,
    kCmdDisconnect = 32774,
};

inline constexpr const char* kMainTitle = "Halvorn BACnet OPC Client";
inline constexpr const char* kAboutText = "Halvorn BACnet OPC Client v1.0.24";

struct MainFrameParts {
    // Default: the stack's device and the OPC connection manager.
    std::function<std::unique_ptr<GatewayDevice>()> MakeDevice;
    std::function<std::unique_ptr<GatewayOpc>()> MakeOpc;
    std::function<bool()> RetryFailedStart; // RunsAsService
    bool ServiceModeInstalled = false;
};

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kVSplitterDefault = 100;
    static constexpr int kHSplitterDefault = 400;
    static constexpr int kVSplitterMinimum = 150;
    static constexpr int kHSplitterMinimum = 100;

    explicit MainFrame(MainFrameParts parts = {});
    ~MainFrame() override;

    // Device start, timer, the startup document (the creation steps that
    // reach the engine).
    void Create();
    // Window placement and splitter positions of the last run, then shown.
    void RestoreWindowState();
    void SaveWindowState();
    // A second start asked for this window.
    void RaiseWindow();

    Gateway& GatewayRef() { return *gateway_; }
    TagTreeView& Tree() { return *tree_; }
    QTreeView& List() { return *list_; }
    TagListModel& ListModel() { return *listModel_; }
    DebugListCtrl& Log() { return *log_; }
    QSplitter& VerticalSplitter() { return *vsplitter_; }
    QSplitter& HorizontalSplitter() { return *hsplitter_; }
    QAction* Action(int command) const;
    // Runs the command as its menu item would (nothing for an unknown id).
    void RunCommand(int command);
    void SetCommandEnabled(int command, bool enabled);
    bool CommandEnabled(int command) const;

    // The selected tree node's prefix, or nothing without a selection.
    bool SelectedPrefix(std::string& prefix) const;
    // The selected tag row's tag name ("" for none or a folder row).
    std::string SelectedTagName() const;

    // Commands (main_frame_commands.cpp).
    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void OnFileExit();
    void OnAddTag();
    void OnEditTag();
    void OnDeleteTag();
    void OnConfigurePort();
    void OnConfigureDevice();
    void OnAutoCreate();
    void OnOptions();
    void OnViewStatusBar();
    void OnAbout();
    void OnServerSelection();
    void OnStartDevice();
    void OnDisconnect();
    // Edit Tag for one tag (also the double click on its row).
    void EditTagNamed(const std::string& tagName);

    // The file dialogs of the commands; empty when cancelled.
    QString AskOpenPath();
    QString AskSavePath();
    // SaveObjectsFile and SaveTagDocument; "Unable to save file!" on failure
    // (the document on disk is kept).  True when saved.
    bool SaveDocumentTo(const std::string& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPanes();
    void BuildMenus();
    QAction* AddCommand(QMenu* menu, int command, const QString& text, const QString& prompt,
                        void (MainFrame::*handler)());
    void ApplyInitialCommandState();
    void OnTagsChanged();
    void OnTreeSelection();
    void OnListPressed(const QPoint& pos);
    void OnListDoubleClicked(const QPoint& pos);
    void OnListContextMenu(const QPoint& pos);
    // The closing sequence's save question; false when the window must stay.
    bool AskSaveOnClose();

    MainFrameParts parts_;
    QSplitter* hsplitter_ = nullptr;
    QSplitter* vsplitter_ = nullptr;
    QWidget* logPane_ = nullptr;
    DebugListCtrl* log_ = nullptr;
    TagTreeView* tree_ = nullptr;
    QTreeView* list_ = nullptr;
    TagListModel* listModel_ = nullptr;
    std::unique_ptr<Gateway> gateway_;
    std::map<int, QAction*> commands_;
    QLabel* ready_ = nullptr;
    GatewayPump* pump_ = nullptr; // a child, stopped before the gateway goes
    bool contextMenuOpen_ = false;
    bool closing_ = false;
};

} // namespace ui
