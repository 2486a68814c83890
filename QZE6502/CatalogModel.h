// What lies behind the catalog sheet: the request the menus make, one cache
// of the folders' indexes for the whole application, and the sheet's model,
// which lists the items that fit the request and, when the user takes one,
// downloads, checks, unpacks and installs it. The transfers run in the
// background; everything here is touched on the main thread only, except
// showProgress, which any thread may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QObject>

#include "QZE6502/Tasks.h"
#include "QZEKit/Catalog.h"

namespace qze::app {

class Emulator;

// Where a user names the asset server, for the messages that find none set.
inline constexpr const char* assetServerHint = "QZE_ASSET_SERVER, or assetServer in the settings file, names one";

struct CatalogRequest {
    kit::CatalogSlot slot = kit::CatalogSlot::sd;
    int drive = 0;  // the Disk II drive for disks; 0 otherwise

    // "disk-1", "sd-0": tells requests apart.
    std::string id() const;
    std::string title() const;
    // "Insert" or "Load".
    std::string verb() const;
    friend bool operator==(const CatalogRequest&, const CatalogRequest&) = default;
};

class CatalogIndex {
public:
    using Items = std::vector<kit::CatalogItem>;
    static constexpr double freshFor = 60;  // seconds an index is read from the cache

    // The folder's items, drafts left out, handed to done on the main thread:
    // from the cache while it is fresh, else from the server.
    void items(kit::CatalogFolder folder, Emulator& emulator, std::function<void(Outcome<Items>)> done);

    struct Entry {
        double readAt;
        Items items;
    };
    std::map<kit::CatalogFolder, Entry> cache;
};

class CatalogModel : public QObject, public std::enable_shared_from_this<CatalogModel> {
    Q_OBJECT
public:
    // Made shared: a take outlives the sheet that started it.
    static std::shared_ptr<CatalogModel> make(CatalogRequest request, Emulator& emulator);

    const kit::CatalogItem* selectedItem() const;
    void select(std::optional<std::string> file);

    void load();
    // Takes the selected item; onDone runs when it went into use.
    void take(std::function<void()> onDone);
    // Cancels the running take.
    void cancel();
    // Bytes so far and expected; from any thread.
    void showProgress(int64_t received, int64_t expected);

    const CatalogRequest request;
    std::vector<kit::CatalogItem> items;
    std::optional<std::string> selected;
    bool loading = true;
    std::optional<std::string> why;
    // No asset server is set: reading the catalog again cannot help.
    bool noServer = false;
    std::optional<std::string> progress;
    bool busy = false;
    std::shared_ptr<TaskHandle> task;

signals:
    void changed();

private:
    CatalogModel(CatalogRequest request, Emulator& emulator) : request(request), emulator_(emulator) {}
    void finishTake(const kit::CatalogItem& item, const Outcome<kit::Bytes>& outcome,
                    const std::function<void()>& onDone);
    static std::string progressText(int64_t received, int64_t expected);
    // Any thread: the text reaches the model on the main thread.
    static void post(std::weak_ptr<CatalogModel> model, Emulator* receiver, std::string text);

    Emulator& emulator_;
};

// Keeps a catalog file in the folder under the name. When one is there
// already, asks whether to use that copy or to replace it, release first
// letting go of a medium that uses it. The kept file, or none when the user
// cancelled; throws kit::FileError.
std::optional<std::filesystem::path> keepCatalogFile(Emulator& emulator, std::span<const uint8_t> bytes,
                                                     const std::filesystem::path& folder, const std::string& name,
                                                     const std::function<void(const std::filesystem::path&)>& release);

// Puts an unpacked catalog item into use for the slot; true when it is now
// in use, false when nothing was done or the machine did not take it (the
// Emulator then shows why). Throws for the sheet's failure line.
bool installCatalogItem(std::span<const uint8_t> bytes, const kit::CatalogItem& item, kit::CatalogSlot slot,
                        int drive, Emulator& emulator);

}  // namespace qze::app
