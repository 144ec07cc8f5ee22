/*
 * Checks a whole metadata store against its schema version, its size limits and its cross
 * references, and stops at the first problem with a sentence for the user. Definitions are checked
 * before projects, because the id sets they give are what the projects' references are looked up
 * in. Nothing in the store is changed: labels, URLs and keys are trimmed only for the checks. Ids
 * and project keys are limited in bytes, the other texts by scalar_count.
 */
#include "metadata/validation.hpp"

#include <array>

#include "base/text.hpp"
#include "workspace/url.hpp"

namespace vantorel {

namespace {

// The unsigned parameter keeps bytes above 127 outside these ranges, so an id with non-ASCII text
// is refused.
bool is_id_character(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool is_valid_id(std::string_view id) {
    if (id.empty() || id.size() > 100) return false;
    for (unsigned char c : id) {
        if (!is_id_character(c)) return false;
    }
    return true;
}

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Takes `#` and six hex digits in either case: `#1a2B3c` passes and `#fff` fails on its size. The
// size is tested first, so the indexing stays in range.
bool is_valid_color(std::string_view color) {
    if (color.size() != 7 || color[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i) {
        if (!is_hex_digit(static_cast<unsigned char>(color[i]))) return false;
    }
    return true;
}

// The match is exact and case-sensitive, so `GitHub` does not match `github`. N is deduced, which
// lets lists of different lengths share this function.
template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
    for (std::string_view item : allowed) {
        if (item == value) return true;
    }
    return false;
}

constexpr std::array<std::string_view, 12> resource_kinds{
    "website", "hosting",  "domain",        "dns",    "analytics", "monitoring",
    "database", "documentation", "design", "store", "admin", "other"};
constexpr std::array<std::string_view, 3> environments{"production", "staging", "development"};
constexpr std::array<std::string_view, 3> sources{"manual", "github", "detected"};

Status validate_resource(const std::string& key, const ProjectResource& resource,
                         std::unordered_set<std::string>& seen_ids) {
    // The insert both tests and records the id. It runs only for a valid id, so `seen_ids` never
    // holds a malformed one.
    if (!is_valid_id(resource.id) || !seen_ids.insert(resource.id).second) {
        return fail("Project " + key + " contains an invalid or duplicate resource id");
    }
    const std::string label = trim_unicode_whitespace(resource.label);
    const std::size_t label_length = scalar_count(label);
    // The length is taken after trimming, so a label of nothing but whitespace has length 0 and is
    // refused.
    if (label_length < 1 || label_length > 80) {
        return fail("Project " + key + " resource labels must contain 1-80 characters");
    }
    const std::string named = "Project " + key + " resource " + label;
    if (!one_of(resource.kind, resource_kinds)) return fail(named + " has an invalid type");
    if (scalar_count(resource.provider) > 80) return fail(named + " provider exceeds 80 characters");
    // An absent environment is fine, but one that is present and empty matches no entry and fails.
    if (resource.environment && !one_of(*resource.environment, environments)) {
        return fail(named + " has an invalid environment");
    }
    if (scalar_count(resource.notes) > 500) return fail(named + " notes exceed 500 characters");
    if (!one_of(resource.source, sources)) return fail(named + " has an invalid source");
    if (resource.source_key && scalar_count(*resource.source_key) > 200) {
        return fail(named + " source key is too long");
    }
    if (resource.evidence && scalar_count(*resource.evidence) > 500) {
        return fail(named + " evidence is too long");
    }
    // The limit applies to the URL as stored, with any surrounding whitespace, while the parser
    // below gets the trimmed text.
    if (scalar_count(resource.url) > 2048) return fail(named + " URL is too long");
    std::optional<Url> url = parse_url(trim_unicode_whitespace(resource.url));
    if (!url) return fail(named + " has an invalid URL");
    // A user name or a password alone is enough to refuse the URL, so no login is stored with the
    // metadata through this field.
    if ((url->scheme != "http" && url->scheme != "https") || !url->host ||
        !url->username.empty() || !url->password.empty()) {
        return fail(named + " must use an HTTP(S) URL without embedded credentials");
    }
    // Equal times pass, as for a resource that was never updated.
    if (resource.updated_at < resource.created_at) return fail(named + " has invalid timestamps");
    return {};
}

}  // namespace

// Returns the set of ids, which the caller uses to resolve the projects' references. `kind_word`
// only goes into the messages.
Result<std::unordered_set<std::string>> validate_metadata_definitions(
    std::string_view kind_word, const std::vector<MetadataDefinition>& definitions,
    std::size_t limit) {
    const std::string kind(kind_word);
    // Tested before the sets are reserved, so the limit also bounds the memory they ask for.
    if (definitions.size() > limit) {
        return fail("Project metadata contains too many " + kind + " definitions");
    }
    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> labels;
    ids.reserve(definitions.size());
    labels.reserve(definitions.size());
    for (const MetadataDefinition& definition : definitions) {
        if (!is_valid_id(definition.id)) return fail("Invalid " + kind + " id " + definition.id);
        if (!ids.insert(definition.id).second) {
            return fail("Duplicate " + kind + " id " + definition.id);
        }
        const std::string label = trim_unicode_whitespace(definition.label);
        const std::size_t length = scalar_count(label);
        if (length < 1 || length > 80) return fail(kind + " labels must contain 1-80 characters");
        // Labels are compared trimmed and in lower case, so ` Web ` and `web` are duplicates. Ids
        // are compared as they are, so `Web` and `web` are two different ids.
        if (!labels.insert(lower_case_full(label)).second) {
            return fail("Duplicate " + kind + " label " + label);
        }
        if (!is_valid_color(definition.color)) {
            return fail(kind + " " + definition.label + " has invalid color " + definition.color +
                        "; expected #RRGGBB");
        }
        if (scalar_count(definition.description) > 500) {
            return fail(kind + " " + definition.label + " description exceeds 500 characters");
        }
    }
    return ids;
}

// `known` has to come from the definitions of the same kind. An empty list passes; the list a, b,
// a fails at its third entry, even though a is known.
Status validate_project_id_list(std::string_view key, std::string_view kind,
                                const std::vector<std::string>& ids,
                                const std::unordered_set<std::string>& known) {
    std::unordered_set<std::string> seen;
    for (const std::string& id : ids) {
        if (!known.contains(id)) {
            return fail("Project " + std::string(key) + " refers to unknown " + std::string(kind) +
                        " " + id);
        }
        if (!seen.insert(id).second) {
            return fail("Project " + std::string(key) + " repeats " + std::string(kind) + " " + id);
        }
    }
    return {};
}

Status validate_metadata_store(const MetadataStore& store) {
    // Older and newer versions are both refused, before any rule of this schema is applied to the
    // data.
    if (store.schema_version != metadata_schema_version) {
        return fail("Unsupported project metadata schema version " +
                    std::to_string(store.schema_version) + "; expected " +
                    std::to_string(metadata_schema_version));
    }
    auto categories = validate_metadata_definitions("category", store.categories, 200);
    if (!categories) return tl::unexpected(categories.error());
    auto tags = validate_metadata_definitions("tag", store.tags, 1000);
    if (!tags) return tl::unexpected(tags.error());
    auto roles = validate_metadata_definitions("role", store.roles, 200);
    if (!roles) return tl::unexpected(roles.error());
    auto pillars = validate_metadata_definitions("pillar", store.pillars, 200);
    if (!pillars) return tl::unexpected(pillars.error());
    if (store.projects.size() > 10000) {
        return fail("Project metadata contains too many project assignments");
    }
    for (const auto& [key, project] : store.projects) {
        // The byte size is taken from the untrimmed key; a key of only whitespace is refused as
        // well.
        if (key.size() > 500 || trim_unicode_whitespace(key).empty()) {
            return fail("Project metadata contains an invalid project key");
        }
        // No category is fine, but one dangling reference fails the whole store. Code that removes
        // a definition must therefore clear its uses in the projects too.
        if (project.category_id && !categories->contains(*project.category_id)) {
            return fail("Project " + key + " refers to unknown category " + *project.category_id);
        }
        if (project.role_id && !roles->contains(*project.role_id)) {
            return fail("Project " + key + " refers to unknown role " + *project.role_id);
        }
        if (auto ok = validate_project_id_list(key, "tag", project.tag_ids, *tags); !ok) return ok;
        if (auto ok = validate_project_id_list(key, "pillar", project.pillar_ids, *pillars); !ok) {
            return ok;
        }
        // Both ends are included, so 1 and 5 pass while 0 and 6 fail; a project without a priority
        // is accepted.
        if (project.priority && (*project.priority < 1 || *project.priority > 5)) {
            return fail("Project " + key + " has priority " + std::to_string(*project.priority) +
                        "; expected 1-5");
        }
        if (scalar_count(project.notes) > 2000) {
            return fail("Project " + key + " notes exceed 2,000 characters");
        }
        if (project.resources.size() > 100) {
            return fail("Project " + key + " contains too many resources");
        }
        // A new set for each project: resource ids must be unique within a project, and two
        // projects may use the same one.
        std::unordered_set<std::string> resource_ids;
        for (const ProjectResource& resource : project.resources) {
            if (auto ok = validate_resource(key, resource, resource_ids); !ok) return ok;
        }
    }
    return {};
}

}  // namespace vantorel
