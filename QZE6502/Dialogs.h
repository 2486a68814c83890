// The modal questions and file panels the application puts to the user:
// alerts with buttons, the save panel and the open panel. The model asks
// through this seam, so its tests answer in place of the user; the
// application answers with Qt's dialogs. Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qze::app {

struct Alert {
    enum class Style { informational, warning };
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;  // the first is the default
    Style style = Style::warning;
};

// A file type as the panels offer it: a name and the extensions it covers;
// no extensions means any file.
struct FileType {
    std::string name;
    std::vector<std::string> extensions;
    friend bool operator==(const FileType&, const FileType&) = default;
};

struct SavePanel {
    std::string suggestedName;
    std::vector<FileType> types;
    std::optional<std::filesystem::path> folder;  // where the panel starts; none: the home folder
};

struct OpenPanel {
    std::vector<FileType> types;
    bool several = false;
};

class Dialogs {
public:
    // The button chosen, counted from 0; -1 when the alert was left any other way.
    static constexpr int dismissed = -1;

    virtual ~Dialogs() = default;
    virtual int ask(const Alert& alert) = 0;
    // The location chosen for a new file; none when cancelled.
    virtual std::optional<std::filesystem::path> saveFile(const SavePanel& panel) = 0;
    // The files chosen, in the panel's order; empty when cancelled.
    virtual std::vector<std::filesystem::path> openFiles(const OpenPanel& panel) = 0;
};

// The dialogs of the desktop, over the application's active window.
class QtDialogs final : public Dialogs {
public:
    int ask(const Alert& alert) override;
    std::optional<std::filesystem::path> saveFile(const SavePanel& panel) override;
    std::vector<std::filesystem::path> openFiles(const OpenPanel& panel) override;
};

// "Disk images (*.woz *.dsk)" and so on, as Qt's file dialogs take them.
std::string nameFilter(const FileType& type);

// Data of any kind: the type a panel falls back on.
const FileType& anyData();

// A save panel's file without the dots its name ends in: "notes." is notes.
std::filesystem::path withoutTrailingDots(const std::filesystem::path& chosen);

// The file a save panel limited to the type writes, as such a panel allows
// it: a name that ends in one of the type's extensions as typed, any other
// with the type's first extension added, after the dots it ended in; none for
// a name that ends in the extension of another kind of image, which would lie
// about the bytes.
std::optional<std::filesystem::path> typedSaveName(const std::filesystem::path& chosen, const FileType& type);

}  // namespace qze::app
