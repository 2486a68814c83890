/*
 * Keeps typed settings under string keys in an INI file through one QSettings store. Keys and text
 * cross from std::string to QString as UTF-8 on the way in and back again on the way out. The
 * typed getters return nullopt when a key is absent or its value has the wrong form, so a caller
 * can tell "not set" from false or empty.
 */
#include "QZE6502/QtSettings.h"

#include <QByteArray>
#include <QSettings>
#include <QVariantMap>

namespace qze::app {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QtSettings::QtSettings()
    : store_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Quezal", "Quezal Emulator")) {}

QtSettings::QtSettings(const std::string& file) : store_(std::make_unique<QSettings>(q(file), QSettings::IniFormat)) {}

// A run with QZE_SUPPORT_DIR set keeps its settings.ini in that folder, apart from the user's own
// store.
std::unique_ptr<QtSettings> QtSettings::forRun(const Environment& environment) {
    if (std::optional<std::filesystem::path> own = environment.path("QZE_SUPPORT_DIR"))
        return std::make_unique<QtSettings>((*own / "settings.ini").string());
    return std::make_unique<QtSettings>();
}

// Defined where QSettings is a complete type, because the unique_ptr has to delete it.
QtSettings::~QtSettings() = default;

bool QtSettings::contains(const std::string& key) const { return store_->contains(q(key)); }

void QtSettings::remove(const std::string& key) { store_->remove(q(key)); }

std::optional<bool> QtSettings::boolValue(const std::string& key) const {
    QVariant v = store_->value(q(key));
    if (!v.isValid()) return std::nullopt;
    // A value set in this run can still be a real Boolean, while one read back from the INI file
    // arrives as text: "True" gives true, "0" gives false and "yes" gives nullopt.
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    // The file keeps it as text; anything else than these is no Boolean.
    QString text = v.toString().trimmed().toLower();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
}

void QtSettings::setBool(const std::string& key, bool value) { store_->setValue(q(key), value); }

std::optional<std::string> QtSettings::stringValue(const std::string& key) const {
    QVariant v = store_->value(q(key));
    if (!v.isValid() || !v.canConvert<QByteArray>()) return std::nullopt;
    // Plain text in the file arrives as a QString and is encoded explicitly as UTF-8; values
    // stored by setString are already bytes.
    QByteArray bytes = v.typeId() == QMetaType::QString ? v.toString().toUtf8() : v.toByteArray();
    return bytes.toStdString();
}

// As bytes, so JSON documents and any other data come back unchanged.
void QtSettings::setString(const std::string& key, const std::string& value) {
    store_->setValue(q(key), QByteArray::fromStdString(value));
}

std::optional<kit::StringMap> QtSettings::stringMap(const std::string& key) const {
    QVariant v = store_->value(q(key));
    // Only a value stored as a map counts; plain text under the key gives nullopt, not an empty
    // map.
    if (!v.isValid() || v.typeId() != QMetaType::QVariantMap) return std::nullopt;
    kit::StringMap map;
    const QVariantMap entries = v.toMap();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        map[it.key().toStdString()] = it.value().toString().toStdString();
    return map;
}

void QtSettings::setStringMap(const std::string& key, const kit::StringMap& value) {
    QVariantMap entries;
    for (const auto& [k, v] : value) entries.insert(q(k), q(v));
    // Replaces the whole map under the key, so entries missing from the new value are gone.
    store_->setValue(q(key), entries);
}

void QtSettings::sync() { store_->sync(); }

}  // namespace qze::app
