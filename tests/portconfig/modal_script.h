// Drives modal dialogs from inside their own event loops: each step waits
// until the active modal widget is of its type, then acts on it.  A step's
// action may open the next modal (a message box from OK); the following
// step then runs inside that nested loop, from a timer of its own (a timer
// does not fire again while its handler runs).
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class ModalScript {
public:
    ModalScript() { Schedule(); }

    // The next step acts on a modal widget of type T.
    template <typename T>
    ModalScript& On(std::function<void(T*)> action) {
        steps_.push_back([action](QWidget* modal) {
            T* widget = dynamic_cast<T*>(modal);
            if (!widget)
                return false;
            action(widget);
            return true;
        });
        return *this;
    }

    struct Box {
        std::string caption, text;
        QMessageBox::Icon icon;
    };
    // The next step answers a message box, remembering what it said.
    ModalScript& Answer(QMessageBox::StandardButton button = QMessageBox::Ok) {
        return On<QMessageBox>([this, button](QMessageBox* box) {
            boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
            box->button(button)->click();
        });
    }

    bool Done() const { return next_ == steps_.size(); }

    std::vector<Box> boxes;

private:
    void Schedule() { QTimer::singleShot(2, &context_, [this] { Poll(); }); }
    void Poll() {
        if (next_ >= steps_.size())
            return;
        Schedule();
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        const size_t step = next_++;
        if (!steps_[step](modal))
            next_ = step; // not yet its widget
    }

    QObject context_; // pending polls end with the script
    std::vector<std::function<bool(QWidget*)>> steps_;
    size_t next_ = 0;
};

// Widget helpers by object name.
template <typename T = QWidget>
T* Child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(QString::fromLatin1(name));
}

inline void SetText(QWidget* parent, const char* name, const QString& text) { Child<QLineEdit>(parent, name)->setText(text); }

inline void Choose(QWidget* parent, const char* name, const QString& text) {
    QComboBox* list = Child<QComboBox>(parent, name);
    list->setCurrentIndex(list->findText(text));
}

inline void Click(QWidget* parent, const char* name) { Child<QPushButton>(parent, name)->click(); }
