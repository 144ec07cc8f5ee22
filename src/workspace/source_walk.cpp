/*
 * Learns what it can about a project folder from its files alone: total size and main language,
 * whether it has a readme, and suggested website and hosting links. inspect_project_files runs the
 * parts in turn: a bounded directory walk, then small readers for package.json and CNAME, then a
 * check for known deployment files. Each part works from the folder path and returns its own
 * result, so they share no state. Trouble does not surface as an error: a reader gives no
 * suggestion, and the walk marks its totals incomplete. Links inside the folder are not followed
 * by the walk, and a linked package.json, CNAME or deployment file does not count.
 */
#include "workspace/source_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.hpp"
#include "workspace/folders.hpp"
#include "workspace/url.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// A package.json above this size is treated as if it were absent, and the same goes for the CNAME
// limit below.
constexpr std::size_t kPackageJsonLimit = 128 * 1024;
constexpr std::size_t kCnameLimit = 1024;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    // Compares before adding, since the unsigned sum would wrap: with b = 10, any a above the
    // maximum less 10 yields the maximum.
    return a > kMaxU64 - b ? kMaxU64 : a + b;
}

// A descriptor closed when the last holder drops it. A pending directory keeps its parent open,
// so the walk opens every child relative to a descriptor and never resolves a path again.
class Fd {
public:
    // Takes ownership of the descriptor. A negative value is accepted and simply not closed.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and by then it could belong to another open file;
    // sharing goes through shared_ptr instead.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct LanguageRow {
    std::string_view name;
    std::string_view color;
};

// The position of a row is its identity: kExtensions and the weights of the walk refer to it by
// index. Add new languages at the end, or renumber kExtensions as well.
constexpr std::array<LanguageRow, 28> kLanguages{{
    {"TypeScript", "#3178c6"}, {"JavaScript", "#f1e05a"}, {"Python", "#3572a5"},
    {"Rust", "#dea584"},       {"Go", "#00add8"},         {"Java", "#b07219"},
    {"Kotlin", "#a97bff"},     {"Swift", "#f05138"},      {"C", "#555555"},
    {"C++", "#f34b7d"},        {"C#", "#178600"},         {"Ruby", "#701516"},
    {"PHP", "#4f5d95"},        {"Dart", "#00b4ab"},       {"Scala", "#c22d40"},
    {"Elixir", "#6e4a7e"},     {"Lua", "#000080"},        {"R", "#198ce7"},
    {"Shell", "#89e051"},      {"PowerShell", "#012456"}, {"Vue", "#41b883"},
    {"Svelte", "#ff3e00"},     {"HTML", "#e34c26"},       {"CSS", "#563d7c"},
    {"SQL", "#e38c00"},        {"Solidity", "#aa6746"},   {"Zig", "#ec915c"},
    {"TOML", "#9c4221"},
}};

struct ExtensionRow {
    std::string_view extension;
    std::size_t language;  // index into kLanguages
};

// Extensions are lower case and without the dot, because language_index folds the name before
// comparing. Several may share a language: "h" counts as C, and "scss" and "less" count as CSS.
constexpr std::array<ExtensionRow, 45> kExtensions{{
    {"ts", 0},     {"tsx", 0},   {"js", 1},    {"jsx", 1},   {"mjs", 1},     {"cjs", 1},
    {"py", 2},     {"pyi", 2},   {"rs", 3},    {"go", 4},    {"java", 5},    {"kt", 6},
    {"kts", 6},    {"swift", 7}, {"c", 8},     {"h", 8},     {"cc", 9},      {"cpp", 9},
    {"cxx", 9},    {"hpp", 9},   {"cs", 10},   {"rb", 11},   {"php", 12},    {"dart", 13},
    {"scala", 14}, {"ex", 15},   {"exs", 15},  {"lua", 16},  {"r", 17},      {"sh", 18},
    {"bash", 18},  {"zsh", 18},  {"ps1", 19},  {"vue", 20},  {"svelte", 21}, {"html", 22},
    {"htm", 22},   {"css", 23},  {"scss", 23}, {"sass", 23}, {"less", 23},   {"sql", 24},
    {"sol", 25},   {"zig", 26},  {"toml", 27},
}};

// Entries must be lower case, since names are folded before the lookup: "Pods" and "DerivedData"
// match. An entry longer than 13 characters also needs the length check in
// is_skipped_walk_directory raised.
constexpr std::array<std::string_view, 15> kSkippedDirectories{
    ".git",  ".tox",   "dist",   "pods",    "venv",        ".next",        ".nuxt",         ".venv",
    "build", ".cache", "target", ".gradle", "deriveddata", "node_modules", ".pytest_cache",
};

// The extension's language index, or kLanguages.size() for none.
std::size_t language_index(std::string_view file_name) {
    // The last dot decides, so "app.test.ts" is looked up as "ts". "Makefile" has no dot and ".ts"
    // has it in front; both have no language.
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return kLanguages.size();
    std::string_view extension = file_name.substr(dot + 1);
    // The longest listed extension has 6 letters: at most 24 bytes however they are spelled.
    if (extension.empty() || extension.size() > 24) return kLanguages.size();
    std::string lowered;
    bool ascii = std::all_of(extension.begin(), extension.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        lowered.assign(extension);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    } else {
        // A name that is not valid UTF-8 has no extension to look up; non-ASCII letters can still
        // fold to ASCII ones (KELVIN SIGN to "k").
        if (!is_valid_utf8(extension)) return kLanguages.size();
        lowered = lower_case_full(extension);
    }
    for (const ExtensionRow& row : kExtensions) {
        if (row.extension == lowered) return row.language;
    }
    return kLanguages.size();
}

bool is_regular_without_links(int folder_fd, std::string_view relative) {
    // Each component is opened without following a link, so ".vercel" as a link to elsewhere
    // does not count either.
    int current = folder_fd;
    // Owns the directory opened most recently. folder_fd belongs to the caller and is not closed
    // here.
    std::unique_ptr<Fd> held;
    std::string_view rest = relative;
    for (;;) {
        // For ".vercel/project.json" the first pass opens ".vercel" and the second examines
        // "project.json" inside it. Without a slash, substr takes all that is left.
        std::size_t slash = rest.find('/');
        std::string component(rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            struct stat info {};
            if (::fstatat(current, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            return S_ISREG(info.st_mode);
        }
        int next =
            ::openat(current, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return false;
        // The new directory is already open at this point, so closing the previous one through
        // this assignment is harmless.
        held = std::make_unique<Fd>(next);
        current = next;
        rest = rest.substr(slash + 1);
    }
}

std::optional<ResourceSuggestion> package_homepage(const fs::path& folder) {
    auto text = read_small_regular_file(folder / "package.json", kPackageJsonLimit);
    if (!text) return std::nullopt;
    // Exceptions are turned off, so malformed JSON comes back as a discarded value, which the next
    // line rejects.
    nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    auto member = document.find("homepage");
    if (member == document.end() || !member->is_string()) return std::nullopt;
    auto url = parse_url(trim_unicode_whitespace(member->get_ref<const std::string&>()));
    if (!url || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
    if (!url->host || url->host->empty()) return std::nullopt;
    // An address that carries a user name or password is dropped, so credentials do not end up in
    // a suggestion.
    if (!url->username.empty() || !url->password.empty()) return std::nullopt;
    std::string href = url->href();
    ResourceSuggestion suggestion;
    suggestion.key = "detected:package-homepage";
    suggestion.label = "Package homepage";
    // Must read href before the next line moves it away.
    suggestion.provider = hosting_provider_for_url(href);
    suggestion.url = std::move(href);
    suggestion.kind = "website";
    suggestion.evidence = "package.json homepage";
    return suggestion;
}

std::optional<ResourceSuggestion> cname_website(const fs::path& folder) {
    auto text = read_small_regular_file(folder / "CNAME", kCnameLimit);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    std::optional<std::string> first;
    // Finds the first line that is neither blank nor a "#" comment. "# site", an empty line and
    // "example.com." select the third, which becomes "example.com" once the trailing dot is
    // removed.
    for (;;) {
        std::size_t end = rest.find('\n');
        std::string line = trim_unicode_whitespace(rest.substr(0, end));
        if (!line.empty() && line.front() != '#') {
            first = std::move(line);
            break;
        }
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    if (!first) return std::nullopt;
    std::string domain = std::move(*first);
    while (!domain.empty() && domain.back() == '.') domain.pop_back();
    // Only a bare host name is accepted: a slash, colon or at sign would bring in a path, port or
    // user.
    if (domain.empty() || domain.find_first_of("/:@") != std::string::npos) return std::nullopt;
    // A single label such as "localhost" is not taken for a public website.
    if (domain.find('.') == std::string::npos) return std::nullopt;
    auto url = parse_url("https://" + domain);
    // The parsed host must equal the text apart from ASCII letter case. A name that parse_url
    // rejects or rewrites is refused, so the suggestion does not show a host other than the one in
    // the file.
    if (!url || !url->host || !ascii_equal_ignoring_case(*url->host, domain)) return std::nullopt;
    std::string host = *url->host;
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string address = "https://" + host;
    ResourceSuggestion suggestion;
    suggestion.key = "detected:cname";
    suggestion.label = "Production website";
    suggestion.provider = hosting_provider_for_url(address);
    suggestion.url = std::move(address);
    suggestion.kind = "website";
    suggestion.environment = "production";
    suggestion.evidence = "CNAME";
    return suggestion;
}

// One hosting service and the files that reveal it, relative to the project folder and in order of
// preference. Reading stops at the first empty entry, so unused slots must come last.
struct DeploymentRow {
    std::string_view key;
    std::string_view label;
    std::string_view provider;
    std::array<std::string_view, 3> files;  // empty entries unused
};

constexpr std::array<DeploymentRow, 8> kDeployments{{
    {"detected:vercel", "Vercel project", "Vercel", {".vercel/project.json", "vercel.json", ""}},
    {"detected:netlify", "Netlify project", "Netlify", {".netlify/state.json", "netlify.toml", ""}},
    {"detected:cloudflare",
     "Cloudflare project",
     "Cloudflare",
     {"wrangler.toml", "wrangler.json", "wrangler.jsonc"}},
    {"detected:fly", "Fly.io application", "Fly.io", {"fly.toml", "", ""}},
    {"detected:render", "Render service", "Render", {"render.yaml", "render.yml", ""}},
    {"detected:railway", "Railway project", "Railway", {"railway.json", "railway.toml", ""}},
    {"detected:firebase", "Firebase project", "Firebase", {"firebase.json", "", ""}},
    {"detected:amplify",
     "AWS Amplify application",
     "AWS Amplify",
     {"amplify.yml", "amplify.yaml", ""}},
}};

void add_deployment_targets(const fs::path& folder, std::vector<ResourceSuggestion>& out) {
    // The project folder itself may be a link; only what lies below it is checked without
    // following links.
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return;
    Fd guard(folder_fd);
    for (const DeploymentRow& row : kDeployments) {
        for (std::string_view file : row.files) {
            if (file.empty()) break;
            // Presence is enough; the contents are not read.
            if (!is_regular_without_links(folder_fd, file)) continue;
            ResourceSuggestion suggestion;
            suggestion.key = std::string(row.key);
            suggestion.label = std::string(row.label);
            suggestion.kind = "hosting";
            suggestion.provider = std::string(row.provider);
            suggestion.evidence = std::string(file);
            out.push_back(std::move(suggestion));
            // One suggestion per service, with the first match as evidence: a folder with both
            // wrangler.toml and wrangler.json reports only wrangler.toml.
            break;
        }
    }
}

// A directory that was found but not yet opened. Waiting entries hold a name and a share of the
// parent's descriptor, so siblings in the queue cost no descriptors of their own.
struct PendingDirectory {
    std::shared_ptr<Fd> parent;  // null for the folder itself
    std::string name;            // relative to parent, or the folder's path
};

}  // namespace

bool is_skipped_walk_directory(std::string_view name) {
    if (name.size() > 13) return false;  // ".pytest_cache" is the longest
    std::string lowered(name);
    // Folds ASCII letters only, then compares the whole name: "Build" is skipped, "build2" is
    // walked.
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::find(kSkippedDirectories.begin(), kSkippedDirectories.end(), lowered) !=
           kSkippedDirectories.end();
}

std::optional<LanguageInfo> language_for_file_name(std::string_view file_name) {
    std::size_t index = language_index(file_name);
    if (index >= kLanguages.size()) return std::nullopt;
    return LanguageInfo{kLanguages[index].name, kLanguages[index].color};
}

// Walks depth first with an explicit stack, so deep trees do not use up the call stack. Entry
// count and elapsed time both bound the work; when either runs out, or something cannot be read,
// the totals gathered so far are returned with `incomplete` set. Directories skipped by name do
// not set it.
SourceWalkTotals walk_project_sources(const fs::path& folder, std::size_t entry_limit) {
    using Clock = std::chrono::steady_clock;
    // A steady clock, so that a change of the system time neither ends the walk early nor prolongs
    // it.
    const auto start = Clock::now();
    const auto budget = std::chrono::milliseconds(kSourceWalkBudgetMilliseconds);

    SourceWalkTotals totals;
    std::array<std::uint64_t, kLanguages.size()> weights{};
    std::size_t entries = 0;
    // Asked before each directory and again for each entry, so one huge directory cannot outrun
    // the time budget. An entry_limit of 0 stops before the folder is opened.
    auto limit_reached = [&] { return entries >= entry_limit || Clock::now() - start >= budget; };

    std::vector<PendingDirectory> stack;
    stack.push_back(PendingDirectory{nullptr, folder.string()});
    bool stopped = false;
    while (!stack.empty() && !stopped) {
        if (limit_reached()) {
            totals.incomplete = true;
            break;
        }
        PendingDirectory next = std::move(stack.back());
        stack.pop_back();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // Children open relative to their parent and refuse links, so a directory swapped for a
        // link after it was listed fails to open and marks the totals incomplete. The starting
        // folder alone may be a link.
        int fd = next.parent ? ::openat(next.parent->get(), next.name.c_str(), flags)
                             : ::open(next.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Dropped at once, so the parent's descriptor closes when its last waiting child has been
        // opened, not at the end of the walk.
        next.parent.reset();
        if (fd < 0) {
            totals.incomplete = true;
            continue;
        }
        // The listing reads through its own duplicate, so children can be opened relative to
        // `self` after the listing is closed.
        int listing_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // Takes ownership before the listing is checked, so that the failure path below closes fd
        // as well.
        auto self = std::make_shared<Fd>(fd);
        DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
        if (listing == nullptr) {
            // When fdopendir fails the duplicate is still ours to close; when it succeeds,
            // closedir closes it.
            if (listing_fd >= 0) ::close(listing_fd);
            totals.incomplete = true;
            continue;
        }
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart, so it is cleared before each call.
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                if (errno != 0) totals.incomplete = true;
                break;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            // Tested after an entry has been read. Within the time budget, a flat folder of three
            // files and entry_limit 3 ends complete, and a fourth entry marks it incomplete.
            if (limit_reached()) {
                totals.incomplete = true;
                // The break leaves only this listing; the flag ends the outer loop too, after
                // closedir has run.
                stopped = true;
                break;
            }
            // Links and skipped directories count as well, since the limit bounds the work done
            // and not the files found.
            ++entries;
            unsigned char type = entry->d_type;
            if (type == DT_LNK) continue;
            if (type == DT_DIR) {
                if (!is_skipped_walk_directory(name)) stack.push_back(PendingDirectory{self, name});
                continue;
            }
            // Linux listings carry the kind but not the size: one lstat-like call per file.
            struct stat info {};
            if (::fstatat(self->get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                totals.incomplete = true;
                continue;
            }
            // Repeats the link and directory tests because d_type can be DT_UNKNOWN on some file
            // systems, and the entry may have changed since it was listed.
            if (S_ISLNK(info.st_mode)) continue;
            if (S_ISDIR(info.st_mode)) {
                if (!is_skipped_walk_directory(name)) stack.push_back(PendingDirectory{self, name});
                continue;
            }
            const auto size = static_cast<std::uint64_t>(info.st_size < 0 ? 0 : info.st_size);
            totals.size_bytes = add_saturating(totals.size_bytes, size);
            ++totals.files;
            std::size_t language = language_index(name);
            if (language < kLanguages.size()) {
                // An empty file weighs 1 here, though it adds nothing to size_bytes. A project
                // holding only an empty main.py is therefore still reported as Python, and weight
                // 0 means the language did not occur.
                weights[language] = add_saturating(weights[language], size == 0 ? 1 : size);
            }
        }
        ::closedir(listing);
    }

    std::size_t best = kLanguages.size();
    for (std::size_t i = 0; i < kLanguages.size(); ++i) {
        if (weights[i] == 0) continue;
        // The heaviest language wins, and on a tie the name that sorts later: with 100 bytes each,
        // Rust beats Python. The result thus does not depend on the order of the listing.
        if (best == kLanguages.size() || weights[i] > weights[best] ||
            (weights[i] == weights[best] && kLanguages[i].name > kLanguages[best].name)) {
            best = i;
        }
    }
    if (best < kLanguages.size()) {
        totals.language = std::string(kLanguages[best].name);
        totals.language_color = std::string(kLanguages[best].color);
    }
    return totals;
}

ProjectFilesSummary inspect_project_files(const fs::path& folder) {
    ProjectFilesSummary summary;
    SourceWalkTotals totals = walk_project_sources(folder);
    summary.language = std::move(totals.language);
    summary.language_color = std::move(totals.language_color);
    summary.source_size_bytes = totals.size_bytes;
    summary.size_incomplete = totals.incomplete;
    summary.has_readme = find_readme_file(folder).has_value();

    std::vector<ResourceSuggestion> found;
    if (auto homepage = package_homepage(folder)) found.push_back(std::move(*homepage));
    if (auto cname = cname_website(folder)) found.push_back(std::move(*cname));
    add_deployment_targets(folder, found);
    for (ResourceSuggestion& suggestion : found) {
        // A repeat needs the same key and the same URL, a missing URL counting as empty. A
        // homepage and a CNAME that name the same site both stay, because their keys differ.
        bool repeated = std::any_of(
            summary.resource_suggestions.begin(), summary.resource_suggestions.end(),
            [&](const ResourceSuggestion& earlier) {
                return earlier.key == suggestion.key && earlier.url.value_or(std::string()) ==
                                                            suggestion.url.value_or(std::string());
            });
        if (!repeated) summary.resource_suggestions.push_back(std::move(suggestion));
    }
    return summary;
}

OrderedJson resource_suggestion_json(const ResourceSuggestion& suggestion) {
    OrderedJson out = OrderedJson::object();
    out["key"] = suggestion.key;
    out["label"] = suggestion.label;
    out["url"] = optional_json(suggestion.url);
    out["kind"] = suggestion.kind;
    out["provider"] = suggestion.provider;
    out["environment"] = optional_json(suggestion.environment);
    out["source"] = suggestion.source;
    out["evidence"] = suggestion.evidence;
    return out;
}

// Gives one answer, nullopt, for a missing file, a link, a special file, one over the limit, a
// read error or invalid UTF-8. Only the last path component is protected against links; parent
// folders resolve as usual.
std::optional<std::string> read_small_regular_file(const fs::path& path, std::size_t limit) {
    // Examined before opening: a FIFO, socket or device is refused without being opened, and a
    // link is never followed.
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(before.st_size) > limit) return std::nullopt;
    // O_NONBLOCK keeps the open from hanging should a FIFO have taken the file's place, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    Fd guard(fd);
    // Whatever was swapped in between the two looks must still be that same regular file.
    struct stat after {};
    // Device and inode together identify a file, so a different regular file put under the same
    // name is refused too.
    if (::fstat(fd, &after) != 0 || !S_ISREG(after.st_mode) || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
        return std::nullopt;
    }
    std::string content;
    // One byte more than allowed, so that a full buffer proves the file too large: with limit
    // 1024, a file of 1024 bytes passes and the 1025th byte makes it fail.
    content.resize(limit + 1);
    std::size_t filled = 0;
    while (filled < content.size()) {
        // A read may deliver less than asked for, so the loop continues until end of file or a
        // full buffer; a signal interrupting it only causes another try.
        ssize_t count = ::read(fd, content.data() + filled, content.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > limit) return std::nullopt;  // grew past the limit since it was examined
    content.resize(filled);
    if (!is_valid_utf8(content)) return std::nullopt;
    return content;
}

// Returns an empty string when the URL has no usable host or belongs to none of the listed
// services.
std::string hosting_provider_for_url(std::string_view url) {
    struct ProviderDomain {
        std::string_view provider;
        std::string_view domain;
    };
    static constexpr std::array<ProviderDomain, 5> kProviders{{
        {"Vercel", "vercel.app"},
        {"Netlify", "netlify.app"},
        {"Cloudflare", "pages.dev"},
        {"GitHub Pages", "github.io"},
        {"Firebase", "web.app"},
    }};
    auto parsed = parse_url(url);
    if (!parsed || !parsed->host || parsed->host->empty()) return {};
    std::string host = *parsed->host;
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const ProviderDomain& row : kProviders) {
        std::string_view h = host;
        if (h == row.domain) return std::string(row.provider);
        // Needs a dot just before the domain: "shop.vercel.app" matches, while "notvercel.app" has
        // a "t" there and does not.
        if (h.size() > row.domain.size() && h.ends_with(row.domain) &&
            h[h.size() - row.domain.size() - 1] == '.') {
            return std::string(row.provider);
        }
    }
    return {};
}

}  // namespace vantorel
