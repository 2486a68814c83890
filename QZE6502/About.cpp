/*
 * Collects the Info entries the build defines and shows them in a message box. Lookups fall back
 * to a fixed default when an entry is missing or isn't text. aboutContent sorts the entries into
 * plain fields, and showAboutPanel joins those into one rich text body, escaping them so that a
 * "<" or "&" isn't read as markup.
 */
#include "QZE6502/About.h"

#include <QApplication>
#include <QMessageBox>
#include <QUrl>

namespace qze::app {

namespace {

std::optional<std::string> textEntry(const kit::AppVersion::Info& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    if (const std::string* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

QString escaped(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

}  // namespace

const kit::AppVersion::Info& appInfo() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const kit::AppVersion::Info info = {
        {"CFBundleDisplayName", std::string(kit::AppVersion::productName)},
        {kit::AppVersion::versionKey, std::string(QZE_APP_VERSION)},
        {kit::AppVersion::buildKey, std::string(QZE_APP_BUILD)},
        {kit::AppVersion::prereleaseKey, std::string(QZE_APP_PRERELEASE)},
        {"NSHumanReadableCopyright", std::string(QZE_APP_COPYRIGHT)},
    };
    return info;
}

std::string appDisplayName(const kit::AppVersion::Info& info) {
    return textEntry(info, "CFBundleDisplayName").value_or(kit::AppVersion::productName);
}

std::string appCopyright(const kit::AppVersion::Info& info) {
    return textEntry(info, "NSHumanReadableCopyright").value_or("");
}

AboutContent aboutContent(const kit::AppVersion::Info& info) {
    AboutContent about;
    about.name = appDisplayName(info);
    about.credits = appCopyright(info);
    // Everything from "https://" on is the address: only one at the very end works.
    if (size_t at = about.credits.find("https://"); at != std::string::npos) {
        const QString rest = QString::fromStdString(about.credits.substr(at));
        QUrl url(rest, QUrl::StrictMode);
        // A space means that words follow the address, and then neither field is set. With 30
        // bytes of credits and the address starting at 20, linkAt is 20 and link holds bytes 20 to
        // 29.
        if (url.isValid() && !url.host().isEmpty() && !rest.contains(QChar(' '))) {
            about.linkAt = at;
            about.link = about.credits.substr(at);
        }
    }
    kit::AppVersion version(info);
    // Both fields are set together or not at all: showAboutPanel tests only applicationVersion
    // before it reads the two.
    if (version.isPrerelease()) {
        about.applicationVersion = version.shortText();
        about.version = version.build;
    }
    return about;
}

void showAboutPanel() {
    const AboutContent about = aboutContent();
    const kit::AppVersion version(appInfo());
    // Cut before escaping, because linkAt counts bytes of the raw text and escaping can lengthen
    // it. Without a link the cut falls at the end.
    QString credits = escaped(about.credits.substr(0, about.linkAt.value_or(about.credits.size())));
    if (about.link) credits += "<a href=\"" + escaped(*about.link) + "\">" + escaped(*about.link) + "</a>";
    const QString versionLine =
        about.applicationVersion
            ? "Version " + escaped(*about.applicationVersion) + " (" + escaped(*about.version) + ")"
            : "Version " + escaped(version.version) + " (" + escaped(version.build) + ")";
    const QString body = "<p align=\"center\"><b>" + escaped(about.name) + "</b></p><p align=\"center\">" +
                         versionLine + "</p><p align=\"center\"><small>" + credits + "</small></p>";
    // show() returns at once, so the box lives on the heap and WA_DeleteOnClose frees it once
    // closed.
    auto* box = new QMessageBox(QMessageBox::NoIcon, "About " + QString::fromStdString(about.name), body,
                                QMessageBox::Ok, QApplication::activeWindow());
    box->setObjectName("about");
    box->setTextFormat(Qt::RichText);
    box->setTextInteractionFlags(Qt::TextBrowserInteraction);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    box->raise();
    box->activateWindow();
}

}  // namespace qze::app
