// The configuration library's dialogs.  Widgets carry the control ids as
// their object names ("1216", "1217", ...), so tests and pictures find them.
#pragma once

#include "portconfig/port_checks.h"

#include <QDialog>

#include <array>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
struct BACnetDriver;

// One page of the port sheet.  Its fields are filled from the starting
// connect string when the page is first shown.
class PortPage : public QWidget {
public:
    PortPage(PortPageKind kind, std::string startingString);
    PortPageKind Kind() const { return kind_; }
    void EnsureInitialised();
    // The fields as they stand.
    virtual PortPageInput Read() const;

protected:
    virtual void Fill(const PortPageInput& input) = 0;
    // An edit field in the page's form, or in form.
    QLineEdit* AddEdit(const char* id, const QString& label, int width = 0, class QFormLayout* form = nullptr);
    QComboBox* AddList(const char* id, const QString& label);
    class QFormLayout* Form() const { return form_; }

private:
    PortPageKind kind_;
    std::string start_;
    bool initialised_ = false;
    QFormLayout* form_;
    QLineEdit* name_;
    QLineEdit* network_;
};

// The property sheet of one port: four pages, OK and Cancel.
class PortSheet : public QDialog {
public:
    PortSheet(const QString& title, std::string startingString, const StavikPortEntry* entries, int startPage,
              QWidget* parent = nullptr);
    ~PortSheet() override;
    // The port of the page whose OK succeeded.
    const PortValue& Result() const { return result_; }
    PortPage* Page(int index) const { return pages_[static_cast<size_t>(index)]; }
    void accept() override;

private:
    std::string start_;
    const StavikPortEntry* entries_;
    QTabWidget* tabs_;
    std::array<PortPage*, 4> pages_{};
    PortValue result_;
};

// The list of ports, changing the entries in place.
class PortListDialog : public QDialog {
public:
    explicit PortListDialog(StavikPortEntry* entries, QWidget* parent = nullptr);
    int SelectedNetwork() const { return selectedNetwork_; }

    void Add();
    void Edit();
    void Delete();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill();
    void Select(class QTreeWidgetItem* item);
    void Changed();
    void RunSheet(const QString& title, const std::string& start, int page, int freedEntry);

    StavikPortEntry* entries_;
    QTreeWidget* list_;
    QPushButton* edit_;
    QPushButton* delete_;
    QPushButton* ok_;
    int selectedNetwork_ = -1;
};

// The device's name, instance and APDU settings of a driver.
class DeviceDialog : public QDialog {
public:
    explicit DeviceDialog(BACnetDriver& driver, QWidget* parent = nullptr);
    void accept() override;

private:
    BACnetDriver& driver_;
    QLineEdit* name_;
    QLineEdit* instance_;
    QLineEdit* apduTimeout_;
    QLineEdit* apduSegmentTimeout_;
    QLineEdit* apduRetries_;
};

// A port start-up error.
class PortErrorDialog : public QDialog {
public:
    explicit PortErrorDialog(const QString& text, QWidget* parent = nullptr);
};
