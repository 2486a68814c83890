/*
 * Turns plain descriptions of alerts and file panels into modal Qt dialogs over the active window,
 * and turns the answers back into a button's index or file paths. Leaving a panel comes back as no
 * path or an empty list, not as an error. The save panel hands back the name as typed:
 * typedSaveName settles its extension afterwards, and asking before a file is replaced is left to
 * the caller. Nothing is carried from one dialog to the next.
 */
#include "QZE6502/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBoundaryFinder>

namespace qze::app {

namespace {

QWidget* activeWindow() { return QApplication::activeWindow(); }

// A word wider than the alert, such as a long file name, would run off its
// edge: past its first letters it may break anywhere.
QString wrappable(const std::string& text) {
    constexpr int unbroken = 30;
    const QString whole = QString::fromStdString(text);
    QString shown;
    // Steps by grapheme, not by QChar, so a break never lands between a letter and its combining
    // accent or inside a surrogate pair. Empty text has no next boundary and gives an empty
    // string.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
    int word = 0;
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QStringView grapheme = QStringView(whole).mid(start, end - start);
        word = grapheme.front().isSpace() ? 0 : word + 1;
        // In a word of 40 letters the first 30 stay together and each of the last 10 gets a break
        // point before it; a space sets the count back to 0.
        if (word > unbroken) shown += QChar(0x200B);  // zero width space
        shown += grapheme;
        start = end;
    }
    return shown;
}

QString filters(const std::vector<FileType>& types) {
    QStringList list;
    for (const FileType& type : types) list << QString::fromStdString(nameFilter(type));
    if (list.isEmpty()) list << QString::fromStdString(nameFilter(anyData()));
    // Qt's file dialogs separate one filter from the next with two semicolons.
    return list.join(";;");
}

}  // namespace

const FileType& anyData() {
    static const FileType any{"Any file", {}};
    return any;
}

std::filesystem::path withoutTrailingDots(const std::filesystem::path& chosen) {
    // For "notes.." the last character that is no dot is at 4, so the first 5 are kept: "notes". A
    // name of nothing but dots, or without a dot at its end, comes back unchanged.
    const std::string name = chosen.filename().string();
    const size_t end = name.find_last_not_of('.');
    if (end == std::string::npos || end + 1 == name.size()) return chosen;
    return chosen.parent_path() / name.substr(0, end + 1);
}

std::optional<std::filesystem::path> typedSaveName(const std::filesystem::path& chosen, const FileType& type) {
    if (type.extensions.empty()) return chosen;
    std::filesystem::path named = withoutTrailingDots(chosen);
    // The path's extension begins with its dot, which mid(1) drops; a name without one gives an
    // empty suffix. For a type with the one extension woz, "game" becomes game.woz, "game.WOZ"
    // stays, "notes.txt" becomes notes.txt.woz and "game.dsk" is refused.
    const QString suffix = QString::fromStdString(named.extension().string()).mid(1).toLower();
    for (const std::string& extension : type.extensions)
        if (suffix == QString::fromStdString(extension).toLower()) return named;
    // Looked at after the type's own extensions, so a type that lists dsk itself still accepts it.
    static const QStringList images = {"woz", "dsk", "do", "po", "img"};
    if (images.contains(suffix)) return std::nullopt;
    // += joins text to the file name, where /= would start a new path component.
    named += "." + type.extensions.front();
    return named;
}

std::string nameFilter(const FileType& type) {
    std::string patterns;
    for (const std::string& extension : type.extensions) patterns += (patterns.empty() ? "*." : " *.") + extension;
    return type.name + " (" + (patterns.empty() ? "*" : patterns) + ")";
}

int QtDialogs::ask(const Alert& alert) {
    QMessageBox box(alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information,
                    QApplication::applicationDisplayName(), wrappable(alert.message), QMessageBox::NoButton,
                    activeWindow());
    box.setObjectName("alert");
    box.setInformativeText(wrappable(alert.informative));
    std::vector<QPushButton*> buttons;
    // One role for all keeps the buttons in the order given.
    for (const std::string& title : alert.buttons) {
        QPushButton* button = box.addButton(QString::fromStdString(title), QMessageBox::ActionRole);
        // Escape then counts as a click on Cancel, so the caller gets that button's index and not
        // dismissed. The title has to match exactly.
        if (title == "Cancel") box.setEscapeButton(button);
        buttons.push_back(button);
    }
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    box.exec();
    // Buttons are told apart by pointer, so the index is right even if two titles are the same.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return dismissed;
}

std::optional<std::filesystem::path> QtDialogs::saveFile(const SavePanel& panel) {
    const QDir folder = panel.folder ? QDir(QString::fromStdString(panel.folder->string())) : QDir::home();
    QString start = folder.filePath(QString::fromStdString(panel.suggestedName));
    QFileDialog dialog(activeWindow(), QString(), start, filters(panel.types));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The caller adds the type's extension and asks before a file is
    // replaced, in its own words, once it knows the file's whole name and
    // whether that file may be written at all.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

std::vector<std::filesystem::path> QtDialogs::openFiles(const OpenPanel& panel) {
    QStringList chosen;
    if (panel.several)
        chosen = QFileDialog::getOpenFileNames(activeWindow(), QString(), QString(), filters(panel.types));
    else if (QString one = QFileDialog::getOpenFileName(activeWindow(), QString(), QString(), filters(panel.types));
             !one.isEmpty())
        chosen << one;
    // A cancelled single choice is an empty string and was left out above, so the caller never
    // gets an empty path.
    std::vector<std::filesystem::path> files;
    for (const QString& file : chosen) files.emplace_back(file.toStdString());
    return files;
}

}  // namespace qze::app
