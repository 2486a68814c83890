/*
 * Reads catalog indexes and carries one chosen item from the server into the machine. load asks
 * the shared index cache for a folder and keeps the items that fit the request's slot. take
 * downloads and verifies the selected item in a background task, then finishTake installs it on
 * the main thread. The busy flag spans the whole take: it blocks a second one and decides whether
 * late progress texts still count. Failures end up as text in why, and changed() tells the view to
 * look again.
 */
#include "QZE6502/CatalogModel.h"

#include "QZE6502/Emulator.h"
#include "QZEKit/CatalogDownload.h"

namespace qze::app {

namespace {

using kit::CatalogSlot;

// The transfer was cancelled after all its bytes were in.
struct TakeCancelled {};

// The server's host for the failure line; "The catalog" when there is none.
std::string catalogHost(const kit::Settings& settings) {
    // A base address that can't be worked out must not spoil the failure line being built, so the
    // error is swallowed here.
    try {
        std::string host = kit::Catalog::hostOf(kit::Catalog::base(settings));
        if (!host.empty()) return host;
    } catch (const kit::CatalogError&) {
    }
    return "The catalog";
}

}  // namespace

// The drive counts from 0 here but from 1 in title(), so "disk-1" is the one shown as drive 2.
std::string CatalogRequest::id() const { return std::string(kit::rawValue(slot)) + "-" + std::to_string(drive); }

std::string CatalogRequest::title() const {
    switch (slot) {
    case CatalogSlot::sd: return "SD card";
    case CatalogSlot::disk: return "Disk II, drive " + std::to_string(drive + 1);
    case CatalogSlot::bios: return "BIOS";
    case CatalogSlot::iieRom: return "Apple IIe ROM";
    case CatalogSlot::iieChars: return "IIe character ROM";
    case CatalogSlot::disk2Boot: return "Disk II boot PROM";
    case CatalogSlot::disk2Seq: return "Disk II sequencer PROM";
    case CatalogSlot::sid: return ".sid tune";
    }
    return {};
}

std::string CatalogRequest::verb() const {
    return slot == CatalogSlot::sd || slot == CatalogSlot::disk ? "Insert" : "Load";
}

// Index cache.

void CatalogIndex::items(kit::CatalogFolder folder, Emulator& emulator, std::function<void(Outcome<Items>)> done) {
    auto hit = cache.find(folder);
    // An index read at second 100 is still served at 159, but at 160 the age is 60, no longer
    // below freshFor, and it is fetched again.
    if (hit != cache.end() && emulator.mediaTime() - hit->second.readAt < freshFor) {
        // Queued even though the answer is at hand, so done doesn't run before items() has
        // returned. The closure holds its own copy of the items, which a later refresh of the
        // cache can't change.
        QMetaObject::invokeMethod(
            &emulator, [done, items = hit->second.items] { done({items, nullptr}); }, Qt::QueuedConnection);
        return;
    }
    kit::Catalog::FetchOptions options = emulator.fetchOptions();
    options.limit = kit::Catalog::indexLimit();
    std::string url;
    try {
        url = kit::Catalog::indexURL(emulator.settings(), folder);
    } catch (...) {
        // A bad address is reported through done like a failed transfer, so callers have one place
        // to handle errors.
        QMetaObject::invokeMethod(
            &emulator, [done, error = std::current_exception()] { done({std::nullopt, error}); },
            Qt::QueuedConnection);
        return;
    }
    emulator.tasks().run<kit::Bytes>(
        &emulator,
        [url, options](std::stop_token stop) mutable {
            options.stop = std::move(stop);
            return kit::Catalog::fetch(url, options);
        },
        [this, folder, done, &emulator](Outcome<kit::Bytes> outcome) {
            if (!outcome.value) return done({std::nullopt, outcome.error});
            Items items;
            try {
                items = kit::Catalog::parseIndex(*outcome.value, folder, false);
            } catch (...) {
                return done({std::nullopt, std::current_exception()});
            }
            // Only an index that parsed gets here, so a failure leaves the cache as it was and the
            // next call tries the server again. The age counts from the arrival of the answer, not
            // from the request.
            cache[folder] = {emulator.mediaTime(), items};
            done({std::move(items), nullptr});
        });
}

// The sheet's model.

std::shared_ptr<CatalogModel> CatalogModel::make(CatalogRequest request, Emulator& emulator) {
    // The constructor is private, which rules out std::make_shared. The model must be owned by a
    // shared_ptr, since load and take call shared_from_this.
    return std::shared_ptr<CatalogModel>(new CatalogModel(request, emulator));
}

// Points into items, so the result holds only until load replaces the list. It is null when
// nothing is selected or the selected file isn't listed.
const kit::CatalogItem* CatalogModel::selectedItem() const {
    for (const kit::CatalogItem& item : items)
        if (selected && item.file == *selected) return &item;
    return nullptr;
}

void CatalogModel::select(std::optional<std::string> file) {
    selected = std::move(file);
    emit changed();
}

void CatalogModel::load() {
    noServer = !kit::Catalog::assetRoot(emulator_.settings());
    if (noServer) {
        loading = false;
        why = std::string("No asset server is set, so there is no catalog to read (") + assetServerHint + ").";
        emit changed();
        return;
    }
    loading = true;
    why.reset();
    emit changed();
    // The handler owns a reference, so the model lives until the answer is in, even if its sheet
    // has closed.
    emulator_.catalogIndex().items(
        kit::folderOf(request.slot), emulator_, [self = shared_from_this()](Outcome<CatalogIndex::Items> outcome) {
            if (outcome.value) {
                self->items = kit::Catalog::items(*outcome.value, self->request.slot);
                // An earlier selection survives a reload; the first item is picked only when there
                // was none.
                if (!self->selected && !self->items.empty()) self->selected = self->items.front().file;
            } else {
                self->why = catalogHost(self->emulator_.settings()) +
                            " didn't answer: " + kit::Catalog::errorText(outcome.error);
            }
            self->loading = false;
            emit self->changed();
        });
}

void CatalogModel::take(std::function<void()> onDone) {
    const kit::CatalogItem* chosen = selectedItem();
    if (!chosen || busy) return;
    // Copied because a load during the transfer may replace items and leave the pointer dangling.
    const kit::CatalogItem item = *chosen;
    busy = true;
    why.reset();
    progress = "Starting\u2026";
    emit changed();

    kit::Catalog::FetchOptions options = emulator_.fetchOptions();
    options.limit = kit::Catalog::itemLimit(item);
    const kit::Catalog::BodyLimit unpacked = kit::Catalog::unpackLimit(request.slot);
    std::string url;
    try {
        kit::Catalog::checkTake(item, request.slot);
        url = kit::Catalog::itemURL(emulator_.settings(), item, kit::folderOf(request.slot));
    } catch (...) {
        // Ends through finishTake as well, so that busy is cleared and the reason shown; a plain
        // return would block later takes.
        finishTake(item, {std::nullopt, std::current_exception()}, onDone);
        return;
    }
    // The worker gets only a weak pointer, so the model can't be destroyed on its thread by
    // dropping a last reference there.
    std::weak_ptr<CatalogModel> weak = weak_from_this();
    Emulator* receiver = &emulator_;
    // The transfer reports often; only a new text is worth a trip to the main thread.
    options.progress = [weak, receiver, last = std::string()](int64_t received, int64_t expected) mutable {
        std::string text = progressText(received, expected);
        if (text == last) return;
        last = text;
        post(weak, receiver, std::move(text));
    };
    task = emulator_.tasks().run<kit::Bytes>(
        receiver,
        [url, options, item, unpacked, weak, receiver](std::stop_token stop) mutable {
            options.stop = stop;
            kit::Bytes bytes = kit::Catalog::fetch(url, options);
            // A cancel may come too late to stop the fetch. Checking again here spares the
            // unpacking and verifying.
            if (stop.stop_requested()) throw TakeCancelled();
            post(weak, receiver, item.gzip ? "Unzipping\u2026" : "Checking\u2026");
            return kit::Catalog::verify(bytes, item, unpacked);
        },
        [self = shared_from_this(), item, onDone](Outcome<kit::Bytes> outcome) {
            self->finishTake(item, outcome, onDone);
        });
}

void CatalogModel::finishTake(const kit::CatalogItem& item, const Outcome<kit::Bytes>& outcome,
                              const std::function<void()>& onDone) {
    // Rethrowing sends errors from the worker, the address check and the install through the same
    // handlers. The value is read only after error and cancelled are ruled out. When the install
    // returns false, why stays empty and onDone doesn't run.
    try {
        if (outcome.error) std::rethrow_exception(outcome.error);
        // Cancelled while checking: nothing goes in.
        if (outcome.cancelled) throw TakeCancelled();
        if (installCatalogItem(*outcome.value, item, request.slot, request.drive, emulator_) && onDone) onDone();
    } catch (const TakeCancelled&) {
        why = "The download was cancelled.";
    } catch (const std::exception& e) {
        why = item.title + ": " + e.what();
    } catch (...) {
        why = item.title + ": " + kit::Catalog::errorText(std::current_exception());
    }
    // Cleared only after the install and onDone, so no other take can start while they run.
    busy = false;
    progress.reset();
    emit changed();
}

void CatalogModel::cancel() {
    // Only asks the task to stop: busy stays set until finishTake has run.
    if (task) task->cancel();
}

void CatalogModel::showProgress(int64_t received, int64_t expected) {
    post(weak_from_this(), &emulator_, progressText(received, expected));
}

std::string CatalogModel::progressText(int64_t received, int64_t expected) {
    std::string text = kit::CatalogItem::sizeText(received);
    // An expected size below 1 counts as unknown, and only the bytes received are shown.
    if (expected >= 1) text += " of " + kit::CatalogItem::sizeText(expected);
    return text;
}

// The model is looked at only on the main thread, where it may also go.
void CatalogModel::post(std::weak_ptr<CatalogModel> model, Emulator* receiver, std::string text) {
    // Queued on the Emulator, not the model, because the model may be gone by the time a report
    // comes in. The weak pointer is locked only when the closure runs there.
    QMetaObject::invokeMethod(
        receiver,
        [model = std::move(model), text = std::move(text)] {
            // A report that arrives after the take ended is dropped.
            if (auto self = model.lock(); self && self->busy) {
                self->progress = text;
                emit self->changed();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace qze::app
