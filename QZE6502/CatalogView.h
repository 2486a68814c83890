// The catalog sheet: over the main window, the items that fit one request
// on the left, the chosen item's particulars on the right, a red line when
// something went wrong, and a bar with the note or the progress, Cancel and
// the take button. All its state lives in its CatalogModel; the sheet only
// shows it. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "QZE6502/CatalogModel.h"

class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace qze::app {

class Emulator;

class CatalogSheet : public QDialog {
    Q_OBJECT
public:
    CatalogSheet(const CatalogRequest& request, Emulator& emulator, QWidget* parent = nullptr);

    // A sheet over the window that deletes itself once closed, as the main
    // window shows it for the Emulator's catalog request.
    static CatalogSheet* make(const CatalogRequest& request, Emulator& emulator, QWidget* window);

    CatalogModel& model() { return *model_; }

    // Escape and Cancel: stop a running take, else close.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void fillList();
    void showParticulars();
    void take();

    Emulator& emulator_;
    // Shared with a running take, which may outlive the sheet.
    std::shared_ptr<CatalogModel> model_;
    std::vector<std::string> listed_;  // the files the list shows, in order
    bool listChanged_ = false;
    std::string shown_;  // what the particulars show: an item's file, or the state

    QListWidget* list_ = nullptr;
    QScrollArea* particulars_ = nullptr;
    QWidget* whyLine_ = nullptr;
    QLabel* why_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    QLabel* progress_ = nullptr;
    QPushButton* take_ = nullptr;
};

// The bar's note while no take runs.
std::string catalogNote(kit::CatalogSlot slot);

}  // namespace qze::app
