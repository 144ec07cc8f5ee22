/*
 * Decodes workspace settings from JSON, encodes them again and decides whether a set of roots is
 * acceptable. Decoding looks only at the shape and types of the values; the rules on ids, labels,
 * paths and the default root sit in validate_workspace_settings, so decoded settings must pass
 * through it before those rules can be relied on. It works on its own copy and returns that copy
 * normalised, with labels trimmed and paths canonical where they resolve.
 */
#include "workspace/settings.hpp"

#include <array>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace vantorel {

namespace {

// A name's position here is the index the switch in read_workspace_settings receives, so the list
// and the cases must change together.
constexpr std::array<RecordField, 4> workspace_settings_fields{
    {{"schemaVersion"}, {"defaultRootId", true}, {"roots"}, {"warning", true}}};
// The positions matter: read_workspace_root stores index 0 as the id, 1 as the label and anything
// else as the path.
constexpr std::array<RecordField, 3> root_fields{{{"id"}, {"label"}, {"path"}}};

Decoded<WorkspaceRoot> read_workspace_root(const JsonNode& node) {
    WorkspaceRoot root;
    auto done = read_record(node, RecordShape{"WorkspaceRoot", root_fields, 3},
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                auto text = read_string(value);
                                if (!text) return tl::unexpected(text.error());
                                (index == 0 ? root.id : index == 1 ? root.label : root.path) =
                                    std::move(*text);
                                return {};
                            });
    if (!done) return tl::unexpected(done.error());
    return root;
}

// Accepts 1 to 100 bytes of ASCII letters, digits, "-" and "_", whatever the locale: "main-1"
// passes, "my root" fails at the space.
bool valid_root_id(const std::string& id) {
    if (id.empty() || id.size() > 100) return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// The version is stored without being judged, so settings of an unsupported version still decode
// and are refused only by validation.
Decoded<WorkspaceSettings> read_workspace_settings(const JsonNode& node) {
    WorkspaceSettings settings;
    auto done = read_record(
        node, RecordShape{"WorkspaceSettings", workspace_settings_fields, 3},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0: {
                    auto version = read_u32(value);
                    if (!version) return tl::unexpected(version.error());
                    settings.schema_version = *version;
                    return {};
                }
                case 1: {
                    auto id = read_string(value);
                    if (!id) return tl::unexpected(id.error());
                    settings.default_root_id = std::move(*id);
                    return {};
                }
                case 2: {
                    auto roots = read_list<WorkspaceRoot>(value, read_workspace_root);
                    if (!roots) return tl::unexpected(roots.error());
                    settings.roots = std::move(*roots);
                    return {};
                }
                // Index 3, the warning.
                default: {
                    auto warning = read_string(value);
                    if (!warning) return tl::unexpected(warning.error());
                    settings.warning = std::move(*warning);
                    return {};
                }
            }
        });
    if (!done) return tl::unexpected(done.error());
    return settings;
}

OrderedJson to_json(const WorkspaceSettings& settings) {
    OrderedJson out = OrderedJson::object();
    out["schemaVersion"] = settings.schema_version;
    out["defaultRootId"] = optional_json(settings.default_root_id);
    OrderedJson roots = OrderedJson::array();
    for (const WorkspaceRoot& root : settings.roots) {
        OrderedJson item = OrderedJson::object();
        item["id"] = root.id;
        item["label"] = root.label;
        item["path"] = root.path;
        roots.push_back(std::move(item));
    }
    out["roots"] = std::move(roots);
    out["warning"] = optional_json(settings.warning);
    return out;
}

// Does not validate; the settings are written as they stand.
Result<std::string> serialize_workspace_settings(const WorkspaceSettings& settings) {
    return to_compact_text(to_json(settings));
}

// Stops at the first failure, going from version and count to the single roots, then to pairs of
// roots and the default. When current is null, a path that does not resolve is kept as written;
// when it is given, only a root unchanged from it gets that leniency.
Result<WorkspaceSettings> validate_workspace_settings(WorkspaceSettings settings,
                                                      const WorkspaceSettings* current) {
    // Cleared before the first return, so a warning that came in with the settings never comes
    // back out.
    settings.warning.reset();
    if (settings.schema_version != workspace_settings_schema_version) {
        return fail("Unsupported workspace settings schema version " +
                    std::to_string(settings.schema_version) + "; expected " +
                    std::to_string(workspace_settings_schema_version));
    }
    // The limit also keeps the pairwise comparisons below small, as they grow with the square of
    // the count.
    if (settings.roots.size() > max_workspace_roots) {
        return fail("Configure no more than " + std::to_string(max_workspace_roots) +
                    " workspace roots");
    }
    // Having no roots is valid, but a default id would then point at nothing. Returning here also
    // avoids the later demand for a default.
    if (settings.roots.empty()) {
        if (settings.default_root_id) {
            return fail("The checkout destination must be empty when no workspace folders are "
                        "configured");
        }
        return settings;
    }

    for (WorkspaceRoot& root : settings.roots) {
        if (!valid_root_id(root.id)) return fail("Invalid workspace root id " + root.id);
        // Trimming comes before the count, so a label of blanks has length 0 and is refused. The
        // count is in scalar values, not bytes: 80 times U+00E9 takes 160 bytes in UTF-8 and still
        // passes.
        root.label = trim_unicode_whitespace(root.label);
        std::size_t label_length = scalar_count(root.label);
        if (label_length < 1 || label_length > 80) {
            return fail("Workspace root labels must contain 1-80 characters");
        }
        // The path is kept byte for byte: on Linux "/w/wsp " and "/w/wsp" are two folders.
        const std::string path = root.path;
        if (path.empty() || path.front() != '/') {
            return fail("Workspace root " + root.label + " must use an absolute path");
        }
        // Must run before canonical_path, which would resolve such parts away. Whole components
        // are compared, so "/w/../x" is refused while "/w/a..b" passes.
        for (std::string_view part : platform::path_components(path)) {
            if (part == "..") {
                return fail("Workspace root " + root.label +
                            " must not contain . or .. path components");
            }
        }
        // Both id and path must match: a root with a new label still counts as unchanged, the same
        // path under a new id does not.
        bool unchanged = false;
        if (current != nullptr) {
            for (const WorkspaceRoot& existing : current->roots) {
                if (existing.id == root.id && existing.path == path) {
                    unchanged = true;
                    break;
                }
            }
        }
        // Stands before canonical_path because system calls end a path at its first NUL, so a
        // lookup would find a different, shorter path.
        if (path.find('\0') != std::string::npos) {
            // Such a path cannot be opened as written. A new or changed one is refused; one
            // that a stored file already holds stays as written, like a folder that is away, so
            // that loading keeps the file and resolving the root refuses it.
            if (current != nullptr && !unchanged) {
                return fail("Workspace root " + root.label + " must not contain a NUL character");
            }
            root.path = path;
            continue;
        }
        auto canonical = platform::canonical_path(path);
        if (canonical) {
            if (!canonical->is_directory) {
                return fail("Workspace root " + root.label + " is not a directory");
            }
            std::string resolved = canonical->path.string();
            // An unchanged root must still resolve to itself. If "/data/work" has become a link to
            // "/mnt/work", the call fails instead of silently moving the root; a new root may be
            // given through a link.
            if (unchanged && !platform::paths_equal(resolved, path)) {
                return fail("Workspace root " + root.label +
                            " changed location; reselect it before saving");
            }
            // Storing the resolved path lets the duplicate and overlap tests below see that two
            // links lead to one folder.
            root.path = resolved;
        } else if (current != nullptr && !unchanged) {
            return fail("Could not resolve workspace root " + root.label + " at " + path + ": " +
                        canonical.error().message);
        } else {
            // Reached when current is null or the root is unchanged, so a folder that is away for
            // now, on an unmounted disk say, does not make the settings invalid.
            root.path = path;
        }
    }

    // A second pass, because it needs the final paths. seen_paths holds views into settings.roots,
    // so the roots must not be altered while it is in use.
    std::vector<std::string> seen_ids;
    std::vector<std::string_view> seen_paths;
    for (const WorkspaceRoot& root : settings.roots) {
        // Ids that differ only in letter case count as duplicates: "Main" and "main" cannot both
        // be configured.
        std::string id = lower_case_full(root.id);
        for (const std::string& earlier : seen_ids) {
            if (earlier == id) return fail("Duplicate workspace root id " + root.id);
        }
        seen_ids.push_back(std::move(id));
        // Compared as Linux paths: "/work/App" and "/work/app" are two folders.
        for (std::string_view earlier : seen_paths) {
            if (platform::paths_equal(earlier, root.path)) {
                return fail("Duplicate workspace root path " + root.path);
            }
        }
        seen_paths.push_back(root.path);
    }

    for (std::size_t first = 0; first < settings.roots.size(); ++first) {
        for (std::size_t second = first + 1; second < settings.roots.size(); ++second) {
            const std::string& a = settings.roots[first].path;
            const std::string& b = settings.roots[second].path;
            // Asked both ways because either root may be the outer one: "/w" and "/w/app" are
            // refused in whichever order they are listed.
            if (platform::path_within(a, b) || platform::path_within(b, a)) {
                return fail("Workspace roots cannot overlap: " + a + " and " + b);
            }
        }
    }

    if (!settings.default_root_id) {
        return fail("Choose a checkout destination for the configured workspace folders");
    }
    bool found = false;
    // Compared exactly, unlike the duplicate test: a default of "main" does not find the root
    // "Main".
    for (const WorkspaceRoot& root : settings.roots) found = found || root.id == *settings.default_root_id;
    if (!found) return fail("The default workspace root is missing");
    return settings;
}

}  // namespace vantorel
