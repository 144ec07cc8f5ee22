/*
 * Turns the project catalog into JSON and back, and checks the rules its records must keep.
 * Reading goes from text to read_project_catalog, which hands the list elements to one reader per
 * record type and judges shape and types. Limits, duplicates and value ranges belong to
 * validate_project_catalog, which neither decoding nor serializing calls, so a caller has to run
 * it as a step of its own. Writing builds objects whose keys follow the order of the field tables.
 * The two public record checks also serve code that judges a single record before it enters a
 * catalog.
 */
#include "catalog/catalog.hpp"

#include <array>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_set>

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "catalog/links.hpp"
#include "workspace/folders.hpp"
#include "workspace/repository_names.hpp"

namespace vantorel {

namespace {

// Both failure exits of validate_local_reference use this sentence, so it does not tell which part
// of the reference was wrong.
constexpr std::string_view invalid_local_message =
    "The project catalog contains an invalid local project reference";
constexpr std::string_view invalid_session_message =
    "The project catalog contains an invalid coding-agent session";

// ---- reading ---------------------------------------------------------------------------------

Decoded<std::uint64_t> read_timestamp(const JsonNode& node) {
    // The parsed node keeps unsigned and signed integers as separate kinds, so both must be
    // handled; any other kind ends at the type error below.
    if (node.kind == JsonNode::Kind::unsigned_integer) return node.unsigned_integer;
    if (node.kind == JsonNode::Kind::integer) {
        // A signed value of zero or more fits into the unsigned type, so the cast loses nothing.
        if (node.integer >= 0) return static_cast<std::uint64_t>(node.integer);
        return decode_fail(
            "invalid value: integer `" + std::to_string(node.integer) + "`, expected u64",
            node.end_offset);
    }
    return tl::unexpected(invalid_type(node, "u64"));
}

// The order is a contract with read_link: read_record passes the position of a field in this
// table, and the switch there counts from 0 in the same order. The flag `true` marks a field that
// may be missing. Moving an entry without its case would store a value in the wrong member. The
// tables below work the same way.
constexpr std::array<RecordField, 4> link_fields{
    {{"owner"}, {"local"}, {"repository", true}, {"updatedAt"}}};

// Starts from a default record, so a missing repository leaves that member empty. On an error the
// partly filled record is dropped and the error passed on.
Decoded<ProjectLinkRecord> read_link(const JsonNode& node) {
    ProjectLinkRecord out;
    auto done = read_record(node, RecordShape{"ProjectLinkRecord", link_fields, link_fields.size()},
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                switch (index) {
                                    case 0:
                                        return store_decoded(read_string(value), out.owner);
                                    case 1:
                                        return store_decoded(read_local_project_request(value), out.local);
                                    case 2:
                                        return store_decoded(read_string(value), out.repository);
                                    // The default case stands for the last field, here index 3. A
                                    // field added to the table needs a case of its own, or its
                                    // value would land in updated_at.
                                    default:
                                        return store_decoded(read_timestamp(value), out.updated_at);
                                }
                            });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// Both targets are optional at this stage, so an entry that names neither still decodes;
// check_protections refuses it later.
constexpr std::array<RecordField, 4> protection_fields{
    {{"local", true}, {"github", true}, {"reason", true}, {"updatedAt"}}};

Decoded<ProjectProtection> read_protection(const JsonNode& node) {
    ProjectProtection out;
    auto done = read_record(
        node, RecordShape{"ProjectProtection", protection_fields, protection_fields.size()},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0:
                    return store_decoded(read_local_project_request(value), out.local);
                case 1:
                    return store_decoded(read_repo_request(value), out.github);
                case 2:
                    return store_decoded(read_string(value), out.reason);
                default:
                    return store_decoded(read_timestamp(value), out.updated_at);
            }
        });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// None of these fields is marked optional, so even an entry without a message text has to carry
// the key.
constexpr std::array<RecordField, 6> activity_fields{
    {{"id"}, {"timestamp"}, {"action"}, {"target"}, {"outcome"}, {"message"}}};

Decoded<ActivityEntry> read_activity(const JsonNode& node) {
    ActivityEntry out;
    auto done =
        read_record(node, RecordShape{"ActivityEntry", activity_fields, activity_fields.size()},
                    [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                        switch (index) {
                            case 0:
                                return store_decoded(read_string(value), out.id);
                            case 1:
                                return store_decoded(read_timestamp(value), out.timestamp);
                            case 2:
                                return store_decoded(read_string(value), out.action);
                            case 3:
                                return store_decoded(read_string(value), out.target);
                            case 4:
                                return store_decoded(read_string(value), out.outcome);
                            default:
                                return store_decoded(read_string(value), out.message);
                        }
                    });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// The source is read as free text here, and check_discoveries later narrows it to two accepted
// words. The two folder fields may be missing independently of each other.
constexpr std::array<RecordField, 5> discovery_fields{
    {{"local"}, {"discoveredAt"}, {"source"}, {"folderCreatedAt", true}, {"folderIdentity", true}}};

Decoded<ProjectDiscovery> read_discovery(const JsonNode& node) {
    ProjectDiscovery out;
    auto done = read_record(
        node, RecordShape{"ProjectDiscovery", discovery_fields, discovery_fields.size()},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0:
                    return store_decoded(read_local_project_request(value), out.local);
                case 1:
                    return store_decoded(read_timestamp(value), out.discovered_at);
                case 2:
                    return store_decoded(read_string(value), out.source);
                case 3:
                    // Stored into an optional member, so a folder time of 0 remains distinct from
                    // no time at all.
                    return store_decoded(read_timestamp(value), out.folder_created_at);
                default:
                    return store_decoded(read_string(value), out.folder_identity);
            }
        });
    if (!done) return tl::unexpected(done.error());
    return out;
}

constexpr std::array<RecordField, 6> session_fields{
    {{"id"}, {"local"}, {"agent"}, {"name"}, {"createdAt"}, {"lastOpenedAt"}}};

// Id, agent and name are taken as plain text; validate_agent_session decides later which values
// are acceptable.
Decoded<AgentSessionRecord> read_session(const JsonNode& node) {
    AgentSessionRecord out;
    auto done =
        read_record(node, RecordShape{"AgentSessionRecord", session_fields, session_fields.size()},
                    [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                        switch (index) {
                            case 0:
                                return store_decoded(read_string(value), out.id);
                            case 1:
                                return store_decoded(read_local_project_request(value), out.local);
                            case 2:
                                return store_decoded(read_string(value), out.agent);
                            case 3:
                                return store_decoded(read_string(value), out.name);
                            case 4:
                                return store_decoded(read_timestamp(value), out.created_at);
                            default:
                                return store_decoded(read_timestamp(value), out.last_opened_at);
                        }
                    });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// A record with `enabled` true decodes, but check_overrides refuses it, so in a valid catalog an
// override can only switch something off.
constexpr std::array<RecordField, 3> override_fields{{{"local"}, {"enabled"}, {"updatedAt"}}};

Decoded<ProjectConfigOverride> read_override(const JsonNode& node) {
    ProjectConfigOverride out;
    auto done = read_record(
        node, RecordShape{"ProjectConfigOverride", override_fields, override_fields.size()},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0:
                    return store_decoded(read_local_project_request(value), out.local);
                case 1:
                    return store_decoded(read_bool(value), out.enabled);
                default:
                    return store_decoded(read_timestamp(value), out.updated_at);
            }
        });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// The lists may be absent (they stay empty) but not null; read_record skips null optional
// fields, so null lists are refused before it runs.
constexpr std::array<RecordField, 8> catalog_fields{{{"schemaVersion"},
                                                     {"links", true},
                                                     {"protections", true},
                                                     {"activity", true},
                                                     {"discoveries", true},
                                                     {"discoveryTrackingStartedAt", true},
                                                     {"agentSessions", true},
                                                     {"projectConfigOverrides", true}}};

// ---- writing ---------------------------------------------------------------------------------

OrderedJson to_json(const ProjectLinkRecord& link) {
    // The ordered object keeps keys in the order of assignment, so swapping these lines would
    // change the stored text.
    OrderedJson out = OrderedJson::object();
    out["owner"] = link.owner;
    out["local"] = to_json(link.local);
    // The key is written whether or not a repository is set, so links have the same four keys.
    out["repository"] = optional_json(link.repository);
    out["updatedAt"] = link.updated_at;
    return out;
}

// An absent target still gets its key, so the two kinds of protection differ in their values and
// not in their shape.
OrderedJson to_json(const ProjectProtection& protection) {
    OrderedJson out = OrderedJson::object();
    out["local"] = to_json(protection.local);
    out["github"] = to_json(protection.github);
    out["reason"] = optional_json(protection.reason);
    out["updatedAt"] = protection.updated_at;
    return out;
}

OrderedJson to_json(const ActivityEntry& entry) {
    OrderedJson out = OrderedJson::object();
    out["id"] = entry.id;
    out["timestamp"] = entry.timestamp;
    out["action"] = entry.action;
    out["target"] = entry.target;
    out["outcome"] = entry.outcome;
    out["message"] = entry.message;
    return out;
}

// The key names must match discovery_fields letter for letter, or a catalog written here would not
// read back into the same members.
OrderedJson to_json(const ProjectDiscovery& discovery) {
    OrderedJson out = OrderedJson::object();
    out["local"] = to_json(discovery.local);
    out["discoveredAt"] = discovery.discovered_at;
    out["source"] = discovery.source;
    out["folderCreatedAt"] = optional_json(discovery.folder_created_at);
    out["folderIdentity"] = optional_json(discovery.folder_identity);
    return out;
}

OrderedJson to_json(const AgentSessionRecord& session) {
    OrderedJson out = OrderedJson::object();
    out["id"] = session.id;
    out["local"] = to_json(session.local);
    out["agent"] = session.agent;
    out["name"] = session.name;
    out["createdAt"] = session.created_at;
    out["lastOpenedAt"] = session.last_opened_at;
    return out;
}

// Writes `enabled` as it stands, without enforcing the rule that it must be false; that remains
// the work of check_overrides.
OrderedJson to_json(const ProjectConfigOverride& entry) {
    OrderedJson out = OrderedJson::object();
    out["local"] = to_json(entry.local);
    out["enabled"] = entry.enabled;
    out["updatedAt"] = entry.updated_at;
    return out;
}

template <class T>
OrderedJson list_json(const std::vector<T>& items) {
    // Starting from an array matters for an empty vector: it gives [], whereas null would be
    // refused by read_project_catalog. The overload of to_json is picked by the element type.
    OrderedJson out = OrderedJson::array();
    for (const T& item : items) out.push_back(to_json(item));
    return out;
}

// ---- validation ------------------------------------------------------------------------------

bool is_uuid_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An empty text passes, so a caller that needs a certain length must test it as well, as
// check_discoveries does with 64.
bool all_hex(std::string_view text) {
    for (char c : text) {
        if (!is_uuid_hex_digit(c)) return false;
    }
    return true;
}

// Accepts the spellings canonical_uuid reads, braces and the URN prefix included. It only tests;
// the id is not rewritten to the canonical form.
bool is_uuid_text(std::string_view text) { return canonical_uuid(text).has_value(); }

// Walks the scalar values; a truncated sequence at the end is judged by its lead byte, which is
// never a control character.
bool has_control_scalar(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::uint32_t code = byte;
        std::size_t length = 1;
        // The lead byte gives the length: 0xC2 means 2, 0xE2 means 3 and 0xF0 means 4. A byte from
        // 0x80 to 0xBF in this place keeps length 1 and is judged by its own value.
        if (byte >= 0xF0) {
            length = 4;
        } else if (byte >= 0xE0) {
            length = 3;
        } else if (byte >= 0xC0) {
            length = 2;
        }
        if (length > 1 && i + length <= text.size()) {
            // Drops the length marker and appends six bits per following byte. For 0xC2 0x85 the
            // mask is 0x7F >> 2 = 0x1F, which leaves 2; the loop then gives (2 << 6) | 5 = 133, a
            // control character.
            code = byte & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        }
        // Covers the C0 range, DEL at 127 and the C1 range from 128 to 159; a plain space is 32
        // and passes.
        if (code < 32 || (code >= 127 && code <= 159)) return true;
        // After a truncated sequence this may step past the end; the loop condition then stops
        // before the index is used.
        i += length;
    }
    return false;
}

// The NUL keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would share a key.
// Lower-casing makes spellings that differ in case one repository, as they are on GitHub.
std::string repository_key(std::string_view owner, std::string_view name) {
    return lower_case_full(owner) + '\0' + lower_case_full(name);
}

// A list exactly at its limit passes. These tests come before the record checks, so the loops
// there walk lists of bounded length.
Status check_counts(const ProjectCatalog& catalog) {
    if (catalog.links.size() > max_catalog_links) {
        return fail("The project catalog contains too many links");
    }
    if (catalog.protections.size() > max_catalog_protections) {
        return fail("The project catalog contains too many protected projects");
    }
    if (catalog.activity.size() > max_catalog_activity) {
        return fail("The project catalog contains too many activity entries");
    }
    if (catalog.discoveries.size() > max_catalog_discoveries) {
        return fail("The project catalog contains too many discovery records");
    }
    if (catalog.agent_sessions.size() > max_catalog_agent_sessions) {
        return fail("The project catalog contains too many coding-agent sessions");
    }
    if (catalog.project_config_overrides.size() > max_catalog_config_overrides) {
        return fail("The project catalog contains too many project configuration overrides");
    }
    return {};
}

Status check_links(const ProjectCatalog& catalog) {
    // One set for each side of a link: a local project may appear in one link and a repository in
    // one link.
    std::unordered_set<std::string> locals;
    std::unordered_set<std::string> repositories;
    for (const ProjectLinkRecord& link : catalog.links) {
        if (auto local = validate_local_reference(link.local); !local) return local;
        // Without a repository only the owner is meaningful; a fixed valid name stands in.
        auto coordinates =
            validate_repository_coordinates(link.owner, link.repository.value_or("placeholder"));
        if (!coordinates) return coordinates;
        // insert tells in `second` whether the key was new, so the test and the recording are a
        // single step.
        if (!locals.insert(local_project_key(link.local)).second) {
            return fail("The project catalog links one local project more than once");
        }
        // A link without a repository adds nothing to the second set, so several projects may name
        // the same owner this way.
        if (link.repository &&
            !repositories.insert(repository_key(link.owner, *link.repository)).second) {
            return fail("The project catalog links one GitHub repository more than once");
        }
    }
    return {};
}

Status check_protections(const ProjectCatalog& catalog) {
    // These sets are separate from those in check_links, because a project may be both linked and
    // protected.
    std::unordered_set<std::string> locals;
    std::unordered_set<std::string> repositories;
    for (const ProjectProtection& protection : catalog.protections) {
        // Tested first, since an entry with no target would skip both blocks below and pass
        // unnoticed.
        if (!protection.local && !protection.github) {
            return fail("A project protection has no target");
        }
        if (protection.local) {
            if (auto local = validate_local_reference(*protection.local); !local) return local;
            if (!locals.insert(local_project_key(*protection.local)).second) {
                return fail("The project catalog protects one local project more than once");
            }
        }
        // Not an alternative to the local block: one protection may name both targets, and then
        // both must be valid and unused by earlier entries.
        if (protection.github) {
            auto coordinates =
                validate_repository_coordinates(protection.github->owner, protection.github->name);
            if (!coordinates) return coordinates;
            if (!repositories
                     .insert(repository_key(protection.github->owner, protection.github->name))
                     .second) {
                return fail("The project catalog protects one GitHub repository more than once");
            }
        }
        // Counts characters, not bytes: 500 times "é" takes 1000 bytes and still passes.
        if (protection.reason && scalar_count(*protection.reason) > 500) {
            return fail("A project protection reason exceeds 500 characters");
        }
    }
    return {};
}

// Both bounds are inclusive and count bytes, so a single "é" has length 2.
bool bytes_within(const std::string& text, std::size_t low, std::size_t high) {
    return text.size() >= low && text.size() <= high;
}

Status check_activity(const ProjectCatalog& catalog) {
    for (const ActivityEntry& entry : catalog.activity) {
        // The four short fields are measured in bytes and must not be empty. The message is
        // measured in characters and may be empty.
        if (!bytes_within(entry.id, 1, 100) || !bytes_within(entry.action, 1, 80) ||
            !bytes_within(entry.target, 1, 500) || !bytes_within(entry.outcome, 1, 40) ||
            scalar_count(entry.message) > 1000) {
            return fail("The project catalog contains an invalid activity entry");
        }
    }
    return {};
}

Status check_discoveries(const ProjectCatalog& catalog) {
    std::unordered_set<std::string> locals;
    for (const ProjectDiscovery& discovery : catalog.discoveries) {
        if (auto local = validate_local_reference(discovery.local); !local) return local;
        if (!locals.insert(local_project_key(discovery.local)).second) {
            return fail("The project catalog tracks one local project more than once");
        }
        // An absent optional value passes its test. A present time may equal the bound, and a
        // present identity needs exactly 64 hex digits of either case.
        bool valid = discovery.discovered_at <= catalog_timestamp_bound &&
                     (!discovery.folder_created_at ||
                      *discovery.folder_created_at <= catalog_timestamp_bound) &&
                     (!discovery.folder_identity || (discovery.folder_identity->size() == 64 &&
                                                     all_hex(*discovery.folder_identity))) &&
                     (discovery.source == "first-seen" || discovery.source == "folder-created");
        if (!valid) return fail("The project catalog contains an invalid discovery record");
    }
    return {};
}

Status check_sessions(const ProjectCatalog& catalog) {
    std::unordered_set<std::string> ids;
    // Keyed by the exact texts that same_key compares in the session registry, so this count and
    // the eviction there agree on which sessions belong together.
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> per_project;
    for (const AgentSessionRecord& session : catalog.agent_sessions) {
        if (auto local = validate_local_reference(session.local); !local) return local;
        auto record = validate_agent_session(session.id, session.agent, session.name,
                                             session.created_at, session.last_opened_at);
        if (!record) return record;
        // Ids are unique across the whole catalog, not just within one project, because
        // remove_unused_agent_session finds its record by id alone.
        if (!ids.insert(session.id).second) {
            return fail("The project catalog contains a duplicate coding-agent session");
        }
        std::size_t& count =
            per_project[{session.local.root_id, session.local.folder, session.agent}];
        // A new key starts at 0, so its first session makes the count 1. With a limit of 20, the
        // twentieth session passes and the next one fails.
        if (++count > max_agent_sessions_per_project) {
            return fail(
                "The project catalog contains too many coding-agent sessions for one project");
        }
    }
    return {};
}

Status check_overrides(const ProjectCatalog& catalog) {
    std::unordered_set<std::string> locals;
    for (const ProjectConfigOverride& entry : catalog.project_config_overrides) {
        if (auto local = validate_local_reference(entry.local); !local) return local;
        // The tests run from left to right and stop at the first hit, so a key enters the set only
        // after the other two tests have passed. The three causes share one message.
        if (entry.enabled || entry.updated_at > catalog_timestamp_bound ||
            !locals.insert(local_project_key(entry.local)).second) {
            return fail("The project catalog contains an invalid project configuration override");
        }
    }
    return {};
}

}  // namespace

// Clamps at both ends: a time before the epoch gives 0, and one too large for the result gives the
// largest value instead of wrapping round.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto since = time.time_since_epoch();
    if (since.count() < 0) return 0;
    auto whole = duration_cast<seconds>(since);
    // Seconds and remainder are split so that the range can be tested before multiplying. For
    // 12.3456 s, `whole` is 12 and `fraction` 345, as the cast cuts off the rest, and the result
    // is 12 * 1000 + 345 = 12345.
    auto fraction = duration_cast<milliseconds>(since - whole);
    auto secs = static_cast<std::uint64_t>(whole.count());
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // This is secs * 1000 + fraction > max rearranged, because the left side written that way
    // could itself overflow.
    if (secs > (max - static_cast<std::uint64_t>(fraction.count())) / 1000) return max;
    return secs * 1000 + static_cast<std::uint64_t>(fraction.count());
}

// Reads the wall clock, which can be set back, so a later call may return a smaller number than an
// earlier one.
std::uint64_t current_time_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

Status validate_local_reference(const LocalProjectRequest& local) {
    // A NUL would cut the name short wherever it reaches the operating system.
    if (local.root_id.find('\0') != std::string::npos) {
        return fail(std::string(invalid_local_message));
    }
    // Trimming serves the judgement alone: a root id of spaces counts as empty, and the 100-byte
    // limit applies to the trimmed text, while the record keeps what it was given. The folder
    // limit of 255 counts characters instead.
    std::string root = trim_unicode_whitespace(local.root_id);
    // The folder is judged as the name it is on disk, untrimmed: " " and ".. " are folders a scan
    // lists like any other.
    if (root.empty() || root.size() > 100 || !is_ordinary_folder_name(local.folder) ||
        scalar_count(local.folder) > 255) {
        return fail(std::string(invalid_local_message));
    }
    return {};
}

// Used for a new session before it is stored and for those in a catalog under validation. A rule
// tightened here therefore also refuses catalogs that were valid before.
Status validate_agent_session(std::string_view id, std::string_view agent, std::string_view name,
                              std::uint64_t created_at, std::uint64_t last_opened_at) {
    std::string trimmed = trim_unicode_whitespace(name);
    // Comparing `trimmed` with `name` refuses outer white space: " plan" trims to "plan" and
    // differs. created_at needs no bound of its own, since it may not exceed last_opened_at, which
    // has one.
    bool valid = is_uuid_text(id) && (agent == "claude" || agent == "copilot") &&
                 !trimmed.empty() && trimmed == name && scalar_count(name) <= 120 &&
                 !has_control_scalar(name) && created_at <= last_opened_at &&
                 last_opened_at <= catalog_timestamp_bound;
    if (!valid) return fail(std::string(invalid_session_message));
    return {};
}

Status validate_project_catalog(const ProjectCatalog& catalog) {
    // Comes first, so that a catalog of another schema gets the message about its version rather
    // than one about its records.
    if (catalog.schema_version != project_catalog_schema_version) {
        return fail("Unsupported project catalog schema version " +
                    std::to_string(catalog.schema_version) + "; expected " +
                    std::to_string(project_catalog_schema_version));
    }
    if (auto counts = check_counts(catalog); !counts) return counts;
    // The start time is optional, and a catalog without one passes.
    if (catalog.discovery_tracking_started_at &&
        *catalog.discovery_tracking_started_at > catalog_timestamp_bound) {
        return fail("The project catalog contains an invalid discovery timestamp");
    }
    // The functions share one signature, so the loop can hold them as pointers and a new check
    // joins by its name. They do not depend on one another; their order decides which message is
    // returned when several rules are broken.
    for (auto check : {check_links, check_protections, check_activity, check_discoveries,
                       check_sessions, check_overrides}) {
        if (auto checked = check(catalog); !checked) return checked;
    }
    return {};
}

Decoded<ProjectCatalog> read_project_catalog(const JsonNode& node) {
    // Must stay equal to the position of discoveryTrackingStartedAt in catalog_fields. That field
    // is a single value, not a list, and null is allowed for it.
    constexpr std::size_t started_at_index = 5;
    auto null_list = [](std::size_t index, const JsonNode& value) {
        // Index 0 is the schema version, which is not a list, so a null there is left for
        // read_record to handle.
        return index > 0 && index != started_at_index && value.is_null();
    };
    if (node.kind == JsonNode::Kind::object) {
        for (const JsonNode::Member& member : node.members) {
            // A key that matches no table entry is passed over here and left to read_record.
            for (std::size_t index = 0; index < catalog_fields.size(); ++index) {
                if (catalog_fields[index].key == member.key && null_list(index, member.value)) {
                    return tl::unexpected(invalid_type(member.value, "a sequence"));
                }
            }
        }
    } else if (node.kind == JsonNode::Kind::array && node.items.size() <= catalog_fields.size()) {
        // In the array form the position takes the place of the key, so a null at index 2 means
        // the protections. An array longer than the table skips this test and goes to read_record
        // as it is.
        for (std::size_t index = 0; index < node.items.size(); ++index) {
            if (null_list(index, node.items[index])) {
                return tl::unexpected(invalid_type(node.items[index], "a sequence"));
            }
        }
    }
    // Fields that the text leaves out keep the defaults of this object.
    ProjectCatalog out;
    auto done = read_record(
        node, RecordShape{"ProjectCatalog", catalog_fields, 1},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0:
                    return store_decoded(read_u32(value), out.schema_version);
                case 1:
                    // The reader passed along decodes one element, and the case stores the
                    // finished vector. An error inside an element reaches the caller through
                    // `done`, and the whole catalog is then refused.
                    return store_decoded(read_list<ProjectLinkRecord>(value, read_link), out.links);
                case 2:
                    return store_decoded(read_list<ProjectProtection>(value, read_protection),
                                         out.protections);
                case 3:
                    return store_decoded(read_list<ActivityEntry>(value, read_activity), out.activity);
                case 4:
                    return store_decoded(read_list<ProjectDiscovery>(value, read_discovery),
                                         out.discoveries);
                case 5:
                    return store_decoded(read_timestamp(value), out.discovery_tracking_started_at);
                case 6:
                    return store_decoded(read_list<AgentSessionRecord>(value, read_session),
                                         out.agent_sessions);
                default:
                    return store_decoded(read_list<ProjectConfigOverride>(value, read_override),
                                         out.project_config_overrides);
            }
        });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// Joins two error types: the readers return Decoded, while callers outside the JSON layer get the
// usual Result.
Result<ProjectCatalog> decode_project_catalog_json(std::string_view text) {
    return decode_text<ProjectCatalog>(text, read_project_catalog);
}

// Empty lists and an absent start time keep their keys, so the text has the same eight keys
// whatever the catalog holds.
OrderedJson to_json(const ProjectCatalog& catalog) {
    OrderedJson out = OrderedJson::object();
    out["schemaVersion"] = catalog.schema_version;
    out["links"] = list_json(catalog.links);
    out["protections"] = list_json(catalog.protections);
    out["activity"] = list_json(catalog.activity);
    out["discoveries"] = list_json(catalog.discoveries);
    out["discoveryTrackingStartedAt"] = optional_json(catalog.discovery_tracking_started_at);
    out["agentSessions"] = list_json(catalog.agent_sessions);
    out["projectConfigOverrides"] = list_json(catalog.project_config_overrides);
    return out;
}

// Key order comes from to_json and element order from the vectors, so a list must already be in
// its intended order when it arrives here.
Result<std::string> serialize_project_catalog(const ProjectCatalog& catalog) {
    return to_compact_text(to_json(catalog));
}

}  // namespace vantorel
