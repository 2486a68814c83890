/*
 * Reads and checks the JSON description of a card, downloads the gzip it names, verifies and
 * unpacks it, and stores the image with a description beside it. The choice of a starting card
 * runs through these steps: the published description is read, its image is taken from the folder
 * or fetched, and kept cards or the shipped one stand in when that fails. Digests are checked
 * before an image is written by the fetch and shipped paths, and the file name comes from the url
 * alone, so the name check guards what is written to the folder.
 */
#include "QZEKit/QZ2Card.h"

#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "QZEKit/FileIO.h"
#include "QZEKit/TextRules.h"

namespace qze::kit {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const NOT_A_CARD = "that JSON isn't a card's url and two sha256s";
const char* const NOT_A_VERSION = "that JSON's version or kit isn't one";
const char* const NO_VERSION = "that JSON doesn't name the card's version and kit";
const char* const CARD_NAME_START = "qzdos";
const char* const CARD_NAME_END = ".img";

// The url's last path component, percent escapes decoded; none when they are bad.
std::optional<std::string> lastPathComponent(const std::string& url) {
    // The fragment and the query are cut first, because a "/" inside them would otherwise be taken
    // for the last separator: "/cards/qzdos1.img.gz?from=/a" gives "qzdos1.img.gz".
    std::string path = url;
    for (char end : {'#', '?'})
        if (auto at = path.find(end); at != std::string::npos) path.erase(at);
    // A url with a host and no path gives an empty name, not the host's name.
    if (auto scheme = path.find("://"); scheme != std::string::npos) {
        auto slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Splitting comes before decoding, so an escaped slash stays inside the name for
    // isCardImageName to judge. With no slash at all, rfind's npos plus 1 wraps to 0 and the whole
    // text is taken.
    return text::percentDecoded(path.substr(path.rfind('/') + 1));
}

std::string withoutGz(std::string name) {
    if (text::endsWithNoCase(name, ".gz")) name.resize(name.size() - 3);
    return name;
}

// A name from a downloaded document becomes a file in the cards folder: only
// a plain "qzdos….img" is let through.
bool isCardImageName(const std::string& name) {
    // The name is already decoded here, so a "%" still in it came from an escaped percent sign and
    // is refused.
    return text::isPlainName(name) && name.find('%') == std::string::npos && name.starts_with(CARD_NAME_START) &&
           name.ends_with(CARD_NAME_END);
}

// Printable ASCII with an https scheme and a host, as a location must be.
bool isHttpsLocation(const std::string& url) {
    for (char c : url)
        if (c <= 0x20 || c >= 0x7F) return false;
    return url.starts_with("https://") && url.size() > 8 && url[8] != '/' && !Catalog::hostOf(url).empty();
}

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> digest(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_string() || !text::isSha256Text(value->get_ref<const std::string&>()))
        return std::nullopt;
    // Lowercase makes digests comparable as plain text, here and in the constructor.
    return text::lowercasedAscii(value->get_ref<const std::string&>());
}

// A path that can't be examined counts as absent instead of throwing.
bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

QZ2Card::QZ2Card(std::string url_, const std::string& gzip, const std::string& image,
                 std::optional<std::string> version_, std::optional<std::string> kit_)
    : url(std::move(url_)),
      gzipSha256(text::lowercasedAscii(gzip)),
      imageSha256(text::lowercasedAscii(image)),
      version(std::move(version_)),
      kit(std::move(kit_)) {}

QZ2Card QZ2Card::fromJson(std::span<const std::uint8_t> bytes) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which the
    // next line turns into a CatalogError.
    json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) throw CatalogError(NOT_A_CARD);
    const json* url = member(document, "url");
    if (!url || !url->is_string()) throw CatalogError(NOT_A_CARD);
    const std::string& location = url->get_ref<const std::string&>();
    if (!isHttpsLocation(location) || !text::endsWithNoCase(location, ".gz")) throw CatalogError(NOT_A_CARD);
    auto name = lastPathComponent(location);
    if (!name || !isCardImageName(withoutGz(*name))) throw CatalogError(NOT_A_CARD);
    auto gzip = digest(document, "gzipSha256");
    if (!gzip) throw CatalogError(NOT_A_CARD);
    auto image = digest(document, "imageSha256");
    if (!image) throw CatalogError(NOT_A_CARD);

    // Both fields may be missing, but one that is present must be valid; a JSON null is refused
    // too.
    std::optional<std::string> version, kit;
    if (const json* v = member(document, "version")) {
        if (!v->is_string() || !versionNumbers(v->get_ref<const std::string&>())) throw CatalogError(NOT_A_VERSION);
        version = v->get<std::string>();
    }
    if (const json* k = member(document, "kit")) {
        if (!k->is_string() || k->get_ref<const std::string&>().empty()) throw CatalogError(NOT_A_VERSION);
        kit = k->get<std::string>();
    }
    return QZ2Card(location, *gzip, *image, version, kit);
}

QZ2Card QZ2Card::fromKitJson(std::span<const std::uint8_t> bytes) {
    QZ2Card card = fromJson(bytes);
    if (!card.version || !card.kit) throw CatalogError(NO_VERSION);
    return card;
}

Catalog::BodyLimit QZ2Card::descriptionLimit() { return {Catalog::DOCUMENT_BYTES, NOT_A_CARD}; }

Catalog::BodyLimit QZ2Card::imageLimit() {
    return {Catalog::CARD_IMAGE_BYTES, "what came isn't the card published: the gzip's sha256 doesn't match"};
}

// A url with bad escapes gives an empty name, which keep refuses.
std::string QZ2Card::imageName() const { return withoutGz(lastPathComponent(url).value_or(std::string())); }

std::string QZ2Card::title() const { return version ? "QZDOS " + *version : imageName(); }

fs::path QZ2Card::imageURL(const fs::path& folder) const { return folder / imageName(); }

fs::path QZ2Card::sidecarURL(const fs::path& folder) const { return folder / (imageName() + ".json"); }

// Splits at each dot and reads the parts in turn: "1.10" gives 1 and 10, while "1." fails because
// its last part is empty.
std::optional<std::vector<std::int64_t>> QZ2Card::versionNumbers(std::string_view version) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = version.find('.', start);
        std::string_view part = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) return std::nullopt;
        std::int64_t n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            // Tests before multiplying, so n never overflows. With n at 922337203685477580 a
            // further 7 fits exactly, and an 8 is refused.
            if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
            n = n * 10 + (c - '0');
        }
        numbers.push_back(n);
        if (dot == std::string_view::npos) return numbers;
        start = dot + 1;
    }
}

// Compares number by number, with missing ones as 0: "1.9" is older than "1.10", and "1.2" and
// "1.2.0" are neither older nor newer. A card without a version compares as all zeros.
bool QZ2Card::isOlder(const QZ2Card& than) const {
    const auto numbers = [](const QZ2Card& card) {
        return card.version ? versionNumbers(*card.version).value_or(std::vector<std::int64_t>{})
                            : std::vector<std::int64_t>{};
    };
    const auto mine = numbers(*this), theirs = numbers(than);
    for (std::size_t i = 0; i < std::max(mine.size(), theirs.size()); ++i) {
        std::int64_t a = i < mine.size() ? mine[i] : 0, b = i < theirs.size() ? theirs[i] : 0;
        if (a != b) return a < b;
    }
    return false;
}

Bytes QZ2Card::jsonData() const {
    json document = {{"url", url}, {"gzipSha256", gzipSha256}, {"imageSha256", imageSha256}};
    if (version) document["version"] = *version;
    if (kit) document["kit"] = *kit;
    // dump throws on a string that isn't valid UTF-8, which a card made in code could hold.
    try {
        std::string text = document.dump(2);
        return Bytes(text.begin(), text.end());
    } catch (const json::exception&) {
        return {};
    }
}

// The order matters: the gzip's digest is checked before unpacking, so only the bytes described
// reach gunzip, and the limit bounds what they may grow to. The image's own digest is then checked
// on the result.
Bytes QZ2Card::verify(std::span<const std::uint8_t> bytes, std::uint64_t limit) const {
    if (bytes.size() < 2 || bytes[0] != 0x1F || bytes[1] != 0x8B)
        throw CatalogError("what came isn't a gzip file, so it isn't the card published");
    if (Catalog::sha256(bytes) != gzipSha256)
        throw CatalogError("what came isn't the card published: the gzip's sha256 doesn't match");
    Bytes image;
    try {
        image = Catalog::gunzip(bytes, limit);
    } catch (const std::exception&) {
        throw CatalogError("the card's gzip file couldn't be unzipped");
    }
    if (Catalog::sha256(image) != imageSha256)
        throw CatalogError("what came isn't the card published: the image's sha256 doesn't match");
    return image;
}

// Failures are reworded with the host's name: a CatalogError keeps its text as a refusal to send,
// and other exceptions read as no answer. Errors from verify pass through unchanged.
Bytes QZ2Card::fetch(const Catalog::Download& download) const {
    std::string host = Catalog::hostOf(url);
    if (host.empty()) host = "the site";
    Bytes bytes;
    try {
        bytes = download(url);
    } catch (const CatalogError& e) {
        throw CatalogError(host + " didn't send the card: " + e.what());
    } catch (const std::exception& e) {
        throw CatalogError(host + " didn't answer: " + e.what());
    }
    return verify(bytes, Catalog::unpackLimit(CatalogSlot::sd).bytes);
}

fs::path QZ2Card::keep(std::span<const std::uint8_t> image, const fs::path& folder) const {
    // The name is checked when a description is read; a card made in code is checked here.
    if (!isCardImageName(imageName())) throw CatalogError(NOT_A_CARD);
    makeFolder(folder);
    const fs::path file = imageURL(folder);
    // The image goes first. If writing the description then fails, obtain can still use the image
    // and writes the description on a later call.
    writeFileAtomically(file, image);
    writeFileAtomically(sidecarURL(folder), jsonData());
    return file;
}

// Cards come in directory order, which is unspecified, so callers must compare versions
// themselves. A folder that can't be opened gives an empty list.
std::vector<QZ2Card> QZ2Card::kept(const fs::path& folder) {
    std::vector<QZ2Card> cards;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(".img.json")) continue;
        try {
            QZ2Card card = fromJson(readWholeFile(it->path(), Catalog::DOCUMENT_BYTES, "a card description"));
            // A description counts only under the name its own url yields and with its image
            // beside it.
            if (!card.version || !card.kit || name != card.imageName() + ".json" || !isFile(card.imageURL(folder)))
                continue;
            cards.push_back(std::move(card));
        } catch (const std::exception&) {
            // An unreadable or foreign description is no card.
        }
    }
    return cards;
}

// The checks that need no image data come first, so the large file is read only when it may be
// kept. The shipped file is the unpacked image, hence the comparison with imageSha256 and not the
// gzip's digest.
bool QZ2Card::keepShipped(const fs::path& image, const fs::path& folder) const {
    if (!kit || isFile(imageURL(folder))) return false;
    for (const QZ2Card& card : kept(folder))
        if (card.kit == kit) return false;
    try {
        const Bytes bytes = readWholeFile(image, Catalog::UNZIPPED_BYTES, "the card's image");
        if (Catalog::sha256(bytes) != imageSha256) return false;
        keep(bytes, folder);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool QZ2Card::hasOtherCards(const fs::path& folder) const {
    const std::string mine = imageName();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Descriptions end in ".json" and so aren't counted. Cards of other kits are.
        if (name != mine && name.starts_with(CARD_NAME_START) && name.ends_with(CARD_NAME_END)) return true;
    }
    return false;
}

// Hands back a failed fetch or store as an exception_ptr instead of throwing, so latest can go on
// to another card. A file already under the image's name ends the work without a download.
QZ2Card::Obtained QZ2Card::obtain(const fs::path& folder, const Catalog::Download& download) const {
    const fs::path file = imageURL(folder);
    if (isFile(file)) {
        if (!isFile(sidecarURL(folder))) {
            try {
                writeFileAtomically(sidecarURL(folder), jsonData());
            } catch (const std::exception&) {
                // The card works without it; the next obtain tries again.
            }
        }
        return {file, nullptr};
    }
    try {
        return {keep(fetch(download), folder), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

// When forced, the download replaces a file of the same name, but only after it has been verified.
fs::path QZ2Card::image(const fs::path& folder, bool force, const Catalog::Download& download) const {
    if (!force && isFile(imageURL(folder))) return imageURL(folder);
    return keep(fetch(download), folder);
}

QZ2Card::Choice QZ2Card::latest(const std::optional<std::string>& at, const std::string& kit, const QZ2Card& shipped,
                                const fs::path& folder, const Catalog::Download& describe,
                                const Catalog::Download& download) {
    std::optional<QZ2Card> published;
    if (at) {
        try {
            published = fromKitJson(describe(*at));
        } catch (const std::exception&) {
            // Unreachable or unreadable: the kept and shipped cards remain.
        }
    }

    std::optional<QZ2Card> best;
    // isOlder is strict, so of two cards with equal versions the first one listed stays. Moving
    // from the element is fine because the list is a temporary of this loop.
    for (QZ2Card& card : kept(folder))
        if (card.kit == kit && (!best || best->isOlder(card))) best = std::move(card);

    const std::string isNew = " is new: the cards before it are kept in Cards/, as they were";
    std::optional<std::string> note;
    if (published && published->kit == kit) {
        // Read before obtain, which creates the file; afterwards a new card couldn't be told from
        // an old one.
        bool existed = isFile(published->imageURL(folder));
        Obtained got = published->obtain(folder, download);
        if (got.file) {
            std::optional<std::string> fresh;
            // The note appears only for a card just stored beside others, so the first card in an
            // empty folder brings none.
            if (!existed && published->hasOtherCards(folder)) fresh = published->title() + isNew;
            return {*published, *got.file, fresh};
        }
        note = published->title() + " couldn't be fetched (" + Catalog::errorText(got.error) + ")";
    } else if (published) {
        note = published->title() + " needs kit " + published->kit.value_or("") + ", which this app hasn't got";
    }

    // Reached when there is no published card for this kit or its image couldn't be had. A kept
    // card wins over the shipped one whatever their versions, and obtain may still download the
    // shipped one.
    const QZ2Card chosen = best ? *best : shipped;
    bool existed = isFile(chosen.imageURL(folder));
    Obtained got = chosen.obtain(folder, download);
    if (!got.file) {
        if (got.error) std::rethrow_exception(got.error);
        throw CatalogError("the card couldn't be had");
    }
    if (!note) {
        if (!existed && chosen.hasOtherCards(folder)) note = chosen.title() + isNew;
    } else {
        // The reason and the fallback become one sentence, such as "QZDOS 1.3 couldn't be fetched
        // (...): QZDOS 1.2 runs".
        note = *note + ": " + chosen.title() + " runs";
    }
    return {chosen, *got.file, note};
}

}  // namespace qze::kit
