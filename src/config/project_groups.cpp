/*
 * Turns a request to place several project folders in one group into new text for each folder's
 * .vantorel.yaml, and writes that text. The read functions decode the request from JSON, resolving
 * maps each root ID and folder name to a path, and planning checks the selection against the disk
 * and generates the contents. Preview hands those contents back, while commit plans afresh, writes
 * member by member and keeps a record of each replacement. The records drive both the last check
 * before backups are deleted and the rollback. Their member_index points into the plan, so the
 * plan must keep its order during a commit.
 */
#include "config/project_groups.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "config/config_text.hpp"
#include "config/yaml_subset.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "workspace/folders.hpp"
#include "workspace/siphash.hpp"

namespace vantorel {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

constexpr std::string_view groups_config_name = ".vantorel.yaml";
constexpr std::string_view once_only_message = "Each local project can appear only once in a group update";

// A field's position is the index that read_project_config_group switches on: 3 is component, 4 is
// order, and the rest are plain strings. Reordering this table without changing that callback
// would store values in the wrong members.
constexpr std::array<RecordField, 5> group_record_fields{
    {{"id"}, {"label"}, {"role"}, {"component", true}, {"order"}}};
// The same index contract holds with read_group_mutation: 0 is local, 1 and 2 are the expected
// values, and its default case takes whatever is left as the group. A field appended here needs
// its own case there.
constexpr std::array<RecordField, 4> mutation_fields{
    {{"local"}, {"expectedFingerprint", true}, {"expectedProjectIdentity", true}, {"group"}}};
constexpr std::array<RecordField, 1> batch_fields{{{"projects"}}};

// Narrows the result of read_u32 and words range errors for u16 instead of the wider type. 65535
// is accepted, 65536 passes read_u32 but fails the check below, and 5000000000 does not fit 32
// bits and is already refused by read_u32.
Decoded<std::uint16_t> read_u16(const JsonNode& node) {
    auto value = read_u32(node);
    if (!value) {
        // An integer that read_u32 refused is out of range, so it gets a value error quoting the
        // number; the digits must come from the field that matches node.kind. Other kinds of node
        // get a type error instead.
        if (node.kind == JsonNode::Kind::unsigned_integer || node.kind == JsonNode::Kind::integer) {
            const std::string written = node.kind == JsonNode::Kind::integer ? std::to_string(node.integer)
                                                                           : std::to_string(node.unsigned_integer);
            return decode_fail("invalid value: integer `" + written + "`, expected u16", node.end_offset);
        }
        return tl::unexpected(invalid_type(node, "u16"));
    }
    if (*value > 0xFFFF) {
        return decode_fail("invalid value: integer `" + std::to_string(*value) + "`, expected u16",
                           node.end_offset);
    }
    return static_cast<std::uint16_t>(*value);
}

// The callback fills a local mutation field by field, and the result of read_record is tested
// before the mutation is returned, so a half-filled one never leaves this function.
Decoded<ProjectGroupConfigMutation> read_group_mutation(const JsonNode& node) {
    ProjectGroupConfigMutation mutation;
    auto done = read_record(node, RecordShape{"ProjectGroupConfigMutation", mutation_fields, 4},
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                switch (index) {
                                case 0: {
                                    auto local = read_local_project_request(value);
                                    if (!local) return tl::unexpected(local.error());
                                    mutation.local = std::move(*local);
                                    return {};
                                }
                                case 1:
                                case 2: {
                                    // Both expected values decode alike, so one case serves them
                                    // and the index picks the target. Whether they are set matters
                                    // later: planning takes a missing fingerprint to mean that no
                                    // file was seen, and a commit refuses a missing identity.
                                    auto text = read_optional_string(value);
                                    if (!text) return tl::unexpected(text.error());
                                    (index == 1 ? mutation.expected_fingerprint
                                                : mutation.expected_project_identity) = std::move(*text);
                                    return {};
                                }
                                default: {
                                    auto group = read_project_config_group(value);
                                    if (!group) return tl::unexpected(group.error());
                                    mutation.group = std::move(*group);
                                    return {};
                                }
                                }
                            });
    if (!done) return tl::unexpected(done.error());
    return mutation;
}

bool same_group_path(const fs::path& a, const fs::path& b) { return platform::paths_equal(a.native(), b.native()); }

// The validated group of a workspace project's file, or none whenever the file does not make
// the folder a member (missing, unreadable, invalid in any way).
std::optional<ProjectConfigGroup> member_group_of(const fs::path& folder) {
    auto bytes = open_bounded_project_file(folder, groups_config_name, project_config_size_limit);
    // There are two layers to test: the outer one is a read that failed, the inner one a read that
    // gave no contents.
    if (!bytes || !*bytes) return std::nullopt;
    const std::string& text = **bytes;
    // A true result from check_yaml_subset refuses the text, the reverse of the Result tests
    // around it.
    if (!is_valid_utf8(text) || check_yaml_subset(text)) return std::nullopt;
    auto raw = read_raw_project_config(text);
    if (!raw || raw->schema_version < 1 || raw->schema_version > 3) return std::nullopt;
    // Schema version 1 with a group block disqualifies the whole file, so only versions 2 and 3
    // can yield a group.
    if (raw->schema_version == 1 && raw->group) return std::nullopt;
    // Defaults and commands do not appear in the result, but an error in either one means the
    // folder is no member. Missing commands are validated as an empty list.
    if (!validate_project_defaults(raw->defaults)) return std::nullopt;
    if (!validate_project_commands(raw->commands.value_or(std::vector<RawProjectCommand>()))) return std::nullopt;
    if (!raw->group) return std::nullopt;
    auto group = validate_project_group(*raw->group);
    if (!group) return std::nullopt;
    return std::move(*group);
}

std::string member_name(const fs::path& path) {
    // A path without a last name, such as one ending in a slash, is shown whole. File names on
    // Linux may hold arbitrary bytes, so they are made valid UTF-8 before they enter a message.
    return path.has_filename() ? replace_invalid_utf8(path.filename().native()) : replace_invalid_utf8(path.native());
}

// Every project folder of the roots that carries one of `ids`, in listing order, each folder once.
Result<std::vector<std::pair<std::string, fs::path>>> scan_group_members(const std::vector<fs::path>& roots,
                                                                         const std::set<std::string>& ids) {
    std::vector<std::pair<std::string, fs::path>> found;
    // Keys of the folders already visited, shared by all roots, so a folder reached through two of
    // them is reported once. The key is inserted before the file is read, which means non-members
    // are not parsed twice either.
    std::unordered_set<std::string> seen;
    for (const fs::path& root : roots) {
        // The pointer closes the directory on each return path, and dir_fd below belongs to it and
        // must not be closed separately. A root that cannot be opened fails the whole scan,
        // because members under it would otherwise go unnoticed.
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(root.c_str()), ::closedir);
        if (!listing) return fail("Could not inspect workspace " + root.string() + ": " + os_error_text(errno));
        const int dir_fd = ::dirfd(listing.get());
        for (;;) {
            // readdir returns null both at the end of the directory and on an error, and leaves
            // errno alone at the end. Clearing errno before each call is what lets the two be told
            // apart.
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                if (errno != 0) {
                    return fail("Could not inspect a project in " + root.string() + ": " + os_error_text(errno));
                }
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat info {};
            // Links are not followed, so a symbolic link to a directory is seen as a link and
            // dropped by the S_ISDIR test.
            if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed while listed
                return fail("Could not inspect a project in " + root.string() + ": " + os_error_text(errno));
            }
            if (!S_ISDIR(info.st_mode)) continue;
            // A hidden folder counts as a project only when it has a .git entry of whatever type:
            // ".tools" with ".tools/.git" is read on, ".cache" without one is skipped.
            if (name.front() == '.') {
                struct stat git {};
                if (::fstatat(dir_fd, (name + "/.git").c_str(), &git, AT_SYMLINK_NOFOLLOW) != 0) continue;
            }
            fs::path folder = root / name;
            if (!seen.insert(platform::path_key(folder.native())).second) continue;
            auto group = member_group_of(folder);
            if (group && ids.contains(group->id)) found.emplace_back(group->id, std::move(folder));
        }
    }
    return found;
}

}  // namespace

// Checks types and the 16-bit range of order (70000 is refused), not the meaning of the values.
// The rules for ID, label, role and component are applied by validate_project_group when the
// update is planned.
Decoded<ProjectConfigGroup> read_project_config_group(const JsonNode& node) {
    ProjectConfigGroup group;
    auto done = read_record(node, RecordShape{"ProjectConfigGroup", group_record_fields, 5},
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                if (index == 4) {
                                    auto order = read_u16(value);
                                    if (!order) return tl::unexpected(order.error());
                                    group.order = *order;
                                    return {};
                                }
                                if (index == 3) {
                                    auto component = read_optional_string(value);
                                    if (!component) return tl::unexpected(component.error());
                                    group.component = std::move(*component);
                                    return {};
                                }
                                auto text = read_string(value);
                                if (!text) return tl::unexpected(text.error());
                                (index == 0 ? group.id : index == 1 ? group.label : group.role) = std::move(*text);
                                return {};
                            });
    if (!done) return tl::unexpected(done.error());
    return group;
}

// The length of the list is not limited at this point; plan_project_group_update enforces the
// bounds of 2 and project_group_member_limit.
Decoded<ProjectGroupBatchMutation> read_project_group_batch_mutation(const JsonNode& node) {
    ProjectGroupBatchMutation batch;
    auto done = read_record(node, RecordShape{"ProjectGroupBatchMutation", batch_fields, 1},
                            [&](std::size_t, const JsonNode& value) -> Decoded<void> {
                                auto projects = read_list<ProjectGroupConfigMutation>(value, read_group_mutation);
                                if (!projects) return tl::unexpected(projects.error());
                                batch.projects = std::move(*projects);
                                return {};
                            });
    if (!done) return tl::unexpected(done.error());
    return batch;
}

OrderedJson to_json(const ProjectGroupPreviewEntry& entry) {
    OrderedJson out = OrderedJson::object();
    out["local"] = to_json(entry.local);
    // The page sends this value back as expectedProjectIdentity when it saves, which is how the
    // save notices a folder that was replaced in between.
    out["projectIdentity"] = entry.project_identity;
    out["action"] = entry.action;
    out["contents"] = entry.contents;
    return out;
}

Result<ResolvedProjectGroupRequest> resolve_group_local_projects(
    const WorkspaceSettings& settings, const std::vector<ProjectGroupConfigMutation>& projects) {
    ResolvedProjectGroupRequest resolved;
    // Keeps every configured ID, while resolved.roots drops repeated paths. If IDs "a" and "b"
    // both lead to /work, members may name either one, but /work is scanned only once.
    std::vector<std::pair<std::string, fs::path>> by_id;
    for (const WorkspaceRoot& root : settings.roots) {
        auto path = resolve_workspace_root_path(root);
        if (!path) {
            return fail(path.error().message +
                        " Project groups cannot be changed while a configured workspace is unavailable.");
        }
        by_id.emplace_back(root.id, *path);
        bool known = false;
        for (const fs::path& earlier : resolved.roots) known = known || same_group_path(earlier, *path);
        if (!known) resolved.roots.push_back(*path);
    }
    for (const ProjectGroupConfigMutation& mutation : projects) {
        // Points into by_id, which no longer grows once this loop starts, so the pointer stays
        // valid. If an ID is configured twice, the first entry wins.
        const fs::path* root = nullptr;
        for (const auto& [id, path] : by_id) {
            if (id == mutation.local.root_id) {
                root = &path;
                break;
            }
        }
        if (root == nullptr) return fail("Unknown or unavailable workspace root: " + mutation.local.root_id);
        auto folder = resolve_local_project_folder(*root, mutation.local.folder);
        if (!folder) return tl::unexpected(folder.error());
        resolved.members.push_back(ResolvedGroupMember{std::move(*folder), mutation});
    }
    return resolved;
}

Result<std::string> project_identity_of(const fs::path& folder, const FileIdentity& identity) {
    struct statx info {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0) {
        return fail("Could not inspect " + folder.string() + ": " + os_error_text(errno));
    }
    const std::uint64_t device = makedev(info.stx_dev_major, info.stx_dev_minor);
    // The inode and device just read must equal those in `identity`, where volume_serial_number is
    // the device and file_index the inode. Otherwise the path now leads to another directory than
    // the one the caller checked, or to something that is no directory.
    if (!S_ISDIR(info.stx_mode) || device != identity.volume_serial_number || info.stx_ino != identity.file_index) {
        return fail("The local project folder changed or is unavailable");
    }
    SipHasher13 hasher;
    // Folding mixes the upper half of the device into the lower: 0x0000000100000002 becomes 1 ^ 2
    // = 3. The order and width of the writes are part of the value, so changing them makes
    // identities from an earlier preview stop matching.
    hasher.write_u32(static_cast<std::uint32_t>(device ^ (device >> 32)));
    hasher.write_u64(info.stx_ino);
    // The kernel reports in stx_mask which fields it filled in. Without this test, a birth time
    // that was not supplied would be hashed as if it were real.
    if ((info.stx_mask & STATX_BTIME) != 0) {
        hasher.write_u64(static_cast<std::uint64_t>(info.stx_btime.tv_sec));
        hasher.write_u32(info.stx_btime.tv_nsec);
    }
    return hex_u64(hasher.finish());
}

// Checks the request on its own first, then each folder on disk, then the membership of the whole
// group, and stops at the first failure. Entry i of the result belongs to members[i] and
// groups[i]; the commit and its rollback rely on that order staying fixed.
Result<std::vector<ProjectGroupPlanEntry>> plan_project_group_update(const std::vector<fs::path>& roots,
                                                                     const std::vector<ResolvedGroupMember>& members,
                                                                     bool commit) {
    if (members.size() < 2 || members.size() > project_group_member_limit) {
        return fail("Project groups must contain between 2 and " + std::to_string(project_group_member_limit) +
                    " local projects");
    }
    std::set<std::pair<std::string, std::string>> pairs;
    std::unordered_set<std::string> paths;
    std::set<std::string> components;
    std::vector<ProjectConfigGroup> groups;
    std::size_t parents = 0;
    for (const ResolvedGroupMember& member : members) {
        const LocalProjectRequest& local = member.mutation.local;
        // Duplicates are looked for by root and folder as requested, and by resolved path. With
        // roots "a" and "b" on the same directory, ("a", "app") and ("b", "app") differ as pairs
        // but share a path key.
        if (!pairs.emplace(local.root_id, local.folder).second ||
            !paths.insert(platform::path_key(member.folder_path.native())).second) {
            return fail(std::string(once_only_message));
        }
        const ProjectConfigGroup& asked = member.mutation.group;
        auto group = validate_project_group(RawProjectGroup{asked.id, asked.label, asked.role, asked.component, asked.order});
        if (!group) return fail(group.error().message);
        // From here on the validated record counts, not the one asked for: the checks below and
        // the generated text both use `groups`.
        groups.push_back(std::move(*group));
    }
    for (const ProjectConfigGroup& group : groups) {
        if (group.id != groups.front().id || group.label != groups.front().label) {
            return fail("Every selected project must use the same group ID and label");
        }
        if (group.role == "parent") ++parents;
    }
    // Counted over the whole selection first, because having no parent is as wrong as having two.
    if (parents != 1) return fail("A project group must contain exactly one parent project");
    for (const ProjectConfigGroup& group : groups) {
        // The dereference needs component to be set whenever the role is "component"; `groups`
        // holds validated records, so that rule rests with validate_project_group.
        if (group.role == "component" && !components.insert(*group.component).second) {
            return fail("Component labels must be unique within a project group");
        }
    }

    std::vector<ProjectGroupPlanEntry> entries;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ResolvedGroupMember& member = members[i];
        const std::string& folder = member.mutation.local.folder;
        const std::string reviewed = folder + "/" + std::string(groups_config_name);
        ProjectGroupPlanEntry entry;
        entry.local = member.mutation.local;
        entry.folder_path = member.folder_path;
        auto identity = check_project_directory_identity(member.folder_path);
        if (!identity) return tl::unexpected(identity.error());
        // This identity pins the folder: the project identity, the target checks and the later
        // replacement are all made against it rather than against the path alone.
        entry.folder_identity = *identity;
        auto project_identity = project_identity_of(member.folder_path, entry.folder_identity);
        if (!project_identity) return tl::unexpected(project_identity.error());
        entry.project_identity = std::move(*project_identity);
        const auto& expected_identity = member.mutation.expected_project_identity;
        // A preview may come without an identity, since it is the step that hands one out. If an
        // identity is given, it must match in both modes.
        if (!expected_identity && commit) {
            return fail(folder + " has no reviewed project identity; review the files again");
        }
        if (expected_identity && *expected_identity != entry.project_identity) {
            return fail(folder + " was replaced after the group preview; review the files again");
        }
        // The third duplicate check catches two different paths that lead to the same directory,
        // which neither set above can see. It has to wait until the folder identity is known.
        for (const ProjectGroupPlanEntry& earlier : entries) {
            if (earlier.folder_identity == entry.folder_identity) return fail(std::string(once_only_message));
        }
        // The snapshot is taken before the configuration is loaded, and
        // capture_project_config_target tests it again afterwards. This ties the fingerprint
        // comparison to the same file that the new text is built from.
        auto current = inspect_project_file_identity(member.folder_path, groups_config_name, groups_config_name);
        if (!current) return tl::unexpected(current.error());
        entry.current_file = std::move(*current);
        const std::optional<ProjectConfigState> state = load_project_config(member.folder_path);
        const auto& fingerprint = member.mutation.expected_fingerprint;
        const std::string changed = reviewed + " changed since the project list was scanned; refresh and try again";
        // With no configuration on disk, an expected fingerprint means that the file has vanished.
        // With a loaded one, both fingerprints must be present and equal, so a file that appeared
        // after the scan is also reported as changed. A file in another state is refused outright,
        // whatever the fingerprint.
        if (!state) {
            if (fingerprint) return fail(changed);
        } else if (state->state != "loaded") {
            return fail("Vantorel will not overwrite " + reviewed + ": " +
                        (state->issues.empty() ? std::string("The configuration is invalid or unsupported")
                                               : state->issues.front().message));
        } else {
            if (!fingerprint || !state->fingerprint || *fingerprint != *state->fingerprint) return fail(changed);
            // Kept for check_group_membership, which needs the group that the members come from as
            // well as the one they move to.
            entry.previous_group = state->group;
        }
        if (auto ready = capture_project_config_target(member.folder_path, entry.folder_identity, entry.current_file);
            !ready) {
            return tl::unexpected(ready.error());
        }
        if (entry.current_file) {
            if (!is_valid_utf8(entry.current_file->contents)) return fail(".vantorel.yaml must use UTF-8 text");
            // The new text is derived from the snapshot's bytes, not from a fresh read, so it
            // matches the file that the replacement will later expect to find.
            auto text = generate_group_project_config(entry.current_file->contents, groups[i]);
            if (!text) return tl::unexpected(text.error());
            entry.contents = std::move(*text);
        } else {
            entry.contents = new_group_project_config(groups[i]);
        }
        entries.push_back(std::move(entry));
    }
    // Has to come last, because it reads the previous groups and the generated contents of the
    // finished entries.
    if (auto members_ok = check_group_membership(roots, entries); !members_ok) {
        return tl::unexpected(members_ok.error());
    }
    return entries;
}

// Compares the selection with a fresh scan of the roots. The target ID is parsed back from the
// first entry's generated text, which also proves that this text can be read and validated. One
// entry is enough, since planning has already required the same ID for all of them.
Status check_group_membership(const std::vector<fs::path>& roots, const std::vector<ProjectGroupPlanEntry>& entries) {
    std::unordered_set<std::string> selected;
    std::optional<std::string> existing;
    for (const ProjectGroupPlanEntry& entry : entries) {
        selected.insert(platform::path_key(entry.folder_path.native()));
        if (!entry.previous_group) continue;
        // Members without an earlier group do not count: "web", none, "web" passes, while "web",
        // "api" is refused.
        if (existing && *existing != entry.previous_group->id) {
            return fail("The selection contains projects from multiple existing groups; edit one complete group at a time");
        }
        existing = entry.previous_group->id;
    }
    // front() on an empty vector is undefined, so this return must stay ahead of it.
    if (entries.empty()) return {};
    const std::string& first = entries.front().contents;
    if (!is_valid_utf8(first)) return fail("The generated project configuration is invalid UTF-8");
    auto raw = read_raw_project_config(first);
    if (!raw) return fail("Could not validate the generated project group: " + raw.error().description);
    if (!raw->group) return fail("The generated project configuration has no group");
    auto target = validate_project_group(*raw->group);
    if (!target) return fail(target.error().message);

    std::set<std::string> ids{target->id};
    if (existing) ids.insert(*existing);
    auto found = scan_group_members(roots, ids);
    if (!found) return tl::unexpected(found.error());
    // The group being left is checked before the target, so its missing members are reported
    // first. When both IDs are equal, the set above holds one, and the second pass here only
    // repeats a check that has passed.
    std::vector<std::string> order;
    if (existing) order.push_back(*existing);
    order.push_back(target->id);
    for (const std::string& id : order) {
        std::vector<std::string> missing;
        for (const auto& [member_id, path] : *found) {
            if (member_id != id || selected.contains(platform::path_key(path.native()))) continue;
            // At most four names reach the message; with six members left out, the first four in
            // scan order are shown.
            if (missing.size() < 4) missing.push_back(member_name(path));
        }
        if (missing.empty()) continue;
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
        return fail("Select every existing member of group \"" + id + "\" before editing it. Also select: " + names);
    }
    return {};
}

Result<std::vector<ProjectGroupPreviewEntry>> preview_project_group_entries(
    const WorkspaceSettings& settings, const std::vector<ProjectGroupConfigMutation>& projects) {
    auto resolved = resolve_group_local_projects(settings, projects);
    if (!resolved) return tl::unexpected(resolved.error());
    // Passing false lets members through that have no expected identity yet; the other checks are
    // the same as for a save.
    auto plan = plan_project_group_update(resolved->roots, resolved->members, false);
    if (!plan) return tl::unexpected(plan.error());
    std::vector<ProjectGroupPreviewEntry> entries;
    for (ProjectGroupPlanEntry& entry : *plan) {
        // A snapshot of a current file means there is something to update. The contents are moved
        // out, which is fine because the plan is dropped on return.
        entries.push_back(ProjectGroupPreviewEntry{entry.local, entry.project_identity,
                                                   entry.current_file ? "update" : "create", std::move(entry.contents)});
    }
    return entries;
}

std::string rollback_earlier_group_changes(const std::vector<ProjectGroupPlanEntry>& plan,
                                           const std::vector<GroupReplacementRecord>& records,
                                           const std::string& cause) {
    // A member that cannot be undone does not stop the loop. Its message is collected here and the
    // remaining members are still restored.
    std::string failures;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        const ProjectGroupPlanEntry& entry = plan[record->member_index];
        const ReplacedProjectConfig& replaced = record->replaced;
        Status undone;
        // If the member had no file before, undoing means dealing with the installed file alone.
        // If it had one, the backup and the record of the displaced file are both needed, and
        // lacking either is reported as a failure instead of touching the installed file.
        if (!entry.current_file) {
            undone = rollback_project_config_without_backup(entry.folder_path, entry.folder_identity, replaced.installed);
        } else if (!replaced.backup_path || !replaced.displaced) {
            undone = fail("The original configuration backup for " + entry.folder_path.string() + " is unavailable");
        } else {
            undone = rollback_project_config_from_backup(entry.folder_path, entry.folder_identity, replaced.installed,
                                                         replaced);
        }
        if (!undone) failures += (failures.empty() ? "" : " ") + undone.error().message;
    }
    if (failures.empty()) return cause + " All earlier project configuration changes were rolled back.";
    return cause + " Vantorel could not safely roll back every earlier change: " + failures;
}

// Plans, writes every member, checks every member again, and only then deletes the backups. Until
// that last step each displaced file is kept, so a failure at an earlier point can still be rolled
// back.
Status commit_project_group_update(const std::vector<fs::path>& roots, const std::vector<ResolvedGroupMember>& members,
                                   const GroupCommitSeams* seams) {
    auto plan = plan_project_group_update(roots, members, true);
    if (!plan) return tl::unexpected(plan.error());
    std::vector<GroupReplacementRecord> records;
    // Captures `records` by reference, so a call undoes whatever has been recorded by that moment.
    // It always returns a failure, whose text tells how the rollback went.
    auto roll_back = [&](const std::string& cause) -> Status {
        return fail(rollback_earlier_group_changes(*plan, records, cause));
    };
    for (std::size_t i = 0; i < plan->size(); ++i) {
        const ProjectGroupPlanEntry& entry = (*plan)[i];
        // Runs ahead of the check below, so a change that the callback makes on disk is seen
        // before the member is written.
        if (seams && seams->before_write) seams->before_write(i);
        // Planning looked at all members before the first write, so each one is checked again
        // right before its own turn.
        if (auto ready = capture_project_config_target(entry.folder_path, entry.folder_identity, entry.current_file);
            !ready) {
            return roll_back(ready.error().message);
        }
        auto replaced = replace_project_config_file(entry.folder_path, entry.folder_identity, entry.current_file,
                                                    entry.contents);
        if (!replaced) {
            // A replacement can fail after it has already changed the disk, and its error then
            // carries a record. That record must be added before rolling back, or this member
            // would be left half changed.
            if (replaced.error().record) records.push_back({i, std::move(*replaced.error().record)});
            return roll_back(replaced.error().message);
        }
        records.push_back({i, std::move(*replaced)});
    }
    // Everything is written; each file and each displaced former file must still be exactly what
    // was recorded before any former file is deleted.
    for (const GroupReplacementRecord& record : records) {
        const ProjectGroupPlanEntry& entry = (*plan)[record.member_index];
        // The expected file is now the installed one, not current_file as in the write loop.
        if (auto still = capture_project_config_target(entry.folder_path, entry.folder_identity,
                                                       record.replaced.installed);
            !still) {
            return roll_back(still.error().message);
        }
        if (!record.replaced.backup_path || !record.replaced.displaced) continue;
        const fs::path& displaced_path = *record.replaced.backup_path;
        auto displaced = verify_project_file_identity(entry.folder_path, displaced_path,
                                                      "displaced project configuration before commit");
        if (!displaced) return roll_back(displaced.error().message);
        // The outer result has been tested above; an empty inner value means that the file is
        // gone, which leaves nothing to restore from.
        if (!*displaced) {
            return roll_back("The displaced project configuration disappeared before commit at " + displaced_path.string());
        }
        // The displaced file must equal the snapshot taken when it was moved aside. If someone has
        // edited it since, deleting it would lose that edit.
        if (!(**displaced).matches(*record.replaced.displaced)) {
            return roll_back("The displaced project configuration changed before commit at " + displaced_path.string() +
                             "; Vantorel will restore the current version instead of deleting it");
        }
    }
    // A separate loop, because a deleted backup cannot be restored: no removal may start until all
    // members have passed the checks above. The outcome of a removal does not alter the returned
    // status.
    for (const GroupReplacementRecord& record : records) {
        if (record.replaced.backup_path) remove_temporary_file(*record.replaced.backup_path);
    }
    return {};
}

}  // namespace vantorel
