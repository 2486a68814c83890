/*
 * Builds the Keyboard tab and keeps it in step with the Emulator's command-key map, which is the
 * only place the settings live. A user's edit goes through write(), which stores a changed copy of
 * the map. When the Emulator reports a change of that field, refresh() sets the widgets from the
 * stored map, so a change made elsewhere shows here in the same way. refresh() blocks the widgets'
 * signals while it sets them, or each update would come back as another write.
 */
#include "QZE6502/SettingsView.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "QZE6502/ToolLook.h"
#include "QZE6502/WheelGuard.h"
#include "QZEKit/LinuxKeyCodes.h"

namespace qze::app {

namespace {

// The chords read "Ctrl+Alt+Shift+Z" here, wider than the other platform's
// symbols: the key column is wider to match.
constexpr int keysWidth = 160;
constexpr int pickerWidth = 110;

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(look::system(13, QFont::DemiBold));
    return label;
}

}  // namespace

// Built once, at the first call, and not changed afterwards: the widget vectors are indexed by
// position in this list.
const std::vector<kit::CommandChord>& KeyboardSettings::rows() {
    static const std::vector<kit::CommandChord> list = [] {
        using kit::CommandChord;
        std::vector<CommandChord> l = {CommandChord('z'), CommandChord('z', true), CommandChord('y'),
                                       CommandChord('x'), CommandChord('c'),       CommandChord('v'),
                                       CommandChord('a'), CommandChord('f'),       CommandChord('n')};
        // The search below covers only these first nine entries, so a chord from chords() that is
        // already among them is not listed twice. l.begin() is taken anew on each pass because
        // push_back can move the elements.
        const size_t fixed = l.size();
        for (const CommandChord& chord : kit::CommandKeyMap::chords())
            if (std::find(l.begin(), l.begin() + fixed, chord) == l.begin() + fixed) l.push_back(chord);
        return l;
    }();
    return list;
}

// Builds the widgets first, then listens to the Emulator and fills them in. The Emulator is kept
// by reference and must outlive this widget.
KeyboardSettings::KeyboardSettings(Emulator& emulator, QWidget* parent) : QWidget(parent), emulator_(emulator) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    const QString command = QString::fromStdString(kit::LinuxKeyCodes::commandName());
    on_ = new QCheckBox("Send " + command + " shortcuts to the machine as Control keys", this);
    on_->setObjectName("cmdkeys-on");
    connect(on_, &QCheckBox::toggled, this, [this](bool on) { write([on](kit::CommandKeyMap& map) { map.on = on; }); });
    column->addWidget(on_);

    auto* explanation = new QLabel(
        "Ctrl with any letter always goes to the machine. While the machine's screen has the keys, each " + command +
            " shortcut that is on goes to the machine as the Control key beside it (" +
            QString::fromStdString(kit::CommandChord('z').description()) +
            " as Ctrl+Z: Undo in EDIT and BASIC). One that is off, or anywhere else, keeps its usual meaning.",
        this);
    explanation->setWordWrap(true);
    explanation->setFont(look::system(look::callout));
    look::setTextColor(explanation, look::secondary(this));
    column->addWidget(explanation);

    // Only the list scrolls; the main switch above it and the defaults button below it stay in
    // view.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* items = new QVBoxLayout(list);
    items->setContentsMargins(4, 0, 4, 0);
    items->setSpacing(6);
    items->addWidget(heading("Shortcuts", list));

    // The entries follow the order of letters, so an index means the same in both: 0 is Ctrl+A and
    // 25 is Ctrl+Z. The picker's handler and refresh() rely on this.
    QStringList choices;
    for (const char* c = letters; *c; ++c) choices << QString("Ctrl+") + *c;
    for (const kit::CommandChord& chord : rows()) {
        const QString id = QString::fromStdString("cmdkey-" + chord.id());
        auto* row = new QWidget(list);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* toggle = new QCheckBox(QString::fromStdString(chord.description()), row);
        toggle->setObjectName(id);
        toggle->setFixedWidth(keysWidth);
        // The outer lambda lives as long as the connection and so copies the chord. The inner one
        // may capture by reference, because write() runs it before returning.
        connect(toggle, &QCheckBox::toggled, this,
                [this, chord](bool on) { write([&](kit::CommandKeyMap& map) { map.setEnabled(chord, on); }); });
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        auto* arrow = new QLabel(row);
        arrow->setPixmap(look::symbol("arrow.right", look::secondary(row)).pixmap(16, 16));
        line->addWidget(arrow, 0, Qt::AlignVCenter);
        auto* picker = new QComboBox(row);
        picker->setObjectName(id + "-sends");
        picker->setAccessibleName("Sends");
        picker->setFixedWidth(pickerWidth);
        picker->addItems(choices);
        guardWheel(picker);
        // Connected after addItems: filling an empty combo box moves its index from -1 to 0, and
        // with the handler in place that would store Ctrl+A for the chord.
        connect(picker, &QComboBox::currentIndexChanged, this, [this, chord](int index) {
            write([&](kit::CommandKeyMap& map) { map.setTarget(letters[index], chord); });
        });
        line->addWidget(picker, 0, Qt::AlignVCenter);
        line->addStretch(1);
        items->addWidget(row);
        // The three vectors grow together, one entry per chord of rows(), so that refresh() can
        // use one index for all of them.
        chordRows_.push_back(row);
        toggles_.push_back(toggle);
        pickers_.push_back(picker);
    }

    auto* divider = new QFrame(list);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    items->addSpacing(4);
    items->addWidget(divider);
    items->addSpacing(4);
    items->addWidget(heading("The app's own (not mapped)", list));
    // These rows are labels only: they are neither connected to the map nor touched by refresh().
    for (const kit::AppShortcut& shortcut : kit::CommandKeyMap::appShortcuts()) {
        auto* row = new QWidget(list);
        row->setObjectName(QString::fromStdString("cmdkey-app-" + shortcut.keys));
        // One element for a screen reader.
        row->setAccessibleName(QString::fromStdString(shortcut.keys + " " + shortcut.action));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* keys = new QLabel(QString::fromStdString(shortcut.keys), row);
        keys->setFixedWidth(keysWidth);
        auto* action = new QLabel(QString::fromStdString(shortcut.action), row);
        action->setWordWrap(true);
        for (QLabel* label : {keys, action}) {
            look::setTextColor(label, look::tertiary(row));
            label->setAccessibleName(row->accessibleName());
        }
        line->addWidget(keys);
        line->addWidget(action, 1);
        items->addWidget(row);
    }
    // Takes up spare height, so that the rows stay together at the top.
    items->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* defaults = new QPushButton("Restore Defaults", this);
    defaults->setObjectName("cmdkeys-defaults");
    // Replaces the whole map, the main switch and every chord's target included; the widgets
    // follow through refresh().
    connect(defaults, &QPushButton::clicked, this, [this] { emulator_.commandKeys.set(kit::CommandKeyMap::standard()); });
    bottom->addWidget(defaults);
    column->addLayout(bottom);

    connect(&emulator_, &Observed::changed, this, [this](Field field) {
        if (field == Field::commandKeys) refresh();
    });
    // The first fill, which needs the complete widget vectors.
    refresh();
}

// Starts from the map as stored, not from what the widgets show, so that an edit of one chord
// leaves the others as they were. The new map goes in through set() in one step.
template <typename Change>
void KeyboardSettings::write(Change change) {
    kit::CommandKeyMap map = emulator_.commandKeys.get();
    change(map);
    emulator_.commandKeys.set(std::move(map));
}

void KeyboardSettings::refresh() {
    const kit::CommandKeyMap& map = emulator_.commandKeys.get();
    {
        // The block ends with these braces; those in the loop end with each pass.
        QSignalBlocker block(on_);
        on_->setChecked(map.on);
    }
    for (size_t i = 0; i < rows().size(); ++i) {
        const kit::CommandChord& chord = rows()[i];
        // With the main switch off the whole row is disabled, but its toggle and picker still show
        // what the map holds for the chord.
        chordRows_[i]->setEnabled(map.on);
        QSignalBlocker blockToggle(toggles_[i]);
        toggles_[i]->setChecked(map.isEnabled(chord));
        QSignalBlocker blockPicker(pickers_[i]);
        // The index counts from a lower-case target: 'z' - 'a' is 25, the entry Ctrl+Z.
        pickers_[i]->setCurrentIndex(map.target(chord) - 'a');
    }
}

SettingsView::SettingsView(Emulator& emulator, QWidget* parent) : QWidget(parent) {
    setWindowTitle(title);
    setFixedSize(520, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("settings-tabs");
    tabs->addTab(new KeyboardSettings(emulator, tabs), look::symbol("keyboard", this), "Keyboard");
    layout->addWidget(tabs);
}

}  // namespace qze::app
