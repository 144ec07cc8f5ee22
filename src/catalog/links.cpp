/*
 * Decodes the page's link, protection and configuration requests, applies them to a catalog and
 * answers lookups on the result. Each read function fills a mutation field by field through
 * read_record. The two set functions for links and protections check their input, erase the
 * records the new one replaces, append a record stamped with the current time and finish with an
 * activity entry. Erasing comes before appending, so repeating a request does not pile up records.
 * The configuration switch stores only the disabled state, so a folder without an override counts
 * as enabled.
 */
#include "catalog/links.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "catalog/activity.hpp"
#include "workspace/repository_names.hpp"

namespace vantorel {

namespace {

// The position in each table is the index that read_record hands to the reader's callback, so
// reordering a table means reordering its switch as well. The fields flagged true are the ones
// decoded with the optional readers.
constexpr std::array<RecordField, 3> link_record_fields{{{"owner"}, {"local"}, {"repository", true}}};
constexpr std::array<RecordField, 4> protection_record_fields{
    {{"local", true}, {"github", true}, {"isProtected"}, {"reason", true}}};
constexpr std::array<RecordField, 2> config_fields{{{"local"}, {"enabled"}}};

// Works on plain byte ranges and ignores the locale: 'Q' becomes 'q', while the bytes of a UTF-8
// letter such as "É" pass through unchanged.
char folded_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_repository_ascii(const RepoRequest& a, const RepoRequest& b) {
    return ascii_equal_ignore_case(a.owner, b.owner) && ascii_equal_ignore_case(a.name, b.name);
}

// Display text for activity entries, such as "r1:App"; matching goes through same_local_project
// instead.
std::string local_target(const LocalProjectRequest& local) {
    return local.root_id + ":" + local.folder;
}

std::string repository_target(const RepoRequest& github) {
    return github.owner + "/" + github.name;
}

}  // namespace

// The callback writes into `out` as the fields arrive. If one of them fails, the half-filled
// record is dropped and only the error is returned.
Decoded<ProjectLinkMutation> read_project_link_mutation(const JsonNode& node) {
    ProjectLinkMutation out;
    auto done = read_record(node, RecordShape{"ProjectLinkMutation", link_record_fields, 3},
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                switch (index) {
                                    case 0: return store_decoded(read_string(value), out.owner);
                                    case 1:
                                        return store_decoded(read_local_project_request(value), out.local);
                                    default:
                                        return store_decoded(read_optional_string(value), out.repository);
                                }
                            });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// A request naming neither a folder nor a repository can still decode here; set_protection_record
// is what refuses it.
Decoded<ProjectProtectionMutation> read_project_protection_mutation(const JsonNode& node) {
    ProjectProtectionMutation out;
    auto done = read_record(
        node, RecordShape{"ProjectProtectionMutation", protection_record_fields, 4},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0: return store_decoded(read_optional_local_project_request(value), out.local);
                case 1: return store_decoded(read_optional_repo_request(value), out.github);
                case 2: return store_decoded(read_bool(value), out.is_protected);
                default: return store_decoded(read_optional_string(value), out.reason);
            }
        });
    if (!done) return tl::unexpected(done.error());
    return out;
}

Decoded<ProjectConfigPreferenceMutation> read_project_config_preference_mutation(
    const JsonNode& node) {
    ProjectConfigPreferenceMutation out;
    auto done = read_record(node, RecordShape{"ProjectConfigPreferenceMutation", config_fields, 2},
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                if (index == 0) {
                                    return store_decoded(read_local_project_request(value), out.local);
                                }
                                return store_decoded(read_bool(value), out.enabled);
                            });
    if (!done) return tl::unexpected(done.error());
    return out;
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes its length from `a` alone and would
    // read past the end of a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return folded_char(x) == folded_char(y);
           });
}

std::string local_project_key(const LocalProjectRequest& local) {
    // Neither a root id nor a folder holds a NUL (validate_local_reference), so the join is
    // unambiguous.
    std::string key = local.root_id;
    // Without the separator, root "ab" with folder "c" and root "a" with folder "bc" would both
    // give "abc".
    key.push_back('\0');
    key += local.folder;
    return key;
}

bool same_local_project(const LocalProjectRequest& a, const LocalProjectRequest& b) {
    // Folding case here would make the erase_if calls below remove the record of another folder.
    return a.root_id == b.root_id && a.folder == b.folder;
}

Status set_link_record(ProjectCatalog& catalog, std::string_view owner,
                       const LocalProjectRequest& local,
                       const std::optional<std::string>& repository) {
    // Without a repository only the owner is examined.
    if (auto valid =
            validate_repository_coordinates(owner, repository ? *repository : "placeholder");
        !valid) {
        return valid;
    }
    // Must run before the search for a taken repository. Linking r1:App to octo/app a second time
    // would otherwise find the folder's own old record and be refused.
    std::erase_if(catalog.links, [&](const ProjectLinkRecord& link) {
        return same_local_project(link.local, local);
    });
    if (repository) {
        bool taken = std::any_of(
            catalog.links.begin(), catalog.links.end(), [&](const ProjectLinkRecord& link) {
                // Records without a repository are skipped, so many folders can be in the unlinked
                // state under one owner.
                return link.repository && ascii_equal_ignore_case(link.owner, owner) &&
                       ascii_equal_ignore_case(*link.repository, *repository);
            });
        if (taken) {
            return fail(std::string(owner) + "/" + *repository +
                        " is already linked to another local project");
        }
    }
    // A record is stored even without a repository: it holds the user's choice of no link, which
    // differs from having no record. The owner is stored in lower case, while the repository keeps
    // the case it was given.
    catalog.links.push_back(
        ProjectLinkRecord{lower_case_full(owner), local, repository, current_time_millis()});
    if (repository) {
        new_activity_entry(catalog, "link", local_target(local), "success",
                           "Linked to " + std::string(owner) + "/" + *repository);
    } else {
        new_activity_entry(catalog, "unlink", local_target(local), "success",
                           "Automatic matching disabled");
    }
    return {};
}

// Leaves no record for the folder under this owner, unlike set_link_record without a repository,
// which leaves an unlinked one. A link under another owner stays.
void clear_project_link_record(ProjectCatalog& catalog, std::string_view owner,
                               const LocalProjectRequest& local) {
    std::erase_if(catalog.links, [&](const ProjectLinkRecord& link) {
        return ascii_equal_ignore_case(link.owner, owner) && same_local_project(link.local, local);
    });
    new_activity_entry(catalog, "automatic-matching", local_target(local), "success",
                       "Automatic matching restored");
}

Status set_protection_record(ProjectCatalog& catalog,
                             const std::optional<LocalProjectRequest>& local,
                             const std::optional<RepoRequest>& github, bool protect,
                             const std::optional<std::string>& reason) {
    // The checks down to the reason's length come before the first erase, so a refused request
    // leaves the protections as they were.
    if (!local && !github) return fail("Choose a local project or GitHub repository to protect");
    if (github) {
        if (auto valid = validate_repository_coordinates(github->owner, github->name); !valid) {
            return valid;
        }
    }
    std::optional<std::string> trimmed;
    if (reason) {
        // Trimming comes before counting, so spaces around the reason do not use up the limit. The
        // count is of characters, not bytes: 500 times "é" is 1000 bytes and still fits.
        std::string text = trim_unicode_whitespace(*reason);
        if (scalar_count(text) > max_protection_reason_chars) {
            return fail("Project protection reasons cannot exceed 500 characters");
        }
        // A reason made only of whitespace is stored as none.
        if (!text.empty()) trimmed = std::move(text);
    }
    // A record that matches on either side goes as a whole. If one record protects r1:App and
    // octo/app together, a request naming only octo/app removes the folder's side too. When
    // releasing, this erase is the entire change.
    std::erase_if(catalog.protections, [&](const ProjectProtection& protection) {
        return (local && protection.local && same_local_project(*protection.local, *local)) ||
               (github && protection.github && same_repository_ascii(*protection.github, *github));
    });
    if (protect) {
        catalog.protections.push_back(
            ProjectProtection{local, github, std::move(trimmed), current_time_millis()});
    }
    // With both sides given the target reads "r1:App + octo/app"; with one side, just that part.
    std::string target;
    if (local) target = local_target(*local);
    if (github) target += (target.empty() ? "" : " + ") + repository_target(*github);
    if (protect) {
        new_activity_entry(catalog, "protect", target, "success",
                           "Destructive actions are blocked");
    } else {
        new_activity_entry(catalog, "unprotect", target, "success",
                           "Destructive actions are allowed");
    }
    return {};
}

Status set_config_override(ProjectCatalog& catalog, const LocalProjectRequest& local,
                           bool enabled) {
    if (auto valid = validate_local_reference(local); !valid) return valid;
    // Past this line the state really changes: enabling means a disabling override exists,
    // disabling means none does.
    if (project_config_enabled_for(catalog, local) == enabled) return {};
    // Also drops an entry for this folder whose `enabled` is true, which the lookup ignores, so
    // the append below cannot leave two records for one folder.
    std::erase_if(catalog.project_config_overrides, [&](const ProjectConfigOverride& entry) {
        return same_local_project(entry.local, local);
    });
    // Enabled is the default, so the erase above was all that was needed and the size limit does
    // not apply.
    if (enabled) {
        new_activity_entry(catalog, "config-enable", local_target(local), "success",
                           "Enabled .vantorel.yaml defaults for this project");
        return {};
    }
    // Checked before appending: a list one short of the limit takes one more entry, a full one is
    // refused.
    if (catalog.project_config_overrides.size() >= max_catalog_config_overrides) {
        return fail("The project catalog contains too many project configuration overrides");
    }
    catalog.project_config_overrides.push_back(
        ProjectConfigOverride{local, false, current_time_millis()});
    new_activity_entry(catalog, "config-disable", local_target(local), "success",
                       "Disabled .vantorel.yaml defaults for this project");
    return {};
}

// An empty list gives true, since none_of finds no disabling entry.
bool project_config_enabled_for(const ProjectCatalog& catalog, const LocalProjectRequest& local) {
    return std::none_of(catalog.project_config_overrides.begin(),
                        catalog.project_config_overrides.end(),
                        [&](const ProjectConfigOverride& entry) {
                            return !entry.enabled && same_local_project(entry.local, local);
                        });
}

// Returns a copy of the first match, so the result stays valid when the catalog changes
// afterwards. Records that name only a repository are skipped.
std::optional<ProjectProtection> find_local_protection(const ProjectCatalog& catalog,
                                                       const LocalProjectRequest& local) {
    for (const ProjectProtection& protection : catalog.protections) {
        if (protection.local && same_local_project(*protection.local, local)) return protection;
    }
    return std::nullopt;
}

// The record returned may also name a local folder, because one protection can cover both sides.
std::optional<ProjectProtection> find_repository_protection(const ProjectCatalog& catalog,
                                                            std::string_view owner,
                                                            std::string_view name) {
    for (const ProjectProtection& protection : catalog.protections) {
        if (protection.github && ascii_equal_ignore_case(protection.github->owner, owner) &&
            ascii_equal_ignore_case(protection.github->name, name)) {
            return protection;
        }
    }
    return std::nullopt;
}

std::string protection_block_message(std::string_view kind,
                                     const std::optional<std::string>& reason) {
    // An absent reason and a blank one both lead to the general sentence. With the reason "client
    // demo" and the kind "local project" the text is "This local project is protected: client
    // demo".
    std::string trimmed = reason ? trim_unicode_whitespace(*reason) : std::string();
    if (!trimmed.empty()) return "This " + std::string(kind) + " is protected: " + trimmed;
    return "This " + std::string(kind) + " is protected from destructive actions";
}

}  // namespace vantorel
