/*
 * Builds the asset server's addresses, downloads a body over HTTPS into memory, then checks and
 * unpacks it. checkTake judges an item by its catalog values before any download, and verify
 * judges the bytes afterwards, with unpackLimit giving both the same bound. fetch runs a libcurl
 * transfer on the calling thread: callbacks fill a Loader and note why they stopped, and fetch
 * turns those notes into the error. CatalogError carries a refusal or a cancelled download,
 * TransportError a failure of the connection.
 */
#include "QZEKit/CatalogDownload.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "QZEKit/Cartridges.h"
#include "QZEKit/DiskFile.h"
#include "QZEKit/SdFile.h"
#include "QZEKit/Settings.h"

namespace qze::kit::Catalog {

namespace {

using Clock = std::chrono::steady_clock;

// A lying length must not make us reserve more than this up front.
constexpr std::uint64_t LARGEST_RESERVATION = 64u << 20;
// The body of an answer other than 200 is dropped; one longer than this is
// not waited for.
constexpr std::uint64_t ERROR_PAGE_BYTES = 64u << 10;
// Linux's limit on one file name, in bytes.
constexpr std::size_t NAME_BYTES = 255;
// Output is made in a stack buffer of this size, and input is handed over in slices, because
// zlib's input count can be narrower than size_t.
constexpr std::size_t INFLATE_CHUNK = 65536;
constexpr std::size_t INFLATE_SLICE = 1 << 20;
constexpr long MAX_REDIRECTS = 5;

// call_once lets several threads make their first fetch together: one initialises and the others
// wait for it.
void readyCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's state; its callbacks run on the fetching thread.
struct Loader {
    CURL* easy = nullptr;
    const FetchOptions* options = nullptr;
    Bytes data;
    // Set by the first piece of a 200 body, so the announced length is examined once.
    bool started = false;
    bool tooLarge = false;
    std::uint64_t dropped = 0;
    bool errorPageCut = false;
    // The announced length, or 0 when the server gave none; progress receives it as it is.
    std::int64_t expected = 0;
    // When a header or a piece of body last came in; fetch measures the idle time from here.
    Clock::time_point heard = Clock::now();
};

std::size_t onHeader(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Loader*>(user)->heard = Clock::now();
    // libcurl takes any other count as a failure and ends the transfer.
    return size * count;
}

// Called from inside curl_multi_perform, perhaps many times for one body. Returning n goes on;
// CURL_WRITEFUNC_ERROR ends the transfer, so a flag is set first to tell fetch the reason.
std::size_t onBody(char* bytes, std::size_t size, std::size_t count, void* user) {
    auto& loader = *static_cast<Loader*>(user);
    const std::size_t n = size * count;
    loader.heard = Clock::now();
    long status = 0;
    curl_easy_getinfo(loader.easy, CURLINFO_RESPONSE_CODE, &status);
    // A short error page is counted and thrown away, which lets the transfer end normally and
    // fetch report the status.
    if (status != 200) {
        loader.dropped += n;
        if (loader.dropped <= ERROR_PAGE_BYTES) return n;
        loader.errorPageCut = true;
        return CURL_WRITEFUNC_ERROR;
    }
    const std::uint64_t limit = loader.options->limit.bytes;
    if (!loader.started) {
        loader.started = true;
        curl_off_t announced = -1;
        curl_easy_getinfo(loader.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0) {
            loader.expected = announced;
            // Refuses on the announced length alone, before a byte is stored.
            if (static_cast<std::uint64_t>(announced) > limit) {
                loader.tooLarge = true;
                return CURL_WRITEFUNC_ERROR;
            }
            loader.data.reserve(std::min<std::uint64_t>(announced, LARGEST_RESERVATION));
        }
    }
    // Holds even when the length was absent or false. With a limit of 256, exactly 256 bytes pass
    // and one more stops the transfer.
    if (loader.data.size() + n > limit) {
        loader.tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    loader.data.insert(loader.data.end(), bytes, bytes + n);
    if (loader.options->progress)
        loader.options->progress(static_cast<std::int64_t>(loader.data.size()), loader.expected);
    return n;
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Owns the multi handle with the easy handle added to it.
class Transfer {
public:
    explicit Transfer(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
        // A throwing constructor means the destructor won't run, so it needn't expect a null
        // handle.
        if (!multi_) throw TransportError("out of memory");
        curl_multi_add_handle(multi_, easy_);
    }
    ~Transfer() {
        // The easy handle is detached before the multi handle goes, and whoever owns it must clean
        // it up only after this.
        curl_multi_remove_handle(multi_, easy_);
        curl_multi_cleanup(multi_);
    }
    // A copy would release the same multi handle twice.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    CURLM* multi() const { return multi_; }

private:
    CURL* easy_;
    CURLM* multi_;
};

[[noreturn]] void cancelled() { throw CatalogError("the download was cancelled"); }

}  // namespace

std::optional<std::string> assetRoot(const Settings& settings) {
    std::string root;
    // The environment wins over the settings even when it is set to nothing, which then means no
    // server.
    if (const char* env = std::getenv(ASSET_SERVER_ENV))
        root = env;
    else
        root = settings.stringValue(ASSET_SERVER_KEY).value_or(NO_ASSET_SERVER);
    while (!root.empty() && root.back() == '/') root.pop_back();
    // Compared after the trailing slashes are gone, so the placeholder followed by a slash counts
    // as unset too.
    if (root.empty() || root == NO_ASSET_SERVER) return std::nullopt;
    return root;
}

// The missing server is reported here, so indexURL and itemURL throw the same error.
std::string base(const Settings& settings) {
    auto root = assetRoot(settings);
    if (!root) throw CatalogError(NO_ASSET_SERVER_TEXT);
    return *root + "/qz-1/catalogs/";
}

std::string indexURL(const Settings& settings, CatalogFolder folder) {
    return base(settings) + pathComponent(rawValue(folder)) + "/" + pathComponent("index.json");
}

// The name is encoded as one component, so no character in it can add a path level or begin a
// query.
std::string itemURL(const Settings& settings, const CatalogItem& item, CatalogFolder folder) {
    return base(settings) + pathComponent(rawValue(folder)) + "/" + pathComponent(item.file);
}

std::string pathComponent(std::string_view text) {
    std::string out;
    for (char ch : text) {
        // Where char is signed, a byte above 127 would be formatted as a negative number. With the
        // cast, "a b#é" in UTF-8 becomes "a%20b%23%C3%A9".
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            out.push_back(ch);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Gives the host without port or path, or an empty string when the address can't be parsed. The
// flag lets schemes that libcurl doesn't know be parsed as well.
std::string hostOf(const std::string& url) {
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    // libcurl allocated the text, so it is copied before being given back with curl_free.
    std::string text = host;
    curl_free(host);
    return text;
}

BodyLimit indexLimit() { return {DOCUMENT_BYTES, "not a catalog index"}; }

BodyLimit itemLimit(const CatalogItem& item) {
    // The limit is the very size the catalog states: a longer body can't be the item, so it gets
    // the checksum's message. A negative size becomes 0, as the cast would make it enormous.
    return {static_cast<std::uint64_t>(std::max<std::int64_t>(item.size, 0)),
            "the download is broken: its bytes don't match the catalog's checksum"};
}

// The most an item may unpack to for each slot, with the message for going over. The tune's bound
// is 124 + 2 + 65,536 = 65,662 bytes.
BodyLimit unpackLimit(CatalogSlot slot) {
    // The QZ-2 CPU card's flash; a .sid tune's header, load address and 64 KB.
    constexpr std::uint64_t BIOS_BYTES = 2 << 20, SID_BYTES = 0x7C + 2 + 0x10000;
    const auto room = [](std::uint64_t bytes, const char* what) {
        return BodyLimit{bytes, fmt::format("larger than {} can hold: {} at most", what,
                                            CatalogItem::sizeText(static_cast<std::int64_t>(bytes)))};
    };
    // There is no default case, so a compiler can warn when a new slot is left out; the return at
    // the end serves values outside the enum.
    switch (slot) {
    case CatalogSlot::sd: return room(SdFile::MAX_FILE_BYTES, "an SD card");
    case CatalogSlot::disk: return room(DiskFile::MAX_FILE_BYTES, "a disk");
    case CatalogSlot::bios: return room(BIOS_BYTES, "the BIOS flash");
    case CatalogSlot::iieRom: return room(Cartridges::ROM_BYTES, "the Apple IIe ROM");
    case CatalogSlot::iieChars: return room(Cartridges::HALF_BYTES, "the IIe character ROM");
    case CatalogSlot::disk2Boot: return room(Cartridges::PROM_BYTES, "the Disk II boot PROM");
    case CatalogSlot::disk2Seq: return room(Cartridges::PROM_BYTES, "the Disk II sequencer PROM");
    case CatalogSlot::sid: return room(SID_BYTES, "a .sid tune");
    }
    return room(UNZIPPED_BYTES, "any slot");
}

void checkTake(const CatalogItem& item, CatalogSlot slot) {
    // SD cards and disks are kept as files under the item's name.
    const std::string name = item.keptName();
    // Counted in bytes, whereas the catalog's own rule counts characters: 200 two-byte letters
    // pass there but make 400 bytes here.
    if ((slot == CatalogSlot::sd || slot == CatalogSlot::disk) && name.size() > NAME_BYTES)
        throw CatalogError(fmt::format("its file name is {} bytes long, more than the {} a file's name may have",
                                       name.size(), NAME_BYTES));
    // A gzip file is never much larger than what it holds: its header, and
    // a few bytes a block when deflate cannot pack the data.
    const BodyLimit unpacked = unpackLimit(slot);
    // For a 16 KB ROM this allows 16,384 + 16 + 131,072 = 147,472 bytes.
    const std::uint64_t served = unpacked.bytes + unpacked.bytes / 1024 + (128 << 10);
    if (item.size < 0 || static_cast<std::uint64_t>(item.size) > served) throw CatalogError(unpacked.error);
}

// Blocks until the body is complete, the transfer fails, or options.stop is requested. The options
// are borrowed for the whole call.
Bytes fetch(const std::string& url, const FetchOptions& options) {
    // A transfer cancelled before it began never starts.
    if (options.stop.stop_requested()) cancelled();
    // The unset server's name never resolves: not even a look-up is made.
    const std::string unset = NO_ASSET_SERVER;
    // The slash is part of the test so that a longer host name that merely begins the same way
    // isn't caught.
    if (url == unset || url.starts_with(unset + "/")) throw CatalogError(NO_ASSET_SERVER_TEXT);
    readyCurl();
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) throw TransportError("out of memory");
    Loader loader;
    loader.easy = easy.get();
    loader.options = &options;
    // Zeroed, so an empty text later means libcurl gave no detail and its general message is used.
    char reason[CURL_ERROR_SIZE] = {};

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects have their own protocol list; without this line the one above wouldn't govern
    // them.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to name the host being asked.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent);
    // Keeps libcurl from using signals, which would reach the whole process and not just this
    // thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, reason);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &loader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &loader);
    curl_blob trust{const_cast<char*>(options.trust.data()), options.trust.size(), CURL_BLOB_COPY};
    // Given certificates replace the default ones: the file and folder are cleared so that only
    // the blob counts.
    if (!options.trust.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
        curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &trust);
    }

    // A limit on silence, not on the whole download: a slow transfer may take any time as long as
    // something keeps arriving.
    const double seconds = options.timeout.value_or(IDLE_SECONDS);
    const auto idle = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Declared after easy and loader, so it is destroyed before them: the handle is detached while
    // it and its callback data still exist.
    Transfer transfer(e);
    CURLM* multi = transfer.multi();
    // Runs on the thread that requests the stop, and waking the poll is a multi call allowed from
    // there. Declared last, it is unregistered before the multi handle is released.
    std::stop_callback wake(options.stop, [multi] { curl_multi_wakeup(multi); });
    loader.heard = Clock::now();
    for (;;) {
        int running = 0;
        CURLMcode m = curl_multi_perform(multi, &running);
        if (m != CURLM_OK) throw TransportError(curl_multi_strerror(m));
        // Tested before the stop request, so a transfer that has just finished isn't thrown away
        // by a late cancel.
        if (!running) break;
        if (options.stop.stop_requested()) cancelled();
        auto quiet = Clock::now() - loader.heard;
        if (quiet >= idle)
            throw TransportError(fmt::format("{}: nothing came for {:g} seconds",
                                             curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), seconds));
        // The conversion drops fractions, so 0.4 ms left would become a wait of 0 and a busy loop;
        // adding 1 prevents that. The cap of one second also keeps the value within an int.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle - quiet).count() + 1;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    // Only one handle was added, so the finished message can only be its own.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    // Comes before the result test: a body stopped by onBody also ends as a write error, which
    // would hide the real reason.
    if (loader.tooLarge) throw CatalogError(options.limit.error);
    // An error page cut short still says what the server answered.
    if (result != CURLE_OK && !loader.errorPageCut) {
        // A failure after a stop request is reported as the cancel, not as a network fault.
        if (options.stop.stop_requested()) cancelled();
        throw TransportError(reason[0] ? reason : curl_easy_strerror(result));
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw CatalogError(fmt::format("the server answered {}", status));
    // A member isn't moved from on return by itself; without std::move the whole download would be
    // copied.
    return std::move(loader.data);
}

// The function holds its own options, so the same limit, stop token and progress apply to each
// address it is given.
Download downloader(FetchOptions options) {
    return [options = std::move(options)](const std::string& url) { return fetch(url, options); };
}

std::string errorText(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!error) return "?";
    try {
        // An exception_ptr can't be read directly; throwing it again is how its message is
        // reached.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string sha256(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 is not available");
    std::string text;
    // Two digits per byte, so 0x0A gives "0a" and the digest always has 64 characters, in the
    // lower case that item checksums use.
    for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", digest[i]);
    return text;
}

Bytes inflate(std::span<const std::uint8_t> raw, std::uint64_t capacity, std::uint64_t limit) {
    z_stream stream{};
    // Negative window bits mean bare deflate data; gunzip has already stepped over the gzip
    // header.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw InflateError("the deflate decoder could not start");
    // Used as a guard: inflateEnd runs on each way out, the throws below included.
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
    Bytes out;
    out.reserve(std::min(capacity, limit));
    std::uint8_t chunk[INFLATE_CHUNK];
    std::size_t fed = 0;
    int status = Z_OK;
    do {
        // 2.5 MB of input goes in as 1, 1 and 0.5 MB, the last with Z_FINISH. Empty input still
        // makes one pass, and then fails for want of an end marker.
        const std::size_t slice = std::min(raw.size() - fed, INFLATE_SLICE);
        stream.next_in = const_cast<Bytef*>(raw.data() + fed);
        stream.avail_in = static_cast<uInt>(slice);
        fed += slice;
        const int flush = fed == raw.size() ? Z_FINISH : Z_NO_FLUSH;
        // A full chunk may mean that more output is waiting, so the same slice goes on until a
        // chunk is left partly empty.
        do {
            stream.next_out = chunk;
            stream.avail_out = sizeof chunk;
            status = ::inflate(&stream, flush);
            // Z_BUF_ERROR is left out on purpose: it only says that no progress was possible with
            // the present buffers, which the loops and the final check deal with.
            if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR)
                throw InflateError(stream.msg ? stream.msg : "the deflate data is damaged");
            const std::size_t made = sizeof chunk - stream.avail_out;
            // Checked before appending, so out never grows past the limit, however far a small
            // input expands.
            if (out.size() + made > limit)
                throw UnpackLimitError(fmt::format("the data unpacks to more than {}", CatalogItem::sizeText(limit)));
            out.insert(out.end(), chunk, chunk + made);
        } while (stream.avail_out == 0 && status != Z_STREAM_END);
    } while (status != Z_STREAM_END && fed < raw.size());
    // Running out of input before the end marker means the data was cut.
    if (status != Z_STREAM_END) throw InflateError("the deflate data ends before its end marker");
    return out;
}

Bytes gunzip(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    enum : std::uint8_t { FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10 };
    const std::size_t n = bytes.size();
    // Without the gzip mark the bytes come back unchanged and the limit isn't applied; the caller
    // has to check their size.
    if (n < 2 || bytes[0] != 0x1F || bytes[1] != 0x8B) return Bytes(bytes.begin(), bytes.end());
    // A 10-byte header and an 8-byte trailer make 18, which also keeps n - 8 below from wrapping.
    // Method 8 is deflate.
    if (n < 18 || bytes[2] != 8) throw CatalogError("not a deflated gzip file");
    const std::uint8_t flags = bytes[3];
    std::size_t p = 10;
    // The extra field begins with its own length, low byte first: a length of 6 puts p at 12 + 6 =
    // 18.
    if (flags & FEXTRA) p = 12 + (bytes[10] | bytes[11] << 8);
    // A name or comment runs to its zero byte; without one, past the end.
    const auto skipText = [&] {
        while (p < n && bytes[p] != 0) ++p;
        ++p;
    };
    // The format stores extra field, name, comment and header checksum in this order, so the steps
    // can't be swapped.
    if (flags & FNAME) skipText();
    if (flags & FCOMMENT) skipText();
    if (flags & FHCRC) p += 2;
    // Catches each field that ran past the end, before p is used to cut out the body.
    if (p > n - 8) throw CatalogError("a cut gzip file");
    // The last four bytes hold the unpacked length, low byte first. The top byte is widened before
    // its shift, which could overflow an int.
    const std::uint32_t isize = bytes[n - 4] | bytes[n - 3] << 8 | bytes[n - 2] << 16 |
                                static_cast<std::uint32_t>(bytes[n - 1]) << 24;
    const auto body = bytes.subspan(p, n - 8 - p);
    // The stored length can say anything, so it sizes nothing: the output
    // starts at the body's own length and grows as it is made.
    Bytes out = inflate(body, body.size(), limit);
    // The format stores the length modulo 2^32, so the real size is cut to 32 bits before
    // comparing.
    if (static_cast<std::uint32_t>(out.size()) != isize) throw CatalogError("a gzip file of the wrong length");
    return out;
}

Bytes verify(std::span<const std::uint8_t> bytes, const CatalogItem& item, const BodyLimit& limit) {
    // The checksum covers the bytes as served, still packed, so damaged data is refused before the
    // decoder sees it.
    if (sha256(bytes) != item.sha256)
        throw CatalogError("the download is broken: its bytes don't match the catalog's checksum");
    Bytes out;
    try {
        // Whether to unpack is decided by the bytes themselves, not by the item's gzip flag.
        out = gunzip(bytes, limit.bytes);
    } catch (const UnpackLimitError&) {
        throw CatalogError(limit.error);
    } catch (const std::exception&) {
        throw CatalogError("a gzip file that couldn't be unzipped");
    }
    // Bytes that were no gzip file come back as they are, and may be too many.
    if (out.size() > limit.bytes) throw CatalogError(limit.error);
    return out;
}

}  // namespace qze::kit::Catalog
