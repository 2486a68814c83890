// The QZDOS SD card the QZ-2 kit boots from: its published description, the
// check of a download against it, the cards kept in a folder with a
// description beside each image, and the choice of the card to start with.
// Nothing is held between calls: the folder is the state. The downloads run
// on whatever thread calls these; everything else is plain file work.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QZEKit/CatalogDownload.h"

namespace qze::kit {

struct QZ2Card {
    struct Choice;

    std::string url;  // the published gzip file, https
    std::string gzipSha256;
    std::string imageSha256;
    std::optional<std::string> version;  // decimal numbers separated by "."
    std::optional<std::string> kit;      // such as "qz2/0.12"

    QZ2Card(std::string url, const std::string& gzipSha256, const std::string& imageSha256,
            std::optional<std::string> version = std::nullopt, std::optional<std::string> kit = std::nullopt);

    // A description document; throws CatalogError.
    static QZ2Card fromJson(std::span<const std::uint8_t> json);
    // The same, and it must name a version and a kit.
    static QZ2Card fromKitJson(std::span<const std::uint8_t> json);

    // The downloads' limits, each with the error a body beyond it gives.
    static Catalog::BodyLimit descriptionLimit();
    static Catalog::BodyLimit imageLimit();

    // The url's last path component without ".gz".
    std::string imageName() const;
    std::string title() const;
    std::filesystem::path imageURL(const std::filesystem::path& folder) const;
    std::filesystem::path sidecarURL(const std::filesystem::path& folder) const;

    // The numbers of a version text; none when a part is empty, holds
    // anything but 0-9 or is too large for 64 bits.
    static std::optional<std::vector<std::int64_t>> versionNumbers(std::string_view version);
    bool isOlder(const QZ2Card& than) const;

    // The description as pretty JSON with sorted keys; empty when it cannot be written.
    Bytes jsonData() const;

    // The unpacked image of a download; throws CatalogError.
    Bytes verify(std::span<const std::uint8_t> bytes, std::uint64_t limit = Catalog::UNZIPPED_BYTES) const;
    Bytes fetch(const Catalog::Download& download) const;

    // Stores the image and its description in the folder; throws FileError.
    std::filesystem::path keep(std::span<const std::uint8_t> image, const std::filesystem::path& folder) const;
    static std::vector<QZ2Card> kept(const std::filesystem::path& folder);
    // Keeps the image the application came with as this card, when the
    // folder keeps no card of its kit yet, holds no file under its name, and
    // the image is the one described: the lookup then finds a card without a
    // server. Whether it was kept; a file that cannot be read or kept is not.
    bool keepShipped(const std::filesystem::path& image, const std::filesystem::path& folder) const;
    bool hasOtherCards(const std::filesystem::path& folder) const;

    struct Obtained {
        std::optional<std::filesystem::path> file;
        std::exception_ptr error;  // set when file is none
    };
    // The image in the folder, downloaded and kept first when it is not there.
    Obtained obtain(const std::filesystem::path& folder, const Catalog::Download& download) const;
    // The kept image unless forced, else a fresh download kept; throws.
    std::filesystem::path image(const std::filesystem::path& folder, bool force,
                                const Catalog::Download& download) const;

    // The card a QZ-2 of this kit starts with: the published one when it can
    // be had, else the newest kept card of the kit, else the shipped one.
    static Choice latest(const std::optional<std::string>& at, const std::string& kit, const QZ2Card& shipped,
                         const std::filesystem::path& folder, const Catalog::Download& describe,
                         const Catalog::Download& download);

    friend bool operator==(const QZ2Card&, const QZ2Card&) = default;
};

struct QZ2Card::Choice {
    QZ2Card card;
    std::filesystem::path file;
    std::optional<std::string> note;
    friend bool operator==(const Choice&, const Choice&) = default;
};

}  // namespace qze::kit
