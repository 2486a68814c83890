/*
 * Presents one catalog request as a dialog that draws itself from a model. The model's change
 * signal leads to refresh, which brings the list, the particulars, the reason line, the progress
 * text and the buttons up to date in that order. User actions go the other way: rows and buttons
 * call the model, and the widgets follow when it signals. The list must be filled before the
 * particulars, because filling it raises a flag that the particulars step reads and then clears.
 */
#include "QZE6502/CatalogView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "QZE6502/Emulator.h"
#include "QZE6502/ToolLook.h"

namespace qze::app {

namespace {

using kit::CatalogItem;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The system's text styles, scaled from the application's font.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
    // A font sized in pixels reports a point size of -1. Scaling that would give an invalid size,
    // so such a font changes only its weight. A 10 point base with factor 1.25 becomes 12.5
    // points.
    QFont font = base;
    if (base.pointSizeF() > 0) font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QFont titleFont(const QFont& base) { return scaled(base, 1.25, QFont::DemiBold); }
QFont headlineFont(const QFont& base) { return scaled(base, 1.0, QFont::DemiBold); }
QFont calloutFont(const QFont& base) { return scaled(base, 0.95); }
QFont captionFont(const QFont& base) { return scaled(base, 0.85); }

// The label is made without a parent; the layout or scroll area it is put into takes ownership.
QLabel* label(const std::string& text, const QFont& font, bool secondary = false) {
    auto* l = new QLabel(qs(text));
    l->setFont(font);
    l->setWordWrap(true);
    // Catalog text is shown literally. Under Qt's automatic detection a title containing tags
    // would be rendered as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

// A list row: the title, and the size below it in small grey type.
QWidget* itemRow(const CatalogItem& item, const QFont& base) {
    auto* row = new QWidget;
    row->setObjectName("catalog-item");
    row->setAccessibleName(qs(item.title));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(4, 3, 4, 3);
    column->setSpacing(2);
    QLabel* title = label(item.title, base);
    // A selectable label takes mouse presses for itself. With that off, a click on the text
    // reaches the list and selects the row.
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    column->addWidget(title);
    QLabel* size = label(item.sizeLabel(), captionFont(base), true);
    size->setTextInteractionFlags(Qt::NoTextInteraction);
    column->addWidget(size);
    return row;
}

}  // namespace

// Slots other than sd and disk share the last text, so a slot added to the enum gets the restart
// wording unless it has a case here.
std::string catalogNote(kit::CatalogSlot slot) {
    switch (slot) {
    case kit::CatalogSlot::sd: return "Kept in the app's folder, and its changes saved there, as any card's.";
    case kit::CatalogSlot::disk: return "Kept in the app's folder, and its changes saved there, as any disk's.";
    default: return "Kept by the app, as Load\u2026 does: the machine restarts on it.";
    }
}

// Nothing is loaded during construction. The widgets are built first, then connected, then filled
// once from the model's initial state; showEvent starts the reading.
CatalogSheet::CatalogSheet(const CatalogRequest& request, Emulator& emulator, QWidget* parent)
    : QDialog(parent), emulator_(emulator), model_(CatalogModel::make(request, emulator)) {
    setObjectName("catalog-sheet");
    setWindowTitle(qs("Catalog \u00b7 " + request.title()));
    setWindowModality(Qt::WindowModal);
    setFixedSize(640, 400);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    QLabel* heading = label("Catalog \u00b7 " + request.title(), titleFont(font()));
    heading->setObjectName("catalog-heading");
    column->addWidget(heading);

    auto* main = new QHBoxLayout;
    main->setSpacing(12);
    list_ = new QListWidget;
    list_->setObjectName("catalog-list");
    list_->setAccessibleName("Catalog items");
    list_->setFixedWidth(240);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    main->addWidget(list_);
    particulars_ = new QScrollArea;
    particulars_->setObjectName("catalog-particulars");
    particulars_->setWidgetResizable(true);
    particulars_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    particulars_->setFrameShape(QFrame::NoFrame);
    main->addWidget(particulars_, 1);
    column->addLayout(main, 1);

    // The reason and its button sit in one container, so hiding it removes the whole row and gives
    // its height back to the list.
    whyLine_ = new QWidget;
    auto* whyRow = new QHBoxLayout(whyLine_);
    whyRow->setContentsMargins(0, 0, 0, 0);
    why_ = label("", font());
    why_->setObjectName("catalog-why");
    QPalette red = why_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    why_->setPalette(red);
    whyRow->addWidget(why_, 1, Qt::AlignVCenter);
    tryAgain_ = new QPushButton("Try Again");
    tryAgain_->setObjectName("catalog-try-again");
    // Push buttons in a dialog are auto-default. Left so, this one would answer Enter in place of
    // the take button whenever it had the focus.
    tryAgain_->setAutoDefault(false);
    tryAgain_->setToolTip("Reads the catalog from the server again.");
    whyRow->addWidget(tryAgain_, 0, Qt::AlignVCenter);
    column->addWidget(whyLine_);

    auto* bar = new QHBoxLayout;
    progress_ = label("", captionFont(font()), true);
    progress_->setObjectName("catalog-progress");
    bar->addWidget(progress_, 1, Qt::AlignVCenter);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("catalog-cancel");
    cancel->setAutoDefault(false);
    cancel->setToolTip("Stops the download while one runs; otherwise closes the catalog.");
    bar->addWidget(cancel, 0, Qt::AlignVCenter);
    take_ = new QPushButton(qs(request.verb()));
    take_->setObjectName("catalog-take");
    take_->setDefault(true);
    // The verb gets a plain "s": "Insert" would give "Inserts the chosen item". A verb that
    // inflects otherwise would read wrongly here.
    take_->setToolTip(qs(request.verb() + "s the chosen item: it is downloaded, checked and put to use."));
    bar->addWidget(take_, 0, Qt::AlignVCenter);
    column->addLayout(bar);

    // Row -1 means no current row and is ignored. An item that the model already has selected is
    // not selected again.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && static_cast<size_t>(row) < listed_.size() && model_->selected != listed_[row])
            model_->select(listed_[row]);
    });
    connect(tryAgain_, &QPushButton::clicked, this, [this] { model_->load(); });
    connect(cancel, &QPushButton::clicked, this, &CatalogSheet::reject);
    connect(take_, &QPushButton::clicked, this, &CatalogSheet::take);
    // The sheet may go while the model lives on with a take.
    connect(model_.get(), &CatalogModel::changed, this, &CatalogSheet::refresh);
    // No change signal has arrived yet, so without this call the empty reason line and Try Again
    // would be visible at first.
    refresh();
}

// The window is the sheet's parent, but the sheet normally goes earlier, when it closes. Callers
// must not use the plain pointer after that; a sheet built by the constructor alone lacks this
// behaviour.
CatalogSheet* CatalogSheet::make(const CatalogRequest& request, Emulator& emulator, QWidget* window) {
    auto* sheet = new CatalogSheet(request, emulator, window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    return sheet;
}

void CatalogSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shown by the window, not brought back from being minimised.
    if (!event->spontaneous()) model_->load();
}

// While the model is busy this only cancels and leaves the sheet open. Closing takes another call
// once busy has been cleared.
void CatalogSheet::reject() {
    if (model_->busy) {
        model_->cancel();
        return;
    }
    QDialog::reject();
}

void CatalogSheet::take() {
    // The callback may run after the sheet has been deleted. The guarded pointer is null by then,
    // where a captured "this" would dangle.
    QPointer<CatalogSheet> self(this);
    model_->take([self] {
        if (self) self->accept();
    });
}

void CatalogSheet::refresh() {
    fillList();
    showParticulars();
    const CatalogModel& m = *model_;
    whyLine_->setVisible(m.why.has_value());
    why_->setText(qs(m.why.value_or("")));
    // Reading again helps only when there is a server and no items came. If a take fails with
    // items listed, the reason shows without this button and the take button serves for another
    // attempt.
    tryAgain_->setVisible(m.why && m.items.empty() && !m.noServer);
    progress_->setText(qs(m.progress ? *m.progress : catalogNote(m.request.slot)));
    take_->setEnabled(m.selectedItem() && !m.busy);
}

// Progress changes also come through here, so the rows are rebuilt only when the files or their
// order differ. Otherwise only the current row is adjusted.
void CatalogSheet::fillList() {
    std::vector<std::string> files;
    for (const CatalogItem& item : model_->items) files.push_back(item.file);
    // Clearing the list and setting its row would emit currentRowChanged and call back into the
    // model in the middle of its own change. The block lasts until the function returns.
    const QSignalBlocker quiet(list_);
    if (files != listed_) {
        list_->clear();
        for (const CatalogItem& item : model_->items) {
            auto* entry = new QListWidgetItem(list_);
            QWidget* row = itemRow(item, font());
            // An item widget does not size its row; without this hint the row would get the height
            // of an empty text item.
            entry->setSizeHint(row->sizeHint());
            entry->setData(Qt::AccessibleTextRole, qs(item.title));
            list_->setItemWidget(entry, row);
        }
        listed_ = std::move(files);
        // The selected file may be the same while its particulars are new, so showParticulars must
        // not trust its key alone this time.
        listChanged_ = true;
    }
    // With files a, b, c and b selected the row is 1. It stays -1 when nothing is selected or the
    // file is not listed, which clears the current row.
    int row = -1;
    for (size_t i = 0; i < listed_.size(); ++i)
        if (model_->selected && listed_[i] == *model_->selected) row = static_cast<int>(i);
    if (list_->currentRow() != row) list_->setCurrentRow(row);
}

void CatalogSheet::showParticulars() {
    const CatalogModel& m = *model_;
    const CatalogItem* item = m.selectedItem();
    // Progress reports come often: build the side anew only when it changes.
    std::string key = item ? "item " + item->file : m.loading ? "loading" : m.why ? "failed" : "nothing";
    // The "item " prefix keeps a file named "loading" apart from the loading state. Returning here
    // also preserves the scroll position and any text the user has marked.
    if (key == shown_ && !listChanged_) return;
    shown_ = std::move(key);
    // The branches below leave one case out: a failure without an item gives an empty pane, since
    // the red line already tells the reason.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!item && m.loading) {
        auto* reading = new QWidget;
        reading->setObjectName("catalog-reading");
        auto* row = new QHBoxLayout(reading);
        row->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new QProgressBar;
        // An equal minimum and maximum of zero turns the bar into a busy indicator without a
        // percentage.
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(120);
        row->addWidget(spinner);
        row->addWidget(label("Reading the catalog\u2026", font()));
        row->addStretch();
        column->addWidget(reading);
    } else if (!item && !m.why) {
        QLabel* nothing = label("Nothing in the catalog for this yet.", font(), true);
        nothing->setObjectName("catalog-nothing");
        column->addWidget(nothing);
    } else if (item) {
        QLabel* title = label(item->title, headlineFont(font()));
        title->setObjectName("catalog-title");
        column->addWidget(title);
        QFont mono = captionFont(font());
        // Only the families are taken over, so the file name keeps the caption size.
        mono.setFamilies(look::monospaced().families());
        mono.setStyleHint(QFont::Monospace);
        QLabel* file = label(item->file, mono, true);
        file->setObjectName("catalog-file");
        column->addWidget(file);
        if (!item->description.empty()) {
            QLabel* description = label(item->description, font());
            description->setObjectName("catalog-description");
            column->addWidget(description);
        }
        if (!item->details.empty()) {
            auto* details = new QWidget;
            details->setObjectName("catalog-details");
            auto* grid = new QGridLayout(details);
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setColumnMinimumWidth(0, 90);
            grid->setColumnStretch(1, 1);
            int line = 0;
            for (const auto& [key, value] : item->details) {
                QLabel* k = label(key, calloutFont(font()), true);
                k->setFixedWidth(90);
                grid->addWidget(k, line, 0, Qt::AlignTop | Qt::AlignLeft);
                grid->addWidget(label(value, calloutFont(font())), line, 1, Qt::AlignTop);
                ++line;
            }
            column->addWidget(details);
        }
        if (!item->credit.empty()) {
            QLabel* credit = label(item->credit, captionFont(font()), true);
            credit->setObjectName("catalog-credit");
            column->addWidget(credit);
        }
        if (item->protect) {
            QLabel* protect = label("Goes in write-protected.", captionFont(font()));
            protect->setObjectName("catalog-protect");
            column->addWidget(protect);
        }
    }
    column->addStretch();
    // The layout is complete before the handover; a layout added to the widget afterwards would
    // leave it invisible.
    particulars_->setWidget(content);  // the previous content goes
    listChanged_ = false;
}

}  // namespace qze::app
