#include "metadata/merge.hpp"

#include <set>

#include "metadata/files.hpp"

namespace vantorel {

Result<RevisionGraph> check_missing_parents(RevisionMap revisions) {
    std::set<std::string> named;
    for (const auto& [id, revision] : revisions) named.insert(revision.parents.begin(), revision.parents.end());
    for (const std::string& parent : named) {
        if (!revisions.contains(parent)) {
            return fail("Synced metadata history is still missing parent revision " +
                        short_revision_id(parent));
        }
    }
    RevisionGraph graph;
    for (const auto& [id, revision] : revisions) {
        if (!named.contains(id)) graph.heads.push_back(id);
    }
    graph.revisions = std::move(revisions);
    return graph;
}

Result<RevisionGraph> load_revision_graph(const std::filesystem::path& folder) {
    auto revisions = load_synced_revisions(folder);
    if (!revisions) return tl::unexpected(revisions.error());
    return check_missing_parents(std::move(*revisions));
}

Result<MergedHistory> merge_synced_revisions(const std::filesystem::path& path,
                                             bool seeding_allowed) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return fail("The cloud metadata path has no parent directory");
    const std::filesystem::path folder = parent / "revisions";
    auto revisions = load_synced_revisions(folder);
    if (!revisions) return tl::unexpected(revisions.error());

    std::optional<MetadataStore> current;
    bool unreadable = false;
    bool upgraded = false;
    auto read = read_metadata_file(path);
    if (!read) {
        if (revisions->empty()) return tl::unexpected(read.error());
        unreadable = true;
    } else if (!*read) {
        if (revisions->empty()) {
            if (!seeding_allowed) {
                return fail("The authoritative metadata file and its revision history are unavailable");
            }
            auto seeded = load_metadata_or_seed(path);
            if (!seeded) return tl::unexpected(seeded.error());
            current = std::move(*seeded);
        }
    } else {
        current = std::move((*read)->store);
        upgraded = (*read)->upgraded;
    }

    std::optional<std::string> canonical;
    if (current) {
        auto form = serialize_store_for_revision(*current);
        if (!form) return tl::unexpected(form.error());
        canonical = std::move(*form);
        bool recorded = false;
        for (const auto& [id, revision] : *revisions) {
            auto other = serialize_store_for_revision(revision.store);
            if (other && *other == *canonical) {
                recorded = true;
                break;
            }
        }
        if (!recorded) {
            // A document no revision holds (first use, or replaced outside the program) becomes a
            // revision of its own, so it can never be lost to a later repair from a head.
            auto written = write_synced_revision(folder, {}, *current);
            if (!written) return tl::unexpected(written.error());
            revisions = load_synced_revisions(folder);
            if (!revisions) return tl::unexpected(revisions.error());
        }
    }

    auto graph = check_missing_parents(std::move(*revisions));
    if (!graph) return tl::unexpected(graph.error());
    if (graph->heads.empty()) return fail("Synced metadata history has no current revision");

    if (graph->heads.size() > 1) {
        const std::vector<std::string>& heads = graph->heads;
        auto first = serialize_store_for_revision(graph->revisions.at(heads.front()).store);
        if (!first) return tl::unexpected(first.error());
        bool identical = true;
        for (std::size_t i = 1; i < heads.size() && identical; ++i) {
            auto other = serialize_store_for_revision(graph->revisions.at(heads[i]).store);
            identical = other && *other == *first;
        }
        if (identical) {
            MetadataStore copy = graph->revisions.at(heads.front()).store;
            auto merged = write_synced_revision(folder, heads, copy);
            if (!merged) return tl::unexpected(merged.error());
            graph = load_revision_graph(folder);
            if (!graph) return tl::unexpected(graph.error());
            if (graph->heads.size() != 1 || graph->heads.front() != *merged) {
                return fail("Could not converge identical synced metadata revisions");
            }
        } else {
            std::string chosen = heads.front();
            if (canonical) {
                for (const std::string& head : heads) {
                    auto form = serialize_store_for_revision(graph->revisions.at(head).store);
                    if (form && *form == *canonical) {
                        chosen = head;
                        break;
                    }
                }
            }
            std::string listed;
            for (const std::string& head : heads) {
                if (!listed.empty()) listed += ", ";
                listed += short_revision_id(head);
            }
            return MergedHistory{
                chosen, graph->revisions.at(chosen).store,
                "Conflicting synced portfolio versions were preserved (" + listed +
                    "). Editing is blocked so neither device's changes are lost. Revision files "
                    "are stored in " + folder.string() + "."};
        }
    }

    const std::string head = graph->heads.front();
    MetadataStore copy = graph->revisions.at(head).store;
    auto head_form = serialize_store_for_revision(copy);
    if (!head_form) return tl::unexpected(head_form.error());
    if (unreadable || upgraded || !current || *canonical != *head_form) {
        if (auto written = write_metadata_with_backup(path, copy); !written) {
            return tl::unexpected(written.error());
        }
    }
    return MergedHistory{head, std::move(copy), std::nullopt};
}

}  // namespace vantorel
