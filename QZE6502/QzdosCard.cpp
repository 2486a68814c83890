// The QZDOS card the QZ-2 kit boots from: looked up when the kit opens (the
// published card, else the newest kept one, else the one the application
// ships), put into an empty slot, and refreshed on request. Lookups and
// downloads run in the background; their outcomes are applied here on the
// main thread unless the machine changed meanwhile.
#include <QUrl>

#include "QZE6502/Emulator.h"
#include "QZEKit/FileIO.h"

namespace qze::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* cardsFolder = "Cards";
constexpr double describeTimeout = 10.0;
constexpr const char* triesAgain = " (Machine \u25B8 Fresh QZDOS Card\u2026 tries again)";

// A card on the stand-in for an unset server, while none is set: there is
// nowhere to fetch it from, now or by trying again.
bool nowhereToFetch(const kit::QZ2Card& card, const kit::Settings& settings) {
    const std::string none = kit::Catalog::NO_ASSET_SERVER;
    return card.url.starts_with(none + "/") && !kit::Catalog::assetRoot(settings);
}

std::string noServerToFetch() {
    return std::string("no asset server is set to fetch one from (") + assetServerHint + ")";
}

kit::Catalog::Download downloadWith(kit::Catalog::FetchOptions options, kit::Catalog::BodyLimit limit,
                                    std::optional<double> timeout, std::stop_token stop) {
    options.limit = std::move(limit);
    options.timeout = timeout;
    options.stop = std::move(stop);
    return kit::Catalog::downloader(std::move(options));
}

// The kit's folder among the resources: the last part of its path.
std::string kitFolder() {
    const std::string kitPath = MachineChoice::kitPath;
    return kitPath.substr(kitPath.rfind('/') + 1);
}

}  // namespace

const std::optional<kit::QZ2Card>& Emulator::shippedCard() {
    if (!shippedCard_) {
        shippedCard_.emplace();
        if (std::optional<fs::path> file = resources().file("qz2-card", "json", kitFolder())) {
            try {
                shippedCard_->emplace(
                    kit::QZ2Card::fromKitJson(kit::readWholeFile(*file, kit::Catalog::DOCUMENT_BYTES, "a card description")));
            } catch (const std::exception&) {
                // An unreadable description counts as none.
            }
        }
    }
    return *shippedCard_;
}

std::optional<fs::path> Emulator::shippedCardImage() {
    if (!shippedCard()) return std::nullopt;
    const fs::path name = shippedCard()->imageName();
    const std::string type = name.extension().string();
    if (type.size() < 2) return std::nullopt;
    return resources().file(name.stem().string(), type.substr(1), kitFolder());
}

std::optional<std::string> Emulator::latestCardURL() const {
    if (std::optional<std::string> given = environment().value("QZE_QZDOS_LATEST")) {
        if (given->empty()) return std::nullopt;
        QUrl url(QString::fromStdString(*given), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
        return given;
    }
    std::optional<std::string> root = kit::Catalog::assetRoot(settings());
    if (!root) return std::nullopt;
    return *root + "/qz-2/qzdos/latest.json";
}

void Emulator::startCardLookup() {
    const std::optional<kit::QZ2Card> shipped = shippedCard();
    if (!shipped) {
        cardNote.set("no QZDOS card: the app's qz2-card.json is missing");
        return;
    }
    waitingForCard = true;
    cardFetching.set(true);
    cardNote.set("looking for the latest QZDOS\u2026");
    const std::optional<MachineChoice> taken = choice.get();
    const std::optional<std::string> at = latestCardURL();
    const fs::path folder = this->folder(cardsFolder);
    const std::optional<fs::path> image = shippedCardImage();
    const kit::Catalog::FetchOptions options = fetchOptions();
    cardTask = tasks_.run<kit::QZ2Card::Choice>(
        this,
        [at, shipped, folder, image, options](std::stop_token stop) {
            // The card the application came with is kept as any card, the
            // first time, so that no server is needed to find one.
            if (image) shipped->keepShipped(*image, folder);
            return kit::QZ2Card::latest(at, MachineChoice::kitPath, *shipped, folder,
                                        downloadWith(options, kit::QZ2Card::descriptionLimit(), describeTimeout, stop),
                                        downloadWith(options, kit::QZ2Card::imageLimit(), std::nullopt, stop));
        },
        [this, taken, shipped](Outcome<kit::QZ2Card::Choice> outcome) {
            if (outcome.cancelled || choice.get() != taken) return;
            applyCardResult(outcome, *shipped);
        });
}

void Emulator::applyCardResult(const Outcome<kit::QZ2Card::Choice>& result, const kit::QZ2Card& shipped) {
    cardTask.reset();
    cardFetching.set(false);
    if (waitingForCard) {
        waitingForCard = false;
        last = mediaTime();
    }
    if (!result.value) {
        qzdosInUse = shipped;
        if (nowhereToFetch(shipped, settings()))
            cardNote.set("no QZDOS card: none is kept, and " + noServerToFetch());
        else
            cardNote.set("no QZDOS card: " + kit::Catalog::errorText(result.error) + triesAgain);
        return;
    }
    qzdosInUse = result.value->card;
    // A card put in while the lookup ran stays.
    if (!sd) insertSd(result.value->file);
    cardNote.set(result.value->note);
}

void Emulator::freshCard() {
    if (!machine.isOpen() || !choice.get() || !choice.get()->isBuiltInKit(resources()) || cardFetching.get()) return;
    std::optional<kit::QZ2Card> card = qzdosInUse ? qzdosInUse : shippedCard();
    if (!card) return;
    if (nowhereToFetch(*card, settings())) {
        cardNote.set("no fresh QZDOS card: " + noServerToFetch());
        return;
    }
    const fs::path cards = folder(cardsFolder);
    std::error_code ec;
    if (fs::exists(card->imageURL(cards), ec)) {
        Alert alert{"Fetch a fresh QZDOS card?",
                    "The copy of " + card->imageName() + " in " + cards.string() +
                        ", and every change the machine has made to it, is replaced by the card as published. The "
                        "machine restarts on it.",
                    {"Fetch a Fresh Card", "Cancel"},
                    Alert::Style::informational};
        if (ask(alert) != 0) return;
    }
    fetchFreshCard(*card);
}

void Emulator::fetchFreshCard(const kit::QZ2Card& card) {
    cardFetching.set(true);
    cardNote.set("fetching a fresh QZDOS card\u2026");
    const std::optional<MachineChoice> taken = choice.get();
    const kit::Catalog::FetchOptions options = fetchOptions();
    cardTask = tasks_.run<kit::Bytes>(
        this,
        [card, options](std::stop_token stop) {
            return card.fetch(downloadWith(options, kit::QZ2Card::imageLimit(), std::nullopt, stop));
        },
        [this, card, taken](Outcome<kit::Bytes> outcome) {
            if (outcome.cancelled || choice.get() != taken) return;
            applyFreshCard(card, outcome);
        });
}

void Emulator::applyFreshCard(const kit::QZ2Card& card, const Outcome<kit::Bytes>& result) {
    cardTask.reset();
    cardFetching.set(false);
    const fs::path cards = folder(cardsFolder);
    const fs::path image = card.imageURL(cards);
    if (!result.value) {
        cardNote.set("no fresh QZDOS card: " + kit::Catalog::errorText(result.error) + triesAgain);
        return;
    }
    if (sd) {
        if (sameFile(sd->url(), image)) {
            // Its changes are the ones being replaced.
            dropSdCard();
        } else if (!writeBackSd("The fresh QZDOS card didn't go in:")) {
            cardNote.set(std::nullopt);  // the failure says why
            return;
        }
    }
    try {
        card.keep(*result.value, cards);
    } catch (const std::exception& e) {
        cardNote.set("no QZDOS card: it couldn't be kept in " + cards.string() + ": " + e.what());
        return;
    }
    cardNote.set(std::nullopt);
    insertSd(image);
    if (powered.get()) {
        setPower(false);
        setPower(true);
    }
}

}  // namespace qze::app
