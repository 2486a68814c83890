// The settings window: one tab, Keyboard, which edits the command-key map
// (its chords are Ctrl+Shift ones here): whether the assignable shortcuts go
// to the machine through the map, which of them do and which Control letter
// each sends, beside the list of chords the application keeps. Every change replaces the Emulator's whole map at
// once, which saves it. Main thread only.
#pragma once

#include <vector>

#include <QWidget>

#include "QZE6502/Emulator.h"

class QCheckBox;
class QComboBox;

namespace qze::app {

class KeyboardSettings : public QWidget {
    Q_OBJECT
public:
    // The 20 assignable chords in the order the tab lists them.
    static const std::vector<kit::CommandChord>& rows();
    static constexpr const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

    explicit KeyboardSettings(Emulator& emulator, QWidget* parent = nullptr);

private:
    // Copies the map, changes it and stores it back as a whole.
    template <typename Change>
    void write(Change change);
    void refresh();

    Emulator& emulator_;
    QCheckBox* on_;
    std::vector<QWidget*> chordRows_;
    std::vector<QCheckBox*> toggles_;
    std::vector<QComboBox*> pickers_;
};

class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* title = "Settings";

    explicit SettingsView(Emulator& emulator, QWidget* parent = nullptr);
};

}  // namespace qze::app
