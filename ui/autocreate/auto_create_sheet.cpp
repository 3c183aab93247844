/*
 * Runs automatic object creation from a dialog with two pages that edit one shared settings
 * object. The pages hold a reference to the sheet's settings and write their controls back when
 * asked, and on OK the caller takes a copy and hands it to the gateway.
 */
#include "ui/autocreate/auto_create_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "engine/gateway/gateway.h"
#include "ui/autocreate/mapping_rules_page.h"
#include "ui/autocreate/select_server_page.h"
#include "ui/browse/dialog_buttons.h"

AutoCreateSheet::AutoCreateSheet(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Automatic BACnet Object Creation");
    setModal(true);
    // Must come before the pages are made, because they fill their controls from these settings.
    settings_.Rules = LoadMappingRules();
    tabs_ = new QTabWidget;
    serverPage_ = new SelectServerPage(settings_);
    rulesPage_ = new MappingRulesPage(settings_);
    tabs_->addTab(serverPage_, "Select OPC Server");
    tabs_->addTab(rulesPage_, "Mapping Rules");
    auto* buttons = OkCancelButtons(QDialogButtonBox::Apply);
    buttons->button(QDialogButtonBox::Apply)->setObjectName("12321");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &AutoCreateSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Apply takes over the server only; the mapping rules are read back and saved on OK.
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            [this] { serverPage_->ReadBack(); });
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { serverPage_->ReadBack(); });
}

void AutoCreateSheet::accept() {
    serverPage_->ReadBack();
    rulesPage_->ReadBackAndSave();
    QDialog::accept();
}

bool RunAutoCreateSheet(QWidget* parent, Gateway& gateway) {
    AutoCreateSettings settings;
    {
        // The inner scope destroys the sheet before the creation starts, so the settings are
        // copied out first.
        AutoCreateSheet sheet(parent);
        if (sheet.exec() != QDialog::Accepted)
            return false;
        settings = sheet.Settings();
    }
    gateway.RunAutoCreate(settings);
    return true;
}
