/*
 * Fetches the update feed, decides whether it offers something newer than the running version,
 * downloads the artifact and replaces the running AppImage with it. Settings come from the
 * configuration text, and create() turns them into a service whose later calls rely on the
 * endpoint and key slot it has checked. check() yields an OfferedUpdate carrying the raw document,
 * which verify_update_manifest can examine; download() returns bytes whose signature holds, and
 * install() needs those bytes together with the attestation. The helpers above them read versions
 * and dates by hand and return an empty optional for malformed text instead of throwing.
 */
#include "update/service.hpp"

#include <sys/utsname.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_replace.hpp"
#include "platform/http.hpp"
#include "workspace/url.hpp"

namespace vantorel {

namespace {

// Serves as the timeout of the feed request, and as both the connect and the stall timeout of the
// download.
constexpr std::chrono::milliseconds update_timeout{30000};

std::string user_agent(const UpdaterSettings& settings) {
    return "Vantorel/" + settings.running_version + " updater";
}

// A run of ASCII digits as a number; none when empty, not digits or too large.
std::optional<std::uint64_t> digits_value(std::string_view text) {
    // The digit test runs first because from_chars would stop at the first other character and
    // still report success for "12x".
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow arrives here as an error: 18446744073709551616, one above the largest 64-bit value,
    // gives no number.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An empty pre_release marks a full release. Build metadata after '+' is checked while reading but
// not stored, so it cannot affect the order.
struct LenientVersion {
    std::array<std::uint64_t, 3> core{};
    std::vector<std::string> pre_release;
};

// Dots are allowed only for build metadata, which is tested as one piece; pre-release text is
// split at its dots first, and each part is tested alone.
bool is_identifier(std::string_view text, bool allow_dots) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        c == '-' || (allow_dots && c == '.');
        if (!ok) return false;
    }
    return true;
}

// Takes "v1.2.3-rc.1+b5" apart from the outside in: the leading v goes, "+b5" is checked and cut,
// "rc.1" becomes two identifiers, and "1.2.3" fills the core. It is called lenient for the
// optional v and for leading zeros, as "01" reads as 1.
std::optional<LenientVersion> read_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // The '+' must be handled before the '-', or the dash in "1.0.0+a-b" would be taken as the
    // start of a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!is_identifier(text.substr(plus + 1), true)) return std::nullopt;
        text = text.substr(0, plus);
    }
    LenientVersion version;
    // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        std::string_view rest = text.substr(dash + 1);
        text = text.substr(0, dash);
        while (true) {
            const auto dot = rest.find('.');
            const std::string_view part = rest.substr(0, dot);
            // An empty part is refused, which covers "1.0.0-", "1.0.0-rc." and "1.0.0-rc..1".
            if (!is_identifier(part, false)) return std::nullopt;
            version.pre_release.emplace_back(part);
            if (dot == std::string_view::npos) break;
            rest = rest.substr(dot + 1);
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto value = digits_value(text.substr(0, dot));
        if (!value) return std::nullopt;
        version.core[i] = *value;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

// Returns -1, 0 or 1. Numbers compare by value, so "2" ranks below "10", although as text it would
// rank above.
int compare_identifiers(const std::string& left, const std::string& right) {
    const auto left_number = digits_value(left);
    const auto right_number = digits_value(right);
    if (left_number && right_number) return *left_number < *right_number ? -1 : *left_number > *right_number;
    if (left_number) return -1;  // numeric identifiers rank below alphanumeric ones
    if (right_number) return 1;
    return left < right ? -1 : left > right;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Signs and blanks are refused along with short text, so "+7" is not a two-digit number. Callers
// ask for at most four digits, which keeps the cast to int in range.
std::optional<int> fixed_digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    auto value = digits_value(text.substr(at, count));
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

// A JSON member that is a string, or null.
const std::string* string_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    // The pointer leads into the caller's JSON value and is valid only while that value is neither
    // changed, moved nor destroyed.
    return &found->get_ref<const std::string&>();
}

}  // namespace

// Never fails by itself: malformed JSON or a missing endpoint leaves settings.endpoint empty, and
// UpdateService::create reports it later.
UpdaterSettings updater_settings_from_config(std::string_view configuration_json,
                                             std::string running_version, std::uint64_t max_bytes) {
    UpdaterSettings settings;
    settings.max_bytes = max_bytes;
    settings.running_version = std::move(running_version);
    const nlohmann::json document =
        nlohmann::json::parse(configuration_json, nullptr, /*allow_exceptions=*/false);
    if (document.is_object() && document.contains("plugins")) {
        // The document is const, and operator[] on a const JSON object requires the key to exist,
        // hence the contains() tests. The reference keeps the chosen value alive until the end of
        // this block, which string_member's pointer needs.
        const nlohmann::json& updater = document["plugins"].is_object() && document["plugins"].contains("updater")
                                            ? document["plugins"]["updater"]
                                            : nlohmann::json();
        if (const std::string* endpoint = string_member(updater, "endpoint"); endpoint && !endpoint->empty()) {
            settings.endpoint = *endpoint;
        }
    }
    // The lambda owns a copy of the text because it can outlive the buffer behind
    // configuration_json. The slot is shared, so the copy of the settings made in
    // UpdateService::create uses the same slot.
    settings.key = std::make_shared<UpdaterKeySlot>(
        [text = std::string(configuration_json)] { return updater_key_entry(text); });
    return settings;
}

// The prefix is fixed, so a machine name of "x86_64" becomes "linux-x86_64", and a result that is
// not a supported target is an error.
Result<std::string> update_target_for_machine(std::string_view machine) {
    if (machine.empty()) return fail("Vantorel updates are not supported on this platform");
    const std::string target = "linux-" + std::string(machine);
    if (!is_update_target(target)) return fail("Vantorel updates are not supported for platform target " + target);
    return target;
}

Result<std::string> running_update_target() {
    struct utsname name {};
    if (::uname(&name) != 0) return fail("Vantorel updates are not supported on this platform");
    return update_target_for_machine(name.machine);
}

// Accepts an endpoint only with the fixed feed path, and reduces it to the scheme, host and port
// that artifact URLs must carry.
Result<UpdateHost> update_host_from_endpoint(std::string_view endpoint) {
    const auto url = parse_url(endpoint);
    const std::string refused = "the update endpoint must be an https URL, or an http URL on a loopback host";
    if (!url || !url->host || url->host->empty()) return fail(refused);
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) {
        return fail("the update endpoint must be a plain URL without user information, query or fragment");
    }
    if (url->pathname() != "/updates/latest.json") {
        return fail("the update endpoint's path must be /updates/latest.json");
    }
    // The port is dropped for https, so identifies_exactly then requires a download URL without
    // one.
    if (url->scheme == "https") return UpdateHost{"https", *url->host, std::nullopt};
    // Plain http needs both a loopback host and an explicit port.
    if (url->scheme == "http" && is_loopback_host(*url->host) && url->port) {
        return UpdateHost{"http", *url->host, url->port};
    }
    return fail(refused);
}

// Checks an RFC 3339 time by position and writes it in one uniform spelling. The time is not
// converted to UTC; a nonzero offset is kept as given. For example, a time part of
// "08:30:00.500+00:00" comes out as "08:30:00.5Z".
std::optional<std::string> format_release_date(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    const auto year = fixed_digits(text, 0, 4);
    const auto month = fixed_digits(text, 5, 2);
    const auto day = fixed_digits(text, 8, 2);
    const auto hour = fixed_digits(text, 11, 2);
    const auto minute = fixed_digits(text, 14, 2);
    const auto second = fixed_digits(text, 17, 2);
    // The separators can be indexed because the test of second comes first: it is set only if the
    // text has at least 19 characters.
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be in range before it is used as an index into month_days.
    if (*month < 1 || *month > 12) return std::nullopt;
    // February gets its 29th day by the Gregorian rule: 2000 is a leap year because 400 divides
    // it, 1900 is not.
    const int days = month_days[*month - 1] + (*month == 2 && is_leap_year(*year) ? 1 : 0);
    if (*day < 1 || *day > days || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::size_t at = 19;
    // Nanoseconds at most, trailing zeros dropped; none at all for a whole second.
    std::string fraction;
    if (at < text.size() && text[at] == '.') {
        const std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // A dot needs at least one digit after it.
        if (at == start) return std::nullopt;
        // Digits past the ninth are cut, not rounded. The cut comes before the zeros are dropped,
        // so ".1200" becomes ".12" and ".000" disappears together with its dot.
        fraction = std::string(text.substr(start, std::min<std::size_t>(at - start, 9)));
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) fraction.insert(fraction.begin(), '.');
    }
    // "Z" stays for z, Z and a zero offset of either sign. Text with no zone, or with anything
    // after it, is refused.
    std::string offset = "Z";
    const std::string_view zone = text.substr(std::min(at, text.size()));
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto h = fixed_digits(zone, 1, 2);
        const auto m = fixed_digits(zone, 4, 2);
        if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
        if (*h != 0 || *m != 0) offset = std::string(zone);
    } else {
        return std::nullopt;
    }
    // The longest result has 35 characters: 19 for date and time, 10 for the fraction and 6 for
    // the offset.
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d%s%s", *year, *month, *day, *hour,
                  *minute, *second, fraction.c_str(), offset.c_str());
    return std::string(out);
}

// Returns -1, 0 or 1 for left against right, and nothing if either text cannot be read. Core
// numbers compare by value, so 1.10.0 ranks above 1.9.0.
std::optional<int> compare_versions(std::string_view left, std::string_view right) {
    const auto a = read_version(left);
    const auto b = read_version(right);
    if (!a || !b) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        if (a->core[i] != b->core[i]) return a->core[i] < b->core[i] ? -1 : 1;
    }
    // A pre-release ranks below its release; otherwise identifiers decide, then the count.
    if (a->pre_release.empty() || b->pre_release.empty()) {
        // Two full releases with equal cores give 0; with 1.0.0 on the left and 1.0.0-rc.1 on the
        // right the result is 1.
        return a->pre_release.empty() == b->pre_release.empty() ? 0 : (a->pre_release.empty() ? 1 : -1);
    }
    const std::size_t shared = std::min(a->pre_release.size(), b->pre_release.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (int order = compare_identifiers(a->pre_release[i], b->pre_release[i]); order != 0) return order;
    }
    // All shared identifiers are equal here, so the shorter list ranks lower: 1.0.0-rc comes
    // before 1.0.0-rc.1.
    if (a->pre_release.size() == b->pre_release.size()) return 0;
    return a->pre_release.size() < b->pre_release.size() ? -1 : 1;
}

// The tests of endpoint and key slot are what allow check() and download() to dereference them
// without asking again. The target is stored unchecked; if the feed has no entry for it, check()
// fails.
Result<UpdateService> UpdateService::create(const UpdaterSettings& settings, std::string target) {
    if (!settings.endpoint) return fail("this build has no update endpoint");
    auto host = update_host_from_endpoint(*settings.endpoint);
    if (!host) return tl::unexpected(host.error());
    if (!settings.key) return fail("this build has no updater public key slot");
    auto http = HttpClient::create();
    if (!http) return tl::unexpected(http.error());
    UpdateService service;
    service.settings_ = settings;
    service.target_ = std::move(target);
    service.host_ = std::move(*host);
    service.http_ = std::move(*http);
    return service;
}

// An empty optional means that there is nothing newer, while an error means that the feed could
// not be fetched or read. The offer is only picked out here; verify_update_manifest does the
// strict comparison.
Result<std::optional<OfferedUpdate>> UpdateService::check() const {
    HttpRequest request;
    request.method = "GET";
    request.effect = HttpEffect::reads;
    request.url = *settings_.endpoint;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent(settings_)}};
    request.response_limit = update_feed_limit;
    request.timeout = update_timeout;
    auto response = http_->send(request);
    if (!response) {
        if (is_http_response_too_large(response.error())) {
            return fail("the update feed exceeds " + std::to_string(update_feed_limit) + " bytes");
        }
        return tl::unexpected(response.error());
    }
    if (response->status < 200 || response->status > 299) {
        return fail("the update feed answered with status " + std::to_string(response->status) + " " +
                    std::string(http_reason_phrase(response->status)));
    }
    nlohmann::json document = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return fail("the update feed is not a JSON object");
    const std::string* version = string_member(document, "version");
    if (version == nullptr) return fail("the update feed has no version");
    auto order = compare_versions(*version, settings_.running_version);
    if (!order) return fail("the update feed version " + *version + " is not a semantic version");
    // An equal or older feed version ends here, so a feed cannot offer a downgrade, and its
    // platform entries are not even looked at.
    if (*order <= 0) return std::optional<OfferedUpdate>();

    const auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object() || !platforms->contains(target_) ||
        !platforms->at(target_).is_object()) {
        return fail("the update feed has no entry for " + target_);
    }
    const nlohmann::json& entry = platforms->at(target_);
    const std::string* url_text = string_member(entry, "url");
    const std::string* signature = string_member(entry, "signature");
    if (url_text == nullptr) return fail("the update feed entry for " + target_ + " has no url");
    if (signature == nullptr) return fail("the update feed entry for " + target_ + " has no signature");
    auto url = parse_url(*url_text);
    if (!url) return fail("the update feed entry for " + target_ + " has an invalid url");

    OfferedUpdate offered;
    offered.current_version = settings_.running_version;
    offered.version = *version;
    offered.target = target_;
    offered.download_url = std::move(*url);
    offered.signature = *signature;
    if (const std::string* notes = string_member(document, "notes")) offered.notes = *notes;
    // Notes and date are optional: a date that format_release_date refuses leaves the field empty
    // and does not fail the check.
    if (const std::string* date = string_member(document, "pub_date")) offered.date = format_release_date(*date);
    // The move must come last, because version, signature, notes and date above are pointers into
    // this document.
    offered.raw_document = std::move(document);
    return std::optional<OfferedUpdate>(std::move(offered));
}

// Collects the artifact in memory and returns it only after its signature holds. The comparison
// with the attested SHA-256 is not made here; verify_update_sha256 and install() do that.
Result<std::string> UpdateService::download(const OfferedUpdate& offered,
                                            const DownloadCallbacks& callbacks) const {
    HttpStreamRequest request;
    request.url = offered.download_url.href();
    request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent(settings_)}};
    request.byte_limit = settings_.max_bytes;
    // Only connecting and stalling are timed; no limit for the whole transfer is set here, so a
    // slow download that keeps moving is not given one.
    request.connect_timeout = update_timeout;
    request.stall_timeout = update_timeout;
    std::optional<std::uint64_t> total;
    std::string artifact;
    auto head = http_->stream_get(
        request,
        [&](const HttpStreamHead& head) -> Status {
            if (head.status < 200 || head.status > 299) {
                std::string status = std::to_string(head.status);
                if (auto reason = http_reason_phrase(head.status); !reason.empty()) status += " " + std::string(reason);
                return fail("`Download request failed with status: " + status + "`");
            }
            // Set before the chunks arrive, so on_chunk can report progress against it; it stays
            // empty when the server declares no length.
            total = head.content_length;
            // Memory is reserved only for a declared length within the limit, so a huge
            // Content-Length cannot force a huge allocation.
            if (total && *total <= settings_.max_bytes) artifact.reserve(static_cast<std::size_t>(*total));
            return {};
        },
        [&](std::string_view chunk) -> Status {
            callbacks.on_chunk(chunk.size(), total);
            artifact.append(chunk);
            return {};
        });
    if (!head) {
        if (is_http_response_too_large(head.error())) {
            return fail("the update exceeds the " + std::to_string(settings_.max_bytes) + " byte download limit");
        }
        return tl::unexpected(head.error());
    }
    // Marks the end of the transfer, not success: the signature is checked afterwards and can
    // still fail. A failed transfer returns before this call.
    callbacks.on_end();

    const Result<UpdaterPublicKey>& key = settings_.key->load();
    if (!key) return tl::unexpected(key.error());
    auto signature = decode_minisign_signature(offered.signature, artifact_signature_item);
    if (!signature) return tl::unexpected(signature.error());
    // The signature covers the complete artifact, so it can be checked only now. Unlike for the
    // attestation, legacy signatures are accepted.
    if (auto verified = verify_minisign(*signature, *key, artifact, /*accept_legacy=*/true); !verified) {
        return fail("the artifact signature is invalid: " + verified.error().message);
    }
    return artifact;
}

// Works only for linux-x86_64 and needs the path of the AppImage this copy was started from, given
// as an absolute path.
Status UpdateService::install(std::string_view bytes, const UpdateAttestation& attestation,
                              const char* appimage) const {
    if (target_ != "linux-x86_64") return fail("this build cannot install updates for " + target_);
    if (appimage == nullptr || *appimage == '\0') {
        return fail("this copy of Vantorel was not started from its AppImage");
    }
    const std::filesystem::path named(appimage);
    if (!named.is_absolute()) return fail("the AppImage path " + named.string() + " is not absolute");
    std::error_code error;
    // Resolves symbolic links, so the replacement is aimed at the real file and not at a link to
    // it. A path that does not exist fails here.
    const std::filesystem::path resolved = std::filesystem::canonical(named, error);
    if (error) return fail("could not resolve the AppImage " + named.string() + ": " + error.message());
    if (!std::filesystem::is_regular_file(resolved, error)) {
        return fail("the AppImage " + resolved.string() + " is not a regular file");
    }
    // The callback hashes the bytes it is handed back after writing, not the ones in memory, so
    // damage on the way to the disk shows up as a mismatch with the attestation.
    return platform::replace_file_checked(resolved, bytes, [&](std::string_view written) -> Status {
        if (sha256_hex(written) != attestation.sha256) {
            return fail("the new AppImage read back from the disk does not match the attested SHA-256");
        }
        return {};
    });
}

}  // namespace vantorel
