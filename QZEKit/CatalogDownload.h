// The network and unpacking side of the catalog: where the asset server is,
// fetching one file over HTTPS, SHA-256 digests and gzip files.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "QZEKit/Catalog.h"

namespace qze::kit {

class Settings;

// A failure of the transfer itself (no network, an unknown host, a refused
// certificate, nothing arriving for too long), in the transport's words.
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The deflate decoder's own complaint about the data.
class InflateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data unpacks to more than the unpacking was allowed to make.
class UnpackLimitError : public InflateError {
public:
    using InflateError::InflateError;
};

namespace Catalog {

inline constexpr const char* userAgent = "QZE-Mac-Catalog/1";

// The asset server's HTTPS root is a setting; the environment overrides it
// (tests point it at a server of their own). The default names a host that
// never resolves, and counts as no server at all, so a fresh install never
// waits on the network.
inline constexpr const char* ASSET_SERVER_KEY = "assetServer";
inline constexpr const char* ASSET_SERVER_ENV = "QZE_ASSET_SERVER";
inline constexpr const char* NO_ASSET_SERVER = "https://qze-assets.invalid";
inline constexpr const char* NO_ASSET_SERVER_TEXT = "no asset server is set";

// The root without a trailing "/"; none while no server is set.
std::optional<std::string> assetRoot(const Settings& settings);
// root + "/qz-1/catalogs/"; throws CatalogError "no asset server is set".
std::string base(const Settings& settings);
std::string indexURL(const Settings& settings, CatalogFolder folder);
std::string itemURL(const Settings& settings, const CatalogItem& item, CatalogFolder folder);
// The text escaped as one path component.
std::string pathComponent(std::string_view text);
// The host part of a location; empty when it has none.
std::string hostOf(const std::string& url);

// The most a fetch keeps of a body, and the error it stops with beyond that.
struct BodyLimit {
    std::uint64_t bytes;
    std::string error;
};

inline constexpr std::uint64_t DOCUMENT_BYTES = 1 << 20;
inline constexpr std::uint64_t CARD_IMAGE_BYTES = std::uint64_t{1} << 30;
// The largest unpacked file: an SD card of the standard capacity.
inline constexpr std::uint64_t UNZIPPED_BYTES = std::uint64_t{2} << 30;
inline constexpr double IDLE_SECONDS = 60;

BodyLimit indexLimit();
BodyLimit itemLimit(const CatalogItem& item);
// The most an item unpacks to for its slot: what the slot can hold (a
// disk's 16 MB, a ROM part's exact size, an SD card's 2 GB).
BodyLimit unpackLimit(CatalogSlot slot);
// Refuses, before any transfer, an item the slot could not take: a kept name
// longer than a file's name may be, or a listed size larger than any gzip
// file of what the slot holds. Throws CatalogError.
void checkTake(const CatalogItem& item, CatalogSlot slot);

// Bytes so far and bytes announced (0 when the server gave no length).
using Progress = std::function<void(std::int64_t, std::int64_t)>;

struct FetchOptions {
    // Idle timeout in seconds: the longest wait for the connection or for more
    // data, not a limit on the whole transfer. None means IDLE_SECONDS.
    std::optional<double> timeout;
    // Called on the fetching thread.
    Progress progress;
    BodyLimit limit{CARD_IMAGE_BYTES, "the download is larger than any file the catalog holds"};
    // A stop request cancels the transfer at once.
    std::stop_token stop;
    // PEM certificates to trust instead of the system's (tests use their own).
    std::string trust;
};

// The body of an HTTPS GET, blocking the calling thread until it is in.
// Throws CatalogError ("the server answered " + status, "the download was
// cancelled", the limit's error, "no asset server is set" for a location on
// the unset server) or TransportError.
Bytes fetch(const std::string& url, const FetchOptions& options = {});

// Fetches one location; may throw anything fetch throws.
using Download = std::function<Bytes(const std::string& url)>;
Download downloader(FetchOptions options);

// The text of a failure as messages show it; "?" when there is none.
std::string errorText(const std::exception_ptr& error);

// 64 lower-case hexadecimal digits.
std::string sha256(std::span<const std::uint8_t> bytes);

// The content of a gzip file, or the bytes unchanged when they are not one.
// Throws CatalogError or InflateError; output beyond limit is an
// UnpackLimitError.
Bytes gunzip(std::span<const std::uint8_t> bytes, std::uint64_t limit = UNZIPPED_BYTES);

// Raw DEFLATE data inflated, reserving capacity (at most limit) up front.
Bytes inflate(std::span<const std::uint8_t> raw, std::uint64_t capacity, std::uint64_t limit = UNZIPPED_BYTES);

// The bytes to keep of a download: checked against the item's digest, then
// unpacked within the limit (its error beyond it). Throws CatalogError.
Bytes verify(std::span<const std::uint8_t> bytes, const CatalogItem& item, const BodyLimit& limit);

}  // namespace Catalog

}  // namespace qze::kit
