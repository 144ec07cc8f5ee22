/*
 * Converts the project metadata store between JSON and its structs, and holds the text of the
 * built-in store. Reading runs from decode_metadata_store_json through read_metadata_store down to
 * the readers for definitions, projects and resources. Each record reader passes read_fields a
 * field table and a callback that switches on the field's index, so table order, array order and
 * case numbers have to change together. The first error ends the whole read and is passed up.
 * Writing mirrors this with the to_json overloads, which emit keys in table order before the
 * result becomes compact or indented text.
 */
#include "metadata/document.hpp"

#include <array>
#include <limits>

namespace vantorel {

namespace {

// How a field treats absence and null. Defaulted fields may be left out but, unlike nullable
// ones, refuse an explicit null: null means "none" only where the field can hold none.
enum class Presence { required, defaulted, nullable };

// One row of a record's field table. The row's position is the index the callback receives and the
// element's place in the array form.
struct Field {
    std::string_view key;
    Presence presence;
};

using Reader = std::function<Decoded<void>(std::size_t index, const JsonNode& value)>;

// Walks a record in either form and calls `read` with the index of each field present, leaving out
// nullable fields set to null. Whatever is not reported keeps the value the caller's struct
// started with. Values are stored as they are met, so after an error the struct is half filled;
// the readers here return the error and drop the struct.
Decoded<void> read_fields(const JsonNode& node, std::string_view name,
                          std::span<const Field> fields, std::size_t array_min,
                          const Reader& read) {
    const std::size_t count = fields.size();
    if (node.kind == JsonNode::Kind::object) {
        std::vector<bool> seen(count, false);
        for (const JsonNode::Member& member : node.members) {
            std::size_t index = 0;
            while (index < count && fields[index].key != member.key) ++index;
            // An unknown key is passed over before the check for repeats, so it may occur twice.
            if (index == count) continue;
            if (seen[index]) {
                return decode_fail("duplicate field `" + member.key + "`", member.key_offset);
            }
            // Marked before the null test, so a nullable field given as null still counts as
            // present and a second occurrence is refused.
            seen[index] = true;
            // A null in any other field goes on to its reader, where it fails as a wrong type.
            if (fields[index].presence == Presence::nullable && member.value.is_null()) continue;
            if (auto done = read(index, member.value); !done) return done;
        }
        // Missing fields are looked for only after the members were read, so a faulty value is
        // reported ahead of a missing field. With several missing, the first in table order is
        // named.
        for (std::size_t index = 0; index < count; ++index) {
            if (!seen[index] && fields[index].presence == Presence::required) {
                return decode_fail("missing field `" + std::string(fields[index].key) + "`",
                                   node.end_offset);
            }
        }
        return {};
    }
    if (node.kind == JsonNode::Kind::array) {
        const std::size_t length = node.items.size();
        // Fields past `length` are not checked for presence, so array_min must cover every
        // required field. With the project table, 7 fields and a minimum of 4, three elements fail
        // with "invalid length 3, expected struct ProjectMetadata with 7 elements".
        if (length < array_min || length > count) {
            return decode_fail("invalid length " + std::to_string(length) + ", expected struct " +
                                   std::string(name) + " with " + std::to_string(count) +
                                   " elements",
                               node.end_offset);
        }
        for (std::size_t index = 0; index < length; ++index) {
            // Position stands in for the key here, so a nullable field in the middle is left out
            // by writing null in its place.
            if (fields[index].presence == Presence::nullable && node.items[index].is_null()) {
                continue;
            }
            if (auto done = read(index, node.items[index]); !done) return done;
        }
        return {};
    }
    return tl::unexpected(invalid_type(node, "struct " + std::string(name)));
}

// A JSON integer within [0, max]; fractions and exponents are type errors, negative or too large
// numbers invalid values.
Decoded<std::uint64_t> read_unsigned(const JsonNode& node, std::uint64_t max,
                                     std::string_view type_name) {
    if (node.kind == JsonNode::Kind::unsigned_integer) {
        // `max` itself is allowed: with 255 and u8, 255 passes and 256 gives "invalid value:
        // integer `256`, expected u8".
        if (node.unsigned_integer <= max) return node.unsigned_integer;
        return decode_fail("invalid value: integer `" + std::to_string(node.unsigned_integer) +
                               "`, expected " + std::string(type_name),
                           node.end_offset);
    }
    if (node.kind == JsonNode::Kind::integer) {
        // The sign is tested before the cast, because -1 cast to unsigned becomes the largest
        // 64-bit value and would pass a u64 limit. A zero can come this way too: nlohmann reads -0
        // as a signed integer.
        if (node.integer >= 0 && static_cast<std::uint64_t>(node.integer) <= max) {
            return static_cast<std::uint64_t>(node.integer);
        }
        return decode_fail("invalid value: integer `" + std::to_string(node.integer) +
                               "`, expected " + std::string(type_name),
                           node.end_offset);
    }
    // nlohmann turns a whole number too large for 64 bits into a double, so 18446744073709551616
    // ends here as a wrong type even for u64.
    return tl::unexpected(invalid_type(node, type_name));
}

Decoded<std::vector<std::string>> read_strings(const JsonNode& node) {
    return read_list<std::string>(node, read_string);
}

// Leaving out description works only in the object form; read_definition asks for all five
// elements in an array.
constexpr std::array definition_fields{
    Field{"id", Presence::required},         Field{"label", Presence::required},
    Field{"color", Presence::required},      Field{"description", Presence::defaulted},
    Field{"order", Presence::required},
};

Decoded<MetadataDefinition> read_definition(const JsonNode& node) {
    MetadataDefinition out;
    auto done = read_fields(node, "MetadataDefinition", definition_fields, definition_fields.size(),
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                switch (index) {
                                    case 0: return store_decoded(read_string(value), out.id);
                                    case 1: return store_decoded(read_string(value), out.label);
                                    case 2: return store_decoded(read_string(value), out.color);
                                    case 3: return store_decoded(read_string(value), out.description);
                                    // The callback gets indexes 0 to 4 only, so default stands for
                                    // order. A field added to the table without a case of its own
                                    // would be read into order as well.
                                    default: return store_decoded(read_u32(value), out.order);
                                }
                            });
    if (!done) return tl::unexpected(done.error());
    return out;
}

constexpr std::array resource_fields{
    Field{"id", Presence::required},          Field{"label", Presence::required},
    Field{"url", Presence::required},         Field{"kind", Presence::required},
    Field{"provider", Presence::defaulted},   Field{"environment", Presence::nullable},
    Field{"notes", Presence::defaulted},      Field{"pinned", Presence::defaulted},
    Field{"source", Presence::required},      Field{"sourceKey", Presence::nullable},
    Field{"evidence", Presence::nullable},    Field{"createdAt", Presence::required},
    Field{"updatedAt", Presence::required},
};

Decoded<ProjectResource> read_resource(const JsonNode& node) {
    ProjectResource out;
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    auto done = read_fields(
        node, "ProjectResource", resource_fields, resource_fields.size(),
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0: return store_decoded(read_string(value), out.id);
                case 1: return store_decoded(read_string(value), out.label);
                case 2: return store_decoded(read_string(value), out.url);
                case 3: return store_decoded(read_string(value), out.kind);
                case 4: return store_decoded(read_string(value), out.provider);
                case 5: return store_decoded(read_string(value), out.environment);
                case 6: return store_decoded(read_string(value), out.notes);
                case 7: return store_decoded(read_bool(value), out.pinned);
                case 8: return store_decoded(read_string(value), out.source);
                case 9: return store_decoded(read_string(value), out.source_key);
                case 10: return store_decoded(read_string(value), out.evidence);
                case 11: return store_decoded(read_unsigned(value, u64_max, "u64"), out.created_at);
                default: return store_decoded(read_unsigned(value, u64_max, "u64"), out.updated_at);
            }
        });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// No field is required, so {} is a complete project record: nothing is read and the struct is
// returned as it started.
constexpr std::array project_fields{
    Field{"categoryId", Presence::nullable}, Field{"tagIds", Presence::defaulted},
    Field{"roleId", Presence::nullable},     Field{"priority", Presence::nullable},
    Field{"pillarIds", Presence::defaulted}, Field{"notes", Presence::defaulted},
    Field{"resources", Presence::defaulted},
};

Decoded<ProjectMetadata> read_project(const JsonNode& node) {
    ProjectMetadata out;
    // pillarIds, notes and resources may be left off the end of the array form.
    auto done = read_fields(
        node, "ProjectMetadata", project_fields, 4,
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0: return store_decoded(read_string(value), out.category_id);
                case 1: return store_decoded(read_strings(value), out.tag_ids);
                case 2: return store_decoded(read_string(value), out.role_id);
                case 3: {
                    // The limit of 255 is what lets the narrowing cast below keep the value. A
                    // priority of 300 ends as "invalid value: integer `300`, expected u8".
                    auto priority = read_unsigned(value, 255, "u8");
                    if (!priority) return tl::unexpected(priority.error());
                    out.priority = static_cast<std::uint8_t>(*priority);
                    return {};
                }
                case 4: return store_decoded(read_strings(value), out.pillar_ids);
                case 5: return store_decoded(read_string(value), out.notes);
                default:
                    return store_decoded(read_list<ProjectResource>(value, read_resource), out.resources);
            }
        });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// The keys are data here rather than field names, so there is no field table, no unknown key and
// no array form. The std::map sorts the projects by key, and their order in the text is lost.
Decoded<std::map<std::string, ProjectMetadata>> read_projects(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::object) return tl::unexpected(invalid_type(node, "a map"));
    std::map<std::string, ProjectMetadata> out;
    for (const JsonNode::Member& member : node.members) {
        // Each occurrence is decoded, so a faulty record fails the read even if a later one with
        // the same key would replace it.
        auto record = read_project(member.value);
        if (!record) return tl::unexpected(record.error());
        // A key given twice keeps its later record.
        out.insert_or_assign(member.key, std::move(*record));
    }
    return out;
}

// All six have to be present, even when empty: a store without tags needs "tags": [].
constexpr std::array store_fields{
    Field{"schemaVersion", Presence::required}, Field{"categories", Presence::required},
    Field{"tags", Presence::required},          Field{"roles", Presence::required},
    Field{"pillars", Presence::required},       Field{"projects", Presence::required},
};

OrderedJson to_json(const MetadataDefinition& definition) {
    OrderedJson out = OrderedJson::object();
    out["id"] = definition.id;
    out["label"] = definition.label;
    out["color"] = definition.color;
    out["description"] = definition.description;
    out["order"] = definition.order;
    return out;
}

OrderedJson to_json(const ProjectResource& resource) {
    OrderedJson out = OrderedJson::object();
    out["id"] = resource.id;
    out["label"] = resource.label;
    out["url"] = resource.url;
    out["kind"] = resource.kind;
    out["provider"] = resource.provider;
    out["environment"] = optional_json(resource.environment);
    out["notes"] = resource.notes;
    out["pinned"] = resource.pinned;
    out["source"] = resource.source;
    out["sourceKey"] = optional_json(resource.source_key);
    out["evidence"] = optional_json(resource.evidence);
    out["createdAt"] = resource.created_at;
    out["updatedAt"] = resource.updated_at;
    return out;
}

// Empty lists and texts are written out and missing optionals become null, so each key is there
// whatever the input left out.
OrderedJson to_json(const ProjectMetadata& project) {
    OrderedJson out = OrderedJson::object();
    out["categoryId"] = optional_json(project.category_id);
    out["tagIds"] = project.tag_ids;
    out["roleId"] = optional_json(project.role_id);
    out["priority"] = project.priority ? OrderedJson(static_cast<unsigned>(*project.priority))
                                       : OrderedJson(nullptr);
    out["pillarIds"] = project.pillar_ids;
    out["notes"] = project.notes;
    OrderedJson resources = OrderedJson::array();
    for (const ProjectResource& resource : project.resources) resources.push_back(to_json(resource));
    out["resources"] = std::move(resources);
    return out;
}

OrderedJson to_json(const std::vector<MetadataDefinition>& definitions) {
    OrderedJson out = OrderedJson::array();
    for (const MetadataDefinition& definition : definitions) out.push_back(to_json(definition));
    return out;
}

// Kept as text in the form decode_metadata_store_json accepts. The compiler does not look inside
// it, so a slip made while editing shows only when the text is decoded. The entries of each filled
// list number `order` from 0 without gaps: categories run to 9 and roles to 6. The raw string ends
// with a newline after the last brace.
constexpr std::string_view builtin_text = R"({
  "schemaVersion": 2,
  "categories": [
    {"id": "desktop-utilities", "label": "Desktop utilities", "color": "#3987e5", "description": "Strongest commercial maturity.", "order": 0},
    {"id": "finance-markets", "label": "Finance & markets", "color": "#199e70", "description": "Deepest cluster, but heavily fragmented.", "order": 1},
    {"id": "security-research", "label": "Security & research", "color": "#e66767", "description": "Best technical moat per project.", "order": 2},
    {"id": "ai-media", "label": "AI & media", "color": "#9085e9", "description": "Large upside, with prototypes and model dependencies.", "order": 3},
    {"id": "consumer-apps", "label": "Consumer apps", "color": "#d95926", "description": "Many viable products without one shared brand.", "order": 4},
    {"id": "developer-tools", "label": "Developer tools", "color": "#58a6ff", "description": "Focused products serving mostly niche markets.", "order": 5},
    {"id": "games", "label": "Games", "color": "#db61a2", "description": "Technically ambitious and commercially high-risk.", "order": 6},
    {"id": "automation-scraping", "label": "Automation & scraping", "color": "#c98500", "description": "Useful utilities and automation surfaces.", "order": 7},
    {"id": "sites-support", "label": "Sites & support", "color": "#2fb8ac", "description": "Supporting and portfolio-facing surfaces.", "order": 8},
    {"id": "references-artifacts", "label": "References & artifacts", "color": "#8b949e", "description": "Archive, reference, backup, and learning material.", "order": 9}
  ],
  "tags": [],
  "roles": [
    {"id": "flagship", "label": "Flagship", "color": "#f0b429", "description": "Primary products to center and ship.", "order": 0},
    {"id": "moonshot", "label": "Moonshot", "color": "#db61a2", "description": "Technically ambitious, high-upside projects.", "order": 1},
    {"id": "strong-bet", "label": "Strong bet", "color": "#199e70", "description": "High-potential products worth sustained investment.", "order": 2},
    {"id": "strategic-asset", "label": "Strategic asset", "color": "#3987e5", "description": "Platforms, collections, and supporting portfolio assets.", "order": 3},
    {"id": "focused", "label": "Focused", "color": "#9085e9", "description": "Narrowly scoped products, tools, and substantial utilities.", "order": 4},
    {"id": "experiment", "label": "Experiment", "color": "#c98500", "description": "Prototypes and exploratory work.", "order": 5},
    {"id": "artifact-reference", "label": "Artifact / reference", "color": "#8b949e", "description": "Reference, archive, backup, and learning material.", "order": 6}
  ],
  "pillars": [],
  "projects": {}
}
)";

}  // namespace

// Looks at shape and types only. The schema version is stored as whatever 32-bit number was given,
// and a project may name a category, role or tag id that no definition has; nothing compares them
// here.
Decoded<MetadataStore> read_metadata_store(const JsonNode& node) {
    MetadataStore out;
    auto definitions = [](const JsonNode& value) {
        return read_list<MetadataDefinition>(value, read_definition);
    };
    auto done = read_fields(node, "MetadataStore", store_fields, store_fields.size(),
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                switch (index) {
                                    case 0: return store_decoded(read_u32(value), out.schema_version);
                                    case 1: return store_decoded(definitions(value), out.categories);
                                    case 2: return store_decoded(definitions(value), out.tags);
                                    case 3: return store_decoded(definitions(value), out.roles);
                                    case 4: return store_decoded(definitions(value), out.pillars);
                                    default: return store_decoded(read_projects(value), out.projects);
                                }
                            });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// Parses first, so broken JSON is reported before any missing or wrong field. A decoding error
// gets its line and column from the offset it carries: a missing field points at the end of its
// record, a repeated one at the later key.
Result<MetadataStore> decode_metadata_store_json(std::string_view bytes) {
    return decode_text<MetadataStore>(bytes, read_metadata_store);
}

OrderedJson to_json(const MetadataStore& store) {
    OrderedJson out = OrderedJson::object();
    out["schemaVersion"] = store.schema_version;
    out["categories"] = to_json(store.categories);
    out["tags"] = to_json(store.tags);
    out["roles"] = to_json(store.roles);
    out["pillars"] = to_json(store.pillars);
    // The map's keys are unique and already in order: appending them spares the ordered object's
    // linear search for each key, which made a store of thousands of records cost its square.
    OrderedJson projects = OrderedJson::object();
    // A reference to the vector underneath the ordered object, so filling it fills `projects` in
    // place. Nothing on this path checks for repeated keys; it relies on store.projects being a
    // map.
    auto& members = static_cast<std::vector<std::pair<const std::string, OrderedJson>>&>(
        projects.get_ref<OrderedJson::object_t&>());
    // The keys are const and so get copied, not moved, whenever the vector grows; reserving once
    // avoids that.
    members.reserve(store.projects.size());
    for (const auto& [key, project] : store.projects) members.emplace_back(key, to_json(project));
    out["projects"] = std::move(projects);
    return out;
}

Result<std::string> metadata_compact_text(const MetadataStore& store) {
    return to_compact_text(to_json(store));
}

Result<std::string> metadata_indented_text(const MetadataStore& store) {
    return to_document_text(to_json(store));
}

// The view refers to static storage and stays valid for the whole run. The text is handed out
// undecoded.
std::string_view builtin_metadata_store_text() { return builtin_text; }

}  // namespace vantorel
