/*
 * Packs older revision files into compressed archive files and answers lookups from the headers of
 * those files. Lookups go through `search`, which takes pack names from `list` and parsed headers
 * from `pack`, both cached against file identities; a body is decompressed only through
 * `read_checked_pack`. Writing starts with `revisions_to_archive` choosing ids, after which
 * `archive` orders and groups them, writes the packs and reads them back before it unlinks a live
 * file. The methods share the cached listing, headers and last opened pack, so a pointer from
 * `list` or `pack` lasts only until a later call replaces what it points to.
 */
#include "metadata/revision_archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <queue>
#include <set>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "base/digest.hpp"
#include "platform/atomic_file.hpp"

namespace vantorel {

namespace {

// The newline belongs to the magic, so the digits of the header length start at exactly
// `pack_magic.size()`.
constexpr std::string_view pack_magic = "vantorel-metadata-archive-v1\n";
constexpr std::string_view pack_extension = ".pack";
// Long-distance matching finds the previous revision's text within the window, so the window
// covers two revisions at the file limit.
constexpr int pack_window_log = 26;
// The level shapes the compressed bytes, and these feed the body digest, the header and so the
// pack's name. Devices that use different levels can therefore write the same revisions under
// different names.
constexpr int pack_compression_level = 6;

// "<tip>.<digest>.pack", both 64 lower-case hexadecimal digits.
bool is_pack_name(std::string_view name) {
    // The length test comes first because `name[64]` and both `substr` calls rely on it. A valid
    // name has 64 + 1 + 64 + 5 = 134 characters, with the second digest at positions 65 to 128.
    if (name.size() != 64 + 1 + 64 + pack_extension.size() || name[64] != '.' ||
        !name.ends_with(pack_extension)) {
        return false;
    }
    return is_revision_id(name.substr(0, 64)) && is_revision_id(name.substr(65, 64));
}

std::string damaged_pack(const std::filesystem::path& path, std::string_view reason) {
    return "Metadata revision archive pack " + path.string() + " is damaged: " + std::string(reason);
}

// A pack header after every check in `parse_pack_header`. `body_offset` counts from the start of
// the file and `body_size` is the compressed size, while the offset and length of an entry refer
// to the decompressed body.
struct ParsedHeader {
    std::uint64_t body_offset = 0;
    std::uint64_t body_size = 0;
    std::uint64_t raw_size = 0;
    std::string body_digest;
    struct Entry {
        RevisionSummary summary;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::string file_digest;
    };
    std::vector<Entry> entries;
};

// A SHA-256 in hexadecimal has the same form as a revision id, so one check serves both. The type
// is tested first because `get_ref` throws on a value that is not a string.
bool is_digest(const nlohmann::json& value) {
    return value.is_string() && is_revision_id(value.get_ref<const std::string&>());
}

// The header at the start of `bytes` (the whole pack or its first part), checked against the
// pack's name and size.
Result<ParsedHeader> parse_pack_header(const std::filesystem::path& path, std::string_view bytes,
                                       std::uint64_t file_size) {
    // The filename must already have the form `is_pack_name` accepts, since the digest is cut from
    // it at position 65 without another length check. `list` refuses other names, and `pack_text`
    // builds this form.
    const std::string name = path.filename().string();
    if (!bytes.starts_with(pack_magic)) return fail(damaged_pack(path, "it does not start as a pack"));
    const std::size_t line_end = bytes.find('\n', pack_magic.size());
    // Twenty digits are enough for the largest 64-bit number, 18446744073709551615. With the
    // newline that makes the 21 bytes which callers add to their read limits.
    if (line_end == std::string_view::npos || line_end - pack_magic.size() > 20) {
        return fail(damaged_pack(path, "its header length is missing"));
    }
    std::uint64_t header_size = 0;
    const char* first = bytes.data() + pack_magic.size();
    const char* last = bytes.data() + line_end;
    auto parsed = std::from_chars(first, last, header_size);
    // `from_chars` must use up the whole line, so an empty line, a sign, a space or trailing text
    // is refused. The limit also keeps the sum of `header_start` and `header_size` from
    // overflowing.
    if (parsed.ec != std::errc{} || parsed.ptr != last || header_size > archive_header_limit) {
        return fail(damaged_pack(path, "its header length is invalid"));
    }
    const std::uint64_t header_start = line_end + 1;
    if (bytes.size() < header_start + header_size) return fail(damaged_pack(path, "its header is cut short"));
    const std::string_view header = bytes.substr(header_start, header_size);
    // The digest is compared before the JSON is parsed, so the parser only sees bytes that match
    // the name. Renaming a pack or changing one header byte ends here.
    if (sha256_hex(header) != name.substr(65, 64)) {
        return fail(damaged_pack(path, "its header does not match its name"));
    }
    // With exceptions off, malformed text gives a discarded value, which the `is_object` test
    // below turns into an ordinary failure.
    const nlohmann::json document = nlohmann::json::parse(header, nullptr, false);
    auto invalid = [&] { return fail(damaged_pack(path, "its header is invalid")); };
    if (!document.is_object() || document.value("schemaVersion", nlohmann::json()) != 1) return invalid();
    const auto body = document.find("body");
    const auto revisions = document.find("revisions");
    if (body == document.end() || !body->is_object() || revisions == document.end() ||
        !revisions->is_array() || revisions->empty() || revisions->size() > revision_count_limit) {
        return invalid();
    }
    ParsedHeader out;
    // For a 300-byte header the magic takes 29 bytes and "300" with its newline 4, so the header
    // starts at 33 and the body at 333.
    out.body_offset = header_start + header_size;
    const auto size = body->find("size");
    const auto raw = body->find("rawSize");
    const auto digest = body->find("sha256");
    if (size == body->end() || !size->is_number_unsigned() || raw == body->end() ||
        !raw->is_number_unsigned() || digest == body->end() || !is_digest(*digest)) {
        return invalid();
    }
    out.body_size = size->get<std::uint64_t>();
    out.raw_size = raw->get<std::uint64_t>();
    out.body_digest = digest->get<std::string>();
    // The body must run exactly to the end of the file: with a body offset of 333, a file of 1333
    // bytes has to state a size of 1000. `raw_size` is bounded here because `decompress_body`
    // allocates that many bytes before it reads anything.
    if (out.body_offset + out.body_size != file_size || out.raw_size > archive_pack_content_limit) {
        return invalid();
    }
    // Where the next entry has to begin. Entries must follow one another without gap or overlap:
    // lengths 10 and 20 need offsets 0 and 10 and a `rawSize` of 30.
    std::uint64_t offset = 0;
    bool holds_tip = false;
    std::set<std::string> ids;
    for (const nlohmann::json& item : *revisions) {
        if (!item.is_object()) return invalid();
        const auto id = item.find("id");
        const auto parents = item.find("parents");
        const auto document_digest = item.find("documentSha256");
        const auto file_digest = item.find("fileSha256");
        const auto at = item.find("offset");
        const auto length = item.find("length");
        if (id == item.end() || !is_digest(*id) || parents == item.end() || !parents->is_array() ||
            document_digest == item.end() || !is_digest(*document_digest) ||
            file_digest == item.end() || !is_digest(*file_digest) || at == item.end() ||
            !at->is_number_unsigned() || length == item.end() || !length->is_number_unsigned()) {
            return invalid();
        }
        ParsedHeader::Entry entry;
        entry.summary.id = id->get<std::string>();
        for (const nlohmann::json& parent : *parents) {
            if (!is_digest(parent) || parent == *id) return invalid();
            entry.summary.parents.push_back(parent.get<std::string>());
        }
        // Parents must be strictly ascending, without duplicates. `names_as_parent` runs a binary
        // search over this list and would miss parents in an unsorted one.
        if (!std::is_sorted(entry.summary.parents.begin(), entry.summary.parents.end()) ||
            std::adjacent_find(entry.summary.parents.begin(), entry.summary.parents.end()) !=
                entry.summary.parents.end()) {
            return invalid();
        }
        entry.summary.document_digest = document_digest->get<std::string>();
        entry.file_digest = file_digest->get<std::string>();
        entry.offset = at->get<std::uint64_t>();
        entry.length = length->get<std::uint64_t>();
        entry.summary.size = entry.length;
        // An empty file, a file over the limit, an offset out of step or an id seen before in this
        // pack refuses the whole pack, not just the entry.
        if (entry.offset != offset || entry.length == 0 || entry.length > revision_file_limit ||
            !ids.insert(entry.summary.id).second) {
            return invalid();
        }
        offset += entry.length;
        holds_tip = holds_tip || entry.summary.id == name.substr(0, 64);
        out.entries.push_back(std::move(entry));
    }
    // The entries must fill the decompressed body exactly, and the tip in the filename must be one
    // of them. That match is what makes it worthwhile for `search` to try the packs named after an
    // id first.
    if (offset != out.raw_size || !holds_tip) return invalid();
    return out;
}

// Expects a `raw_size` already bounded by `parse_pack_header`. It succeeds only when one complete
// frame uses up all of `body` and fills exactly `raw_size` bytes, so callers can cut entries out
// of the result by their header offsets.
Result<std::string> decompress_body(const std::filesystem::path& path, std::string_view body,
                                    std::uint64_t raw_size) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context) return fail("Could not start reading the metadata revision archive");
    // A frame that asks for a window above 2^26 bytes, 64 MiB, is refused, which bounds the
    // decoder's memory. `compress_body` uses the same constant, so lowering it can make existing
    // packs unreadable.
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, pack_window_log);
    std::string out(static_cast<std::size_t>(raw_size), '\0');
    ZSTD_inBuffer input{body.data(), body.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    for (;;) {
        const std::size_t result = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(result)) return fail(damaged_pack(path, ZSTD_getErrorName(result)));
        if (result == 0) break;  // the frame is complete
        // All input is used and the frame still expects more. Without this test the loop would
        // keep calling the decoder with nothing left to read.
        if (input.pos == input.size) return fail(damaged_pack(path, "its body is cut short"));
        if (output.pos == output.size) {
            // A frame that wants to write past the stated size is not this pack's body.
            char extra = 0;
            ZSTD_outBuffer probe{&extra, 1, 0};
            // The output is full but the frame has not ended, which is acceptable if only its
            // closing bytes remain. One spare byte tells the cases apart: the frame must end in
            // this call and leave that byte unwritten.
            const std::size_t more = ZSTD_decompressStream(context.get(), &probe, &input);
            if (ZSTD_isError(more) || probe.pos != 0 || more != 0) {
                return fail(damaged_pack(path, "its body is larger than its header says"));
            }
            break;
        }
    }
    // Catches what a properly ended frame can still hide: bytes left over after it, or less output
    // than the header states.
    if (input.pos != input.size || output.pos != out.size()) {
        return fail(damaged_pack(path, "its body does not match its header"));
    }
    return out;
}

// A whole pack, read and checked throughout: header, body digest and every revision file's digest.
struct CheckedPack {
    ParsedHeader header;
    std::string raw;
};

// The checks build on one another: the header against the name, the body against the header, the
// decompressed size against the header, then each revision file against its entry. The whole pack
// is held in memory, compressed and decompressed at once for a time, so callers use it only when
// they need contents.
Result<CheckedPack> read_checked_pack(const std::filesystem::path& path) {
    // The largest size a pack can have: magic, length line, header at its limit, and a body of
    // `archive_pack_content_limit` bytes that did not compress at all.
    auto file = platform::read_outside_file(
        path, pack_magic.size() + 21 + archive_header_limit + ZSTD_compressBound(archive_pack_content_limit));
    if (!file) {
        return fail("Could not read metadata revision archive pack " + path.string() + ": " +
                    (file.error().step == platform::OutsideReadFailure::Step::too_large
                         ? std::string("it is too large")
                         : file.error().cause));
    }
    auto header = parse_pack_header(path, *file, file->size());
    if (!header) return tl::unexpected(header.error());
    // The offset lies within the file, because `parse_pack_header` required the offset and body
    // size to add up to the file's size. The digest covers the compressed bytes, so a damaged body
    // is refused before the decoder sees it.
    const std::string_view body = std::string_view(*file).substr(header->body_offset);
    if (sha256_hex(body) != header->body_digest) return fail(damaged_pack(path, "its body failed its digest"));
    auto raw = decompress_body(path, body, header->raw_size);
    if (!raw) return tl::unexpected(raw.error());
    for (const ParsedHeader::Entry& entry : header->entries) {
        // These slices stay within `raw`: the header check made the entries add up to `raw_size`,
        // and `decompress_body` returned exactly that many bytes.
        if (sha256_hex(std::string_view(*raw).substr(entry.offset, entry.length)) != entry.file_digest) {
            return fail(damaged_pack(path, "revision " + short_revision_id(entry.summary.id) +
                                          " failed its digest"));
        }
    }
    return CheckedPack{std::move(*header), std::move(*raw)};
}

Result<std::string> compress_body(std::string_view raw) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!context) return fail("Could not start writing the metadata revision archive");
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, pack_compression_level);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    // Must not exceed the limit `decompress_body` sets, or a pack could be written that its own
    // read-back refuses.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, pack_window_log);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    // `ZSTD_compressBound` is the worst case for this input, so the single call below cannot run
    // out of room. The string is cut to the written size afterwards.
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    const std::size_t written = ZSTD_compress2(context.get(), out.data(), out.size(), raw.data(), raw.size());
    if (ZSTD_isError(written)) {
        return fail(std::string("Could not compress metadata revisions for the archive: ") +
                    ZSTD_getErrorName(written));
    }
    out.resize(written);
    return out;
}

// Parents before children, ties by id, so every device orders the same set the same way.
std::vector<std::string> oldest_first(const std::map<std::string, RevisionSummary>& moving) {
    std::map<std::string, std::size_t> waiting;
    std::map<std::string, std::vector<std::string>> children;
    for (const auto& [id, revision] : moving) {
        std::size_t count = 0;
        for (const std::string& parent : revision.parents) {
            // Only parents within the moving set hold a revision back. One that is already
            // archived would never be placed here, and its child would wait for ever.
            if (moving.contains(parent)) {
                ++count;
                children[parent].push_back(id);
            }
        }
        waiting[id] = count;
    }
    // `std::greater` turns the queue into a smallest-first one, so among the revisions that are
    // ready the lowest id is always next.
    std::priority_queue<std::string, std::vector<std::string>, std::greater<>> ready;
    for (const auto& [id, count] : waiting) {
        if (count == 0) ready.push(id);
    }
    std::vector<std::string> order;
    while (!ready.empty()) {
        std::string id = ready.top();
        ready.pop();
        for (const std::string& child : children[id]) {
            if (--waiting[child] == 0) ready.push(child);
        }
        order.push_back(std::move(id));
    }
    return order;  // content-derived ids leave no cycle; one would only shorten the list
}

// Builds the complete file text and sets `name` only on success. `group` must not be empty and
// must run oldest first, because its last revision gives the name its tip. The body is compressed
// before the header is written, since the header states the body's digest and size.
Result<std::string> pack_text(const std::vector<std::pair<const RevisionSummary*, const std::string*>>& group,
                              std::string& name) {
    std::string raw;
    // `ordered_json` keeps keys in the order they are inserted. The header's digest is part of the
    // filename, so changing the order or set of keys here would rename packs with the same
    // content.
    nlohmann::ordered_json revisions = nlohmann::ordered_json::array();
    for (const auto& [revision, bytes] : group) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["id"] = revision->id;
        entry["parents"] = revision->parents;
        entry["documentSha256"] = revision->document_digest;
        entry["fileSha256"] = sha256_hex(*bytes);
        // Taken before the bytes are appended, so it is where this file starts: 0 for the first,
        // and the length of the first for the second.
        entry["offset"] = raw.size();
        entry["length"] = bytes->size();
        revisions.push_back(std::move(entry));
        raw += *bytes;
    }
    auto body = compress_body(raw);
    if (!body) return tl::unexpected(body.error());
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["schemaVersion"] = 1;
    header["body"] = {{"sha256", sha256_hex(*body)}, {"size", body->size()}, {"rawSize", raw.size()}};
    header["revisions"] = std::move(revisions);
    const std::string header_text = header.dump();
    if (header_text.size() > archive_header_limit) {
        return fail("Metadata revisions could not be archived: the pack header exceeds " +
                    std::to_string(archive_header_limit) + " bytes");
    }
    name = group.back().first->id + "." + sha256_hex(header_text) + std::string(pack_extension);
    std::string text(pack_magic);
    text += std::to_string(header_text.size());
    text += '\n';
    text += header_text;
    text += *body;
    return text;
}

}  // namespace

// For "/x/revisions" this gives "/x/revision-archive". The path must not end in a separator,
// because `parent_path` would then return the revisions folder itself.
std::filesystem::path revision_archive_folder(const std::filesystem::path& revisions_folder) {
    return revisions_folder.parent_path() / "revision-archive";
}

// Works in two steps: a walk from the head marks what may stay, then everything else moves
// together with its live ancestors. The second step can take back revisions the first one marked.
std::vector<std::string> revisions_to_archive(const RevisionSummaries& live, const std::string& head,
                                              std::uint64_t incoming_size) {
    std::uint64_t total = incoming_size;
    for (const auto& [id, summary] : live) total += summary.size;
    // The 1 stands for the revision about to be saved. With a bound of 64, a save onto 63 live
    // revisions fits, while one onto 64 moves revisions out.
    if (live.size() + 1 <= live_revision_bound && total <= live_history_byte_bound) return {};
    // The nearest ancestors stay, breadth first from the head, within half of each bound.
    std::set<std::string> kept;
    std::uint64_t kept_bytes = incoming_size;
    std::deque<std::string> queue{head};
    std::set<std::string> seen{head};
    while (!queue.empty()) {
        const std::string id = queue.front();
        queue.pop_front();
        const auto found = live.find(id);
        // A parent that is not live, such as one archived earlier, ends this branch of the walk.
        if (found == live.end()) continue;
        const bool first = kept.empty();
        // The first revision, the head, is kept whatever its size, since the new save builds on
        // it. After that at most 31 stay, which with the incoming one makes 32, half the bound.
        // The first revision that does not fit ends the whole walk, even if smaller ones are still
        // queued.
        if (!first && (kept.size() + 1 >= live_revision_bound / 2 ||
                       kept_bytes + found->second.size > live_history_byte_bound / 2)) {
            break;
        }
        kept.insert(id);
        kept_bytes += found->second.size;
        for (const std::string& parent : found->second.parents) {
            if (seen.insert(parent).second) queue.push_back(parent);
        }
    }
    std::set<std::string> moving;
    std::vector<std::string> pending;
    for (const auto& [id, summary] : live) {
        if (!kept.contains(id)) pending.push_back(id);
    }
    // Follows parents from every revision that was not kept. If a side branch X moves and its
    // parent P was kept as an ancestor of the head, P moves too, along with P's live ancestors.
    while (!pending.empty()) {
        std::string id = std::move(pending.back());
        pending.pop_back();
        // The head stays even when a moving revision names it as a parent, as happens when another
        // live revision was also built on it.
        if (id == head || !moving.insert(id).second) continue;
        for (const std::string& parent : live.at(id).parents) {
            if (live.contains(parent) && !moving.contains(parent)) pending.push_back(parent);
        }
    }
    // The result is sorted by id, not by ancestry; `archive` works out the order it needs.
    return {moving.begin(), moving.end()};
}

// Returns a pointer to `listing_`, whose contents the next call may replace. `fresh` tells the
// caller whether the names were read just now or come from an earlier call.
Result<const RevisionArchive::Listing*> RevisionArchive::list(const std::filesystem::path& folder,
                                                              bool afresh) {
    // Both caches are keyed by bare filename, so they cannot carry over to another folder.
    if (folder != folder_) {
        packs_.clear();
        listing_ = Listing{};
        folder_ = folder;
    }
    struct stat info {};
    // `lstat` does not follow links, so a symbolic link in place of the folder fails the directory
    // test below.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            return fail("Could not inspect the metadata revision archive: " + platform::os_error_text(errno));
        }
        // A missing folder counts as an empty archive, not an error. It is marked fresh so that
        // `search` does not look a second time.
        listing_ = Listing{};
        packs_.clear();
        listing_.fresh = true;
        return &listing_;
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail("The metadata revision archive " + folder.string() + " is not a folder");
    }
    const platform::FileIdentity identity = platform::file_identity(info);
    // An empty list is never served from memory, so a folder without packs is read again on each
    // call.
    if (!afresh && !listing_.names.empty() && listing_.folder == identity) {
        listing_.fresh = false;
        return &listing_;
    }
    // The identity was taken before the entries are read. If the folder's identity changes during
    // the reading, the older one is stored and the next call reads again.
    Listing listing{identity, {}, true};
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return fail("Could not list the metadata revision archive: " + platform::os_error_text(error.value()));
    }
    for (auto end = std::filesystem::directory_iterator(); entries != end;) {
        const std::string name = entries->path().filename().string();
        // Other files and names that start with a dot are passed over. A `.pack` file with a
        // malformed name fails the whole listing, so later code can cut names at fixed positions.
        if (name.ends_with(pack_extension) && !name.starts_with(".")) {
            if (!is_pack_name(name)) {
                return fail("Metadata revision archive pack " + entries->path().string() +
                            " has an invalid filename");
            }
            if (listing.names.size() >= archive_pack_limit) {
                return fail("The metadata revision archive holds more than " +
                            std::to_string(archive_pack_limit) + " packs");
            }
            listing.names.push_back(name);
        }
        entries.increment(error);
        if (error) {
            return fail("Could not list the metadata revision archive: " + platform::os_error_text(error.value()));
        }
    }
    std::sort(listing.names.begin(), listing.names.end());
    // Packs that left the folder leave the memory too.
    for (auto it = packs_.begin(); it != packs_.end();) {
        it = std::binary_search(listing.names.begin(), listing.names.end(), it->first) ? std::next(it)
                                                                                      : packs_.erase(it);
    }
    listing_ = std::move(listing);
    return &listing_;
}

// Reads only the header part of a pack and keeps the result while the file's identity stays the
// same. The body is not checked here; a pack with a good header and a damaged body still answers
// lookups and fails only when its contents are read.
Result<const RevisionArchive::Pack*> RevisionArchive::pack(const std::filesystem::path& folder,
                                                            const std::string& name) {
    const std::filesystem::path path = folder / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return fail("Could not inspect metadata revision archive pack " + path.string() + ": " +
                    platform::os_error_text(errno));
    }
    if (auto known = packs_.find(name);
        known != packs_.end() && known->second.identity == platform::file_identity(info)) {
        return &known->second;
    }
    auto prefix = platform::read_outside_file_prefix(path, pack_magic.size() + 21 + archive_header_limit);
    if (!prefix) {
        return fail("Could not read metadata revision archive pack " + path.string() + ": " +
                    prefix.error().cause);
    }
    // The size passed is that of the whole file, not of the prefix, because the header check
    // compares the body's end with the end of the file.
    auto header = parse_pack_header(path, prefix->bytes, prefix->identity.size);
    if (!header) return tl::unexpected(header.error());
    Pack pack;
    pack.identity = prefix->identity;
    pack.body_offset = header->body_offset;
    pack.body_size = header->body_size;
    pack.raw_size = header->raw_size;
    pack.body_digest = std::move(header->body_digest);
    for (ParsedHeader::Entry& entry : header->entries) {
        pack.revisions.push_back(PackedRevision{std::move(entry.summary), entry.offset, entry.length,
                                                std::move(entry.file_digest)});
    }
    return &packs_.insert_or_assign(name, std::move(pack)).first->second;
}

// Makes up to two passes: the first may use remembered names, and the second reads the folder
// again if nothing matched. `visit` can therefore see the same pack twice and should record a
// result only when it answers true. A pack that cannot be read ends the search with an error, even
// if a later one might have matched.
template <class Visit>
Result<bool> RevisionArchive::search(const std::filesystem::path& folder, const std::string& id,
                                     Visit&& visit) {
    for (bool afresh : {false, true}) {
        auto listing = list(folder, afresh);
        if (!listing) return tl::unexpected(listing.error());
        const std::vector<std::string>& names = (*listing)->names;
        // The empty test matters because every string starts with an empty one. Without it the
        // second loop would skip all packs for callers that have no id to search by.
        auto named_after = [&](const std::string& name) { return !id.empty() && name.starts_with(id); };
        // The names are sorted, so the packs named after `id` stand together.
        const auto first = id.empty() ? names.end() : std::lower_bound(names.begin(), names.end(), id);
        for (auto it = first; it != names.end() && named_after(*it); ++it) {
            auto found = pack(folder, *it);
            if (!found) return tl::unexpected(found.error());
            if (visit(**found, *it)) return true;
        }
        for (const std::string& name : names) {
            if (named_after(name)) continue;
            auto found = pack(folder, name);
            if (!found) return tl::unexpected(found.error());
            if (visit(**found, name)) return true;
        }
        // A miss on a fresh listing is final. A miss on remembered names leads to the second pass,
        // which finds packs added since.
        if ((*listing)->fresh) break;
    }
    return false;
}

// An id that no pack holds gives an empty optional, not an error. The summary is copied because
// the visited pack belongs to the cache.
Result<std::optional<RevisionSummary>> RevisionArchive::find(const std::filesystem::path& folder,
                                                            const std::string& id) {
    std::optional<RevisionSummary> out;
    auto searched = search(folder, id, [&](const Pack& pack, const std::string&) {
        for (const PackedRevision& revision : pack.revisions) {
            if (revision.summary.id == id) {
                out = revision.summary;
                return true;
            }
        }
        return false;
    });
    if (!searched) return tl::unexpected(searched.error());
    return out;
}

// A digest says nothing about pack names, so the id is left empty and the packs are visited in
// name order. Answering false means the header of every pack was looked at.
Result<bool> RevisionArchive::holds_document(const std::filesystem::path& folder,
                                             const std::string& document_digest) {
    return search(folder, {}, [&](const Pack& pack, const std::string&) {
        return std::any_of(pack.revisions.begin(), pack.revisions.end(), [&](const PackedRevision& r) {
            return r.summary.document_digest == document_digest;
        });
    });
}

Result<bool> RevisionArchive::names_as_parent(const std::filesystem::path& folder, const std::string& id) {
    return search(folder, {}, [&](const Pack& pack, const std::string&) {
        return std::any_of(pack.revisions.begin(), pack.revisions.end(), [&](const PackedRevision& r) {
            return std::binary_search(r.summary.parents.begin(), r.summary.parents.end(), id);
        });
    });
}

// Finds the holding pack through the cached headers, then takes the text from a fully checked copy
// of that pack. Reading revisions from the same pack in a row is cheap; alternating between two
// packs decompresses one on every call.
Result<CloudRevision> RevisionArchive::read(const std::filesystem::path& folder, const std::string& id) {
    std::string holder;
    platform::FileIdentity identity;
    auto searched = search(folder, id, [&](const Pack& pack, const std::string& name) {
        for (const PackedRevision& revision : pack.revisions) {
            if (revision.summary.id == id) {
                holder = name;
                identity = pack.identity;
                return true;
            }
        }
        return false;
    });
    if (!searched) return tl::unexpected(searched.error());
    if (!*searched) return fail("The metadata revision archive holds no revision " + short_revision_id(id));
    if (!opened_ || opened_->name != holder || !(opened_->identity == identity)) {
        // Dropped first, so two decompressed packs are not held at once and a failed read leaves
        // no old pack behind.
        opened_.reset();
        auto checked = read_checked_pack(folder / holder);
        if (!checked) return tl::unexpected(checked.error());
        OpenedPack pack{holder, identity, {}, std::move(checked->raw)};
        for (ParsedHeader::Entry& entry : checked->header.entries) {
            pack.revisions.push_back(PackedRevision{std::move(entry.summary), entry.offset, entry.length,
                                                    std::move(entry.file_digest)});
        }
        opened_ = std::move(pack);
    }
    for (const PackedRevision& entry : opened_->revisions) {
        if (entry.summary.id != id) continue;
        // The path only has the form of a live revision's filename; the text to verify comes from
        // the pack.
        auto verified = verify_synced_revision_text(
            folder / (id + ".json"), std::string_view(opened_->raw).substr(entry.offset, entry.length));
        if (!verified) return tl::unexpected(verified.error());
        return std::move(verified->revision);
    }
    // Reached when the pack was replaced between the header lookup and the full read, and the new
    // content no longer has this id.
    return fail(damaged_pack(folder / holder, "its header changed while it was read"));
}

// Reads each pack in full without using `packs_` or `opened_`, and holds one at a time. A false
// answer from `visit` ends the walk as a success, while an error can come after some revisions
// were already visited. `names` refers into `listing_`, so `visit` must not call back into this
// archive.
Status RevisionArchive::for_each_revision(const std::filesystem::path& folder,
                                          const std::function<bool(CloudRevision)>& visit) {
    auto listing = list(folder, true);
    if (!listing) return tl::unexpected(listing.error());
    const std::vector<std::string>& names = (*listing)->names;
    for (const std::string& name : names) {
        auto checked = read_checked_pack(folder / name);
        if (!checked) return tl::unexpected(checked.error());
        for (const ParsedHeader::Entry& entry : checked->header.entries) {
            auto verified = verify_synced_revision_text(
                folder / (entry.summary.id + ".json"),
                std::string_view(checked->raw).substr(entry.offset, entry.length));
            if (!verified) return tl::unexpected(verified.error());
            if (!visit(std::move(verified->revision))) return {};
        }
    }
    return {};
}

// Answers for a single further pack. `archive` makes its own check, because one call can write
// several.
Status RevisionArchive::has_room(const std::filesystem::path& folder) {
    auto listing = list(folder, true);
    if (!listing) return tl::unexpected(listing.error());
    if ((*listing)->names.size() >= archive_pack_limit) {
        return fail("The metadata revision archive reached its " + std::to_string(archive_pack_limit) +
                    "-pack safety limit");
    }
    return {};
}

// Nothing is removed until every pack is written, read back and compared, so any earlier failure
// leaves all live files in place. Packs already finished then stay in the archive beside the live
// files.
Status RevisionArchive::archive(const std::filesystem::path& revisions_folder,
                                const std::vector<std::string>& ids,
                                const VerifiedRevisions& verified) {
    if (ids.empty()) return {};
    const std::filesystem::path folder = revision_archive_folder(revisions_folder);
    // The bytes packed are the bytes stored; a file that changed since it was verified is not
    // packed under its old summary.
    std::map<std::string, RevisionSummary> moving;
    std::map<std::string, std::string> bytes;
    for (const std::string& id : ids) {
        const std::filesystem::path path = revisions_folder / (id + ".json");
        auto file = read_revision_file_bytes(path);
        if (!file) return tl::unexpected(file.error());
        std::optional<RevisionSummary> summary = verified.verified_as(id, file->identity);
        if (!summary) {
            auto checked = verify_synced_revision_text(path, file->bytes);
            if (!checked) return tl::unexpected(checked.error());
            summary = RevisionSummary{checked->revision.id, checked->revision.parents,
                                      std::move(checked->document_digest), file->bytes.size()};
        }
        // The groups below hold pointers into these two maps, so neither may lose entries after
        // this loop.
        moving.emplace(id, std::move(*summary));
        bytes.emplace(id, std::move(file->bytes));
    }
    const std::vector<std::string> order = oldest_first(moving);
    std::vector<std::vector<std::pair<const RevisionSummary*, const std::string*>>> groups;
    std::uint64_t group_size = 0;
    for (const std::string& id : order) {
        const std::string& text = bytes.at(id);
        // Fills packs in order and never returns to an earlier one: with 63 MiB gathered, a 2 MiB
        // file opens the next pack. Since `order` puts parents first, a parent lies in the same
        // pack as its child or in an earlier one.
        if (groups.empty() || group_size + text.size() > archive_pack_content_limit) {
            groups.emplace_back();
            group_size = 0;
        }
        groups.back().emplace_back(&moving.at(id), &text);
        group_size += text.size();
    }
    auto listing = list(folder, true);
    if (!listing) return tl::unexpected(listing.error());
    // Every group counts as a new pack, even one whose file turns out to exist already. Checking
    // before the first write keeps the limit from stopping the work half way.
    if ((*listing)->names.size() + groups.size() > archive_pack_limit) {
        return fail("The metadata revision archive reached its " + std::to_string(archive_pack_limit) +
                    "-pack safety limit");
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail("Could not create the metadata revision archive: " + platform::os_error_text(error.value()));
    }
    for (const auto& group : groups) {
        std::string name;
        auto text = pack_text(group, name);
        if (!text) return tl::unexpected(text.error());
        const std::filesystem::path path = folder / name;
        auto exists = platform::path_exists(path);
        if (!exists) return tl::unexpected(exists.error());
        // The same header names the same body: another device wrote this very pack.
        if (!*exists) {
            if (auto written = write_file_atomically(path, *text, "metadata revision archive pack"); !written) {
                return tl::unexpected(written.error());
            }
        }
        // Done for a pack that already existed as well, so a damaged file under this name stops
        // the work before any live revision is removed.
        auto checked = read_checked_pack(path);
        if (!checked) return tl::unexpected(checked.error());
        for (const auto& [revision, stored] : group) {
            const auto entry = std::find_if(
                checked->header.entries.begin(), checked->header.entries.end(),
                [&](const ParsedHeader::Entry& e) { return e.summary.id == revision->id; });
            // Compares with the bytes read from the live files, not just with digests in the pack,
            // so what is removed below is known to be in the archive byte for byte.
            if (entry == checked->header.entries.end() ||
                std::string_view(checked->raw).substr(entry->offset, entry->length) != *stored) {
                return fail(damaged_pack(path, "it does not hold revision " +
                                              short_revision_id(revision->id) + " as stored"));
            }
        }
    }
    // Uses `order`, the same list the packs were built from, so an id that `oldest_first` left out
    // is neither packed nor removed.
    for (const std::string& id : order) {
        const std::filesystem::path path = revisions_folder / (id + ".json");
        // A file that is already gone counts as removed.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return fail("Could not remove archived revision " + short_revision_id(id) +
                        " from the live history: " + platform::os_error_text(errno));
        }
    }
    // Comes after the last unlink, so one sync of the folder covers all the removals.
    return platform::sync_directory(revisions_folder);
}

}  // namespace vantorel
