#include "ui/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include "bacnet/host_flags.h"
#include "engine/gateway/real_parts.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "ui/browse/tag_select_dialog.h"
#include "ui/debug_list_ctrl.h"
#include "ui/gateway_pump.h"
#include "ui/message_box_unless_service.h"
#include "ui/tag_list_model.h"
#include "ui/tag_list_view.h"
#include "ui/tag_edit_dialog.h"
#include "ui/tag_load_dialog.h"
#include "ui/tag_tree_view.h"
#include "ui/window_settings.h"

namespace ui {
namespace {

constexpr const char* kReadyText = "Ready";

// The splitter's first pane takes position pixels (clamped to the minimum).
void SetFirstPaneSize(QSplitter& splitter, int position) {
    const int total = splitter.orientation() == Qt::Horizontal ? splitter.width() : splitter.height();
    const int handle = splitter.handleWidth();
    const int rest = total - position - handle;
    splitter.setSizes({position, rest > 0 ? rest : 1});
}

int FirstPaneSize(const QSplitter& splitter) { return splitter.sizes().isEmpty() ? 0 : splitter.sizes().first(); }

} // namespace

MainFrame::MainFrame(MainFrameParts parts) : parts_(std::move(parts)) {
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QString::fromLatin1(kMainTitle));
    BuildPanes();
    BuildMenus();
    log_->SetUp();
    SetMessageBoxOwner(this);
    SetTagBrowser(RunTagSelectDialog);

    GatewayHooks hooks;
    hooks.MakeDevice = parts_.MakeDevice ? parts_.MakeDevice : [] { return MakeStackDevice(); };
    // A server's announced shutdown marks its tags; the window stays.
    hooks.MakeOpc = [this] { return parts_.MakeOpc ? parts_.MakeOpc() : MakeOpcConnections(); };
    hooks.MakeTagLoadDialog = [this](TagLoadMode mode) { return MakeTagLoadWindow(this, mode); };
    hooks.TagsChanged = [this] { OnTagsChanged(); };
    hooks.RefreshValues = [this] { listModel_->RefreshValues(gateway_->Database()); };
    hooks.RetryFailedStart = parts_.RetryFailedStart;
    gateway_ = std::make_unique<Gateway>(std::move(hooks));

    pump_ = new GatewayPump(*gateway_, this);
    ApplyInitialCommandState();
}

MainFrame::~MainFrame() {
    pump_->Stop();
    if (MessageBoxOwner() == this)
        SetMessageBoxOwner(nullptr);
    gateway_.reset();
}

void MainFrame::BuildPanes() {
    auto* status = statusBar();
    status->setObjectName(QStringLiteral("59393"));
    status->setSizeGripEnabled(true);
    ready_ = new QLabel(QString::fromLatin1(kReadyText), status);
    status->addWidget(ready_, 1);

    hsplitter_ = new QSplitter(Qt::Vertical, this);
    hsplitter_->setObjectName(QStringLiteral("HSplitter"));
    hsplitter_->setChildrenCollapsible(false);
    vsplitter_ = new QSplitter(Qt::Horizontal, hsplitter_);
    vsplitter_->setObjectName(QStringLiteral("VSplitter"));
    vsplitter_->setChildrenCollapsible(false);
    vsplitter_->setFrameShape(QFrame::StyledPanel);
    vsplitter_->setFrameShadow(QFrame::Sunken);

    tree_ = new TagTreeView(vsplitter_);
    tree_->setMinimumWidth(kVSplitterMinimum);
    listModel_ = new TagListModel(this);
    list_ = new TagListView(*listModel_, vsplitter_);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setMinimumWidth(kVSplitterMinimum);
    list_->viewport()->installEventFilter(this);
    connect(list_, &QWidget::customContextMenuRequested, this, &MainFrame::OnListContextMenu);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelection(); });

    logPane_ = new QWidget(hsplitter_);
    logPane_->setObjectName(QStringLiteral("LogPane"));
    logPane_->setMinimumHeight(kHSplitterMinimum);
    auto* paneLayout = new QVBoxLayout(logPane_);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    log_ = new DebugListCtrl(logPane_);
    paneLayout->addWidget(log_);
    vsplitter_->setMinimumHeight(kHSplitterMinimum);

    vsplitter_->setStretchFactor(0, 0);
    vsplitter_->setStretchFactor(1, 1);
    // The log pane keeps its height when the window is resized.
    hsplitter_->setStretchFactor(0, 1);
    hsplitter_->setStretchFactor(1, 0);
    setCentralWidget(hsplitter_);
}

QAction* MainFrame::AddCommand(QMenu* menu, int command, const QString& text, const QString& prompt,
                               void (MainFrame::*handler)()) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::number(command));
    action->setStatusTip(prompt);
    connect(action, &QAction::triggered, this, handler);
    if (menu)
        menu->addAction(action);
    else
        addAction(action);
    commands_[command] = action;
    return action;
}

void MainFrame::BuildMenus() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    AddCommand(file, kCmdFileNew, QStringLiteral("&New"), QStringLiteral("Create a new document"),
               &MainFrame::OnFileNew)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    AddCommand(file, kCmdFileOpen, QStringLiteral("&Open..."), QStringLiteral("Open an existing document"),
               &MainFrame::OnFileOpen)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    AddCommand(file, kCmdFileSave, QStringLiteral("&Save"), QStringLiteral("Save the active document"),
               &MainFrame::OnFileSave)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    AddCommand(file, kCmdFileSaveAs, QStringLiteral("Save &As..."),
               QStringLiteral("Save the active document with a new name"), &MainFrame::OnFileSaveAs);
    file->addSeparator();
    AddCommand(file, kCmdFileExit, QStringLiteral("E&xit"),
               QStringLiteral("Quit the application; prompts to save documents"), &MainFrame::OnFileExit);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    AddCommand(edit, kCmdAddTag, QStringLiteral("&Add New Tag"), QString(), &MainFrame::OnAddTag);
    AddCommand(edit, kCmdEditTag, QStringLiteral("Edit Tag"), QString(), &MainFrame::OnEditTag);
    edit->addSeparator();
    AddCommand(edit, kCmdDeleteTag, QStringLiteral("Delete Tag"), QString(), &MainFrame::OnDeleteTag);

    QMenu* tools = bar->addMenu(QStringLiteral("Tools"));
    AddCommand(tools, kCmdConfigurePort, QStringLiteral("Configure Port"), QString(), &MainFrame::OnConfigurePort);
    AddCommand(tools, kCmdConfigureDevice, QStringLiteral("Configure Device"), QString(),
               &MainFrame::OnConfigureDevice);
    tools->addSeparator();
    AddCommand(tools, kCmdAutoCreate, QStringLiteral("Automatic Object Creation"), QString(),
               &MainFrame::OnAutoCreate);
    tools->addSeparator();
    AddCommand(tools, kCmdOptions, QStringLiteral("Options"), QString(), &MainFrame::OnOptions);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    QAction* statusBarItem = AddCommand(view, kCmdViewStatusBar, QStringLiteral("&Status Bar"),
                                        QStringLiteral("Show or hide the status bar"), &MainFrame::OnViewStatusBar);
    statusBarItem->setCheckable(true);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    AddCommand(help, kCmdAbout, QStringLiteral("&About BACnet OPC Client."),
               QStringLiteral("Display program information, version number and copyright"), &MainFrame::OnAbout);

    // In the command dispatch and the state table, on no menu.
    AddCommand(nullptr, kCmdServerSelection, QString(), QString(), &MainFrame::OnServerSelection);
    AddCommand(nullptr, kCmdStartDevice, QString(), QString(), &MainFrame::OnStartDevice);
    AddCommand(nullptr, kCmdDisconnect, QString(), QString(), &MainFrame::OnDisconnect);
    for (QMenu* menu : {file, edit, tools, view, help})
        menu->setObjectName(menu->title().remove(QLatin1Char('&')) + QStringLiteral("Menu"));
}

void MainFrame::ApplyInitialCommandState() {
    for (int command : {kCmdAddTag, kCmdAutoCreate, kCmdDisconnect, kCmdFileExit, kCmdConfigurePort,
                        kCmdConfigureDevice, kCmdOptions})
        SetCommandEnabled(command, true);
    for (int command : {kCmdEditTag, kCmdDeleteTag, kCmdServerSelection, kCmdStartDevice})
        SetCommandEnabled(command, false);
    commands_[kCmdViewStatusBar]->setChecked(true);
    if (parts_.ServiceModeInstalled) {
        // The service is stopped through the service manager, not here.
        SetCommandEnabled(kCmdFileExit, false);
        setWindowFlag(Qt::WindowCloseButtonHint, false);
    }
}

QAction* MainFrame::Action(int command) const {
    auto it = commands_.find(command);
    return it == commands_.end() ? nullptr : it->second;
}

void MainFrame::SetCommandEnabled(int command, bool enabled) {
    if (QAction* action = Action(command))
        action->setEnabled(enabled);
}

bool MainFrame::CommandEnabled(int command) const {
    QAction* action = Action(command);
    return action && action->isEnabled();
}

void MainFrame::RunCommand(int command) {
    if (QAction* action = Action(command); action && action->isEnabled())
        action->trigger();
}

void MainFrame::Create() {
    gateway_->Create();
    pump_->Start();
}

void MainFrame::OnTagsChanged() {
    tree_->Rebuild(gateway_->Database());
    if (QTreeWidgetItem* first = tree_->topLevelItem(0)) {
        first->setExpanded(true);
        tree_->setCurrentItem(first);
        OnTreeSelection();
    } else {
        listModel_->Clear();
    }
}

bool MainFrame::SelectedPrefix(std::string& prefix) const {
    QTreeWidgetItem* node = tree_->currentItem();
    if (!node)
        return false;
    prefix = TagTreeView::NodePrefix(node);
    return true;
}

void MainFrame::OnTreeSelection() {
    std::string prefix;
    if (!SelectedPrefix(prefix))
        return;
    listModel_->FillTagList(prefix, gateway_->Database());
}

std::string MainFrame::SelectedTagName() const {
    const QModelIndex current = list_->currentIndex();
    if (!current.isValid() || !list_->selectionModel()->isSelected(current))
        return {};
    return listModel_->Row(current.row()).TagName;
}

bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport()) {
        if (event->type() == QEvent::MouseButtonPress)
            OnListPressed(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::MouseButtonDblClick) {
            OnListDoubleClicked(static_cast<QMouseEvent*>(event)->position().toPoint());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainFrame::OnListPressed(const QPoint& pos) {
    const bool onRow = list_->indexAt(pos).isValid();
    if (!onRow)
        list_->clearSelection();
    SetCommandEnabled(kCmdEditTag, onRow);
    SetCommandEnabled(kCmdDeleteTag, onRow);
}

void MainFrame::OnListDoubleClicked(const QPoint& pos) {
    const QModelIndex index = list_->indexAt(pos);
    if (!index.isValid())
        return;
    const TagListRow& row = listModel_->Row(index.row());
    if (row.Kind == 0 && gateway_->Database().FindTag(row.TagName)) {
        EditTagNamed(row.TagName);
        return;
    }
    if (row.Kind == 1) {
        // The selected node is filled first, so that its folders exist as nodes.
        if (QTreeWidgetItem* node = tree_->currentItem())
            tree_->EnsureFilled(node);
        tree_->SelectChildNamed(row.Text);
    }
}

void MainFrame::OnListContextMenu(const QPoint& pos) {
    if (contextMenuOpen_)
        return;
    contextMenuOpen_ = true;
    const QModelIndex index = list_->indexAt(pos);
    const bool tagRow = index.isValid() && listModel_->Row(index.row()).Kind == 0;
    if (index.isValid())
        list_->setCurrentIndex(index);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("201"));
    QAction* add = menu.addAction(QStringLiteral("Add"));
    QAction* edit = menu.addAction(QStringLiteral("Edit"));
    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    edit->setEnabled(tagRow);
    remove->setEnabled(tagRow);
    QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(pos));
    contextMenuOpen_ = false;
    if (chosen == add)
        OnAddTag();
    else if (chosen == edit)
        OnEditTag();
    else if (chosen == remove)
        OnDeleteTag();
}

void MainFrame::RestoreWindowState() {
    WindowSettings placement;
    if (placement.Load(kProgramRegistryKey, "MainFrame"))
        placement.Apply(*this, kShowNormal);
    else {
        setGeometry(placement.NormalRect());
        showNormal();
    }
    // The panes get their sizes now, so that the positions apply exactly.
    if (layout())
        layout()->activate();
    SplitterSettings vertical, horizontal;
    const int v = vertical.Load(kProgramRegistryKey, "VSplitter") ? static_cast<int>(vertical.Position)
                                                                  : kVSplitterDefault;
    const int h = horizontal.Load(kProgramRegistryKey, "HSplitter") ? static_cast<int>(horizontal.Position)
                                                                    : kHSplitterDefault;
    SetFirstPaneSize(*vsplitter_, v < kVSplitterMinimum ? kVSplitterMinimum : v);
    SetFirstPaneSize(*hsplitter_, h < kHSplitterMinimum ? kHSplitterMinimum : h);
}

void MainFrame::SaveWindowState() {
    WindowSettings placement;
    placement.Capture(*this);
    placement.Save(kProgramRegistryKey, "MainFrame");
    SplitterSettings vertical{static_cast<uint32_t>(FirstPaneSize(*vsplitter_))};
    SplitterSettings horizontal{static_cast<uint32_t>(FirstPaneSize(*hsplitter_))};
    vertical.Save(kProgramRegistryKey, "VSplitter");
    horizontal.Save(kProgramRegistryKey, "HSplitter");
}

void MainFrame::RaiseWindow() {
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

bool MainFrame::AskSaveOnClose() {
    TagDatabase& db = gateway_->Database();
    if (NoDesktop() || db.Modified() == 0)
        return true;
    const int answer = MessageBoxUnlessService("Would you like to save your changes!", kCaptionQuestion,
                                               kMbYesNo | kMbIconExclamation);
    if (answer != kIdYes)
        return true;
    std::string path = db.DocumentPath();
    if (path.empty()) {
        const QString chosen = AskSavePath();
        if (chosen.isEmpty())
            return true;
        path = chosen.toStdString();
    }
    // A failed save keeps the window open, so that nothing is lost.
    return SaveDocumentTo(path);
}

void MainFrame::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    if (!AskSaveOnClose()) {
        event->ignore();
        return;
    }
    closing_ = true;
    listModel_->Clear();
    SaveWindowState();
    pump_->Stop();
    gateway_->Close();
    event->accept();
}

} // namespace ui
