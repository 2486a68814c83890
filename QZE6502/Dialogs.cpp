#include "QZE6502/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace qze::app {

namespace {

QWidget* activeWindow() { return QApplication::activeWindow(); }

QString filters(const std::vector<FileType>& types) {
    QStringList list;
    for (const FileType& type : types) list << QString::fromStdString(nameFilter(type));
    if (list.isEmpty()) list << QString::fromStdString(nameFilter(anyData()));
    return list.join(";;");
}

}  // namespace

const FileType& anyData() {
    static const FileType any{"Any file", {}};
    return any;
}

std::optional<std::filesystem::path> typedSaveName(const std::filesystem::path& chosen, const FileType& type) {
    if (type.extensions.empty()) return chosen;
    const QString suffix = QString::fromStdString(chosen.extension().string()).mid(1).toLower();
    for (const std::string& extension : type.extensions)
        if (suffix == QString::fromStdString(extension).toLower()) return chosen;
    static const QStringList images = {"woz", "dsk", "do", "po", "img"};
    if (images.contains(suffix)) return std::nullopt;
    std::filesystem::path named = chosen;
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
                    QApplication::applicationDisplayName(), QString::fromStdString(alert.message), QMessageBox::NoButton,
                    activeWindow());
    box.setObjectName("alert");
    box.setInformativeText(QString::fromStdString(alert.informative));
    std::vector<QPushButton*> buttons;
    // One role for all keeps the buttons in the order given.
    for (const std::string& title : alert.buttons) {
        QPushButton* button = box.addButton(QString::fromStdString(title), QMessageBox::ActionRole);
        if (title == "Cancel") box.setEscapeButton(button);
        buttons.push_back(button);
    }
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return dismissed;
}

std::optional<std::filesystem::path> QtDialogs::saveFile(const SavePanel& panel) {
    const QDir folder = panel.folder ? QDir(QString::fromStdString(panel.folder->string())) : QDir::home();
    QString start = folder.filePath(QString::fromStdString(panel.suggestedName));
    QFileDialog dialog(activeWindow(), QString(), start, filters(panel.types));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added before the panel asks about replacing a file, so it asks about the right one.
    if (panel.types.size() == 1 && !panel.types.front().extensions.empty())
        dialog.setDefaultSuffix(QString::fromStdString(panel.types.front().extensions.front()));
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
    std::vector<std::filesystem::path> files;
    for (const QString& file : chosen) files.emplace_back(file.toStdString());
    return files;
}

}  // namespace qze::app
