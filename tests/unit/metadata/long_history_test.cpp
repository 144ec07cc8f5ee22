// A portfolio edited for a long time: saves keep working at and past the history's fixed limits,
// the live history stays short, nothing saved is lost to the archive, and devices that were away
// or that archive at once meet the rules they met before.
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "metadata/merge.hpp"
#include "metadata/revision_archive.hpp"
#include "metadata/store.hpp"
#include "portfolio_history.hpp"

namespace vantorel {
namespace {

using testing::live_history;
using testing::put_linear_history;
using testing::TempDir;
using testing::tree_bytes;

class LongHistory : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) ::unsetenv(name);
    }

    // Every revision ever saved is live or archived and holds what was saved.
    static void expect_every_revision_kept(const std::filesystem::path& revisions,
                                           const std::map<std::string, MetadataStore>& saved) {
        std::map<std::string, MetadataStore> kept;
        RevisionArchive archive;
        auto archived = archive.for_each_revision(revision_archive_folder(revisions), [&](CloudRevision revision) {
            kept[revision.id] = std::move(revision.store);
            return true;
        });
        ASSERT_TRUE(archived) << archived.error().message;
        for (const auto& entry : std::filesystem::directory_iterator(revisions)) {
            auto read = read_synced_revision(entry.path());
            ASSERT_TRUE(read) << read.error().message;
            kept[read->id] = std::move(read->store);
        }
        for (const auto& [id, store] : saved) {
            ASSERT_TRUE(kept.contains(id)) << id << " was lost";
            EXPECT_EQ(kept.at(id), store) << id;
        }
    }

    static void expect_within_bound(const std::filesystem::path& revisions) {
        const auto live = live_history(revisions);
        EXPECT_LE(live.count, live_revision_bound);
        EXPECT_LE(live.bytes, live_history_byte_bound);
    }

    // The head of the live history by the core's own rules, and that it is the only one; read as
    // a storage reads it, only what is new since the last look.
    std::string single_head(const std::filesystem::path& data) {
        auto merged = merge_synced_revisions(data / "metadata.json", false, seen);
        EXPECT_TRUE(merged) << merged.error().message;
        if (!merged) return {};
        EXPECT_FALSE(merged->conflict_warning) << *merged->conflict_warning;
        return merged->head_id;
    }


    struct LimitCase {
        std::size_t revisions;  // 0: revision files of the largest size up to the byte limit
        std::size_t saves;
    };

    // Before, the first of these saves answered the count or the size limit, and every later one
    // too.
    void keeps_saving_at_a_limit(const LimitCase& c) {
        const auto data = home / "data";
        const auto revisions = data / "revisions";
        std::map<std::string, MetadataStore> saved;
        std::vector<std::string> ids;
        std::uint64_t total = 0;
        MetadataStore head;
        // Up to the byte limit, the last file leaves less room than any new revision takes.
        const std::uint64_t filled = revision_history_limit - 64;
        while (c.revisions != 0 ? ids.size() < c.revisions : total < filled) {
            head = testing::tiny_portfolio(ids.size());
            std::vector<std::string> parents;
            if (!ids.empty()) parents.push_back(ids.back());
            const std::uint64_t size =
                c.revisions != 0 ? 0 : std::min<std::uint64_t>(revision_file_limit, filled - total);
            auto [id, written] = testing::put_revision(revisions, parents, head, size);
            ids.push_back(id);
            saved[id] = head;
            total += written;
        }
        ASSERT_TRUE(write_metadata_with_backup(data / "metadata.json", head));
        if (c.revisions == 0) ASSERT_EQ(total, filled);

        MetadataStorageCell cell(data);
        auto loaded = load_project_metadata_store(cell);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(*loaded, head);
        EXPECT_FALSE(metadata_storage_status(cell).read_only);
        for (std::size_t i = 0; i < c.saves; ++i) {
            const MetadataStore next = testing::tiny_portfolio(ids.size() + i);
            auto saved_now = save_project_metadata_store(cell, next);
            ASSERT_TRUE(saved_now) << "save " << i + 1 << ": " << saved_now.error().message;
            saved[single_head(data)] = next;
            expect_within_bound(revisions);
        }
        auto status = metadata_storage_status(cell);
        EXPECT_FALSE(status.read_only);
        EXPECT_FALSE(status.warning) << *status.warning;
        expect_every_revision_kept(revisions, saved);
        // The next start reads the short live history and finds the same head.
        MetadataStorageCell restarted(data);
        auto reloaded = load_project_metadata_store(restarted);
        ASSERT_TRUE(reloaded) << reloaded.error().message;
        EXPECT_EQ(*reloaded, saved.at(single_head(data)));
        EXPECT_FALSE(metadata_storage_status(restarted).read_only);
    }

    TempDir home;
    RevisionHistoryMemory seen;
};

TEST_F(LongHistory, TwoThousandFortySevenRevisionsBehindTheHeadKeepSaving) {
    keeps_saving_at_a_limit(LimitCase{revision_count_limit, 300});
}

TEST_F(LongHistory, AHistoryWithinARevisionOfTheByteLimitKeepsSaving) {
    keeps_saving_at_a_limit(LimitCase{0, 300});
}

TEST_F(LongHistory, AHistoryOfTheBuildBeforeLoadsUnchangedAndIsArchivedAtTheFirstSaveOnly) {
    const auto data = home / "data";
    const auto revisions = data / "revisions";
    std::vector<MetadataStore> stores;
    for (std::size_t i = 0; i < 300; ++i) stores.push_back(testing::tiny_portfolio(i));
    const std::vector<std::string> ids = put_linear_history(revisions, stores);
    const auto before = tree_bytes(home.path());

    for (int start = 0; start < 2; ++start) {
        MetadataStorageCell cell(data);
        auto loaded = load_project_metadata_store(cell);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(*loaded, stores.back());
        EXPECT_FALSE(metadata_storage_status(cell).read_only);
        EXPECT_EQ(tree_bytes(home.path()), before) << "start " << start + 1 << " wrote";
    }
    EXPECT_FALSE(std::filesystem::exists(revision_archive_folder(revisions)));

    MetadataStorageCell cell(data);
    ASSERT_TRUE(load_project_metadata_store(cell));
    const MetadataStore edited = testing::tiny_portfolio(300);
    ASSERT_TRUE(save_project_metadata_store(cell, edited));
    expect_within_bound(revisions);
    EXPECT_TRUE(std::filesystem::is_directory(revision_archive_folder(revisions)));
    std::map<std::string, MetadataStore> saved;
    for (std::size_t i = 0; i < ids.size(); ++i) saved[ids[i]] = stores[i];
    saved[single_head(data)] = edited;
    expect_every_revision_kept(revisions, saved);
}

// Two devices share a history through a cloud client; one was away while the other saved on and
// archived the revision the away one had loaded.
TEST_F(LongHistory, ADeviceThatWasAwaySavesOnAnArchivedParent) {
    struct Case {
        const char* name;
        bool same_document;  // the away device saved what the other ended with
    };
    for (const Case c : {Case{"different documents", false}, Case{"the same document", true}}) {
        SCOPED_TRACE(c.name);
        const auto left = home / (std::string(c.name) + " left");
        const auto right = home / (std::string(c.name) + " right");
        std::vector<MetadataStore> stores;
        for (std::size_t i = 0; i < live_revision_bound; ++i) stores.push_back(testing::tiny_portfolio(i));
        const std::vector<std::string> ids = put_linear_history(left / "revisions", stores);
        std::filesystem::copy(left, right, std::filesystem::copy_options::recursive);
        std::set<std::string> shared;
        for (const auto& entry : std::filesystem::directory_iterator(left / "revisions")) {
            shared.insert(entry.path().filename());
        }

        // The left device saves on and on, and archives the right device's parent.
        MetadataStorageCell left_cell(left);
        ASSERT_TRUE(load_project_metadata_store(left_cell));
        MetadataStore last;
        for (std::size_t i = 0; i < 40; ++i) {
            last = testing::tiny_portfolio(1000 + i);
            ASSERT_TRUE(save_project_metadata_store(left_cell, last)) << i;
        }
        ASSERT_FALSE(std::filesystem::exists(left / "revisions" / (ids.back() + ".json")));

        // The right device, away, saves on the head it had.
        const MetadataStore away = c.same_document ? last : testing::tiny_portfolio(5000);
        {
            MetadataStorageCell right_cell(right);
            ASSERT_TRUE(load_project_metadata_store(right_cell));
            ASSERT_TRUE(save_project_metadata_store(right_cell, away));
        }

        // The cloud client brings both folders together: what either added, less what the left
        // device removed; each keeps its own metadata.json.
        std::set<std::string> removed;
        for (const std::string& name : shared) {
            if (!std::filesystem::exists(left / "revisions" / name)) removed.insert(name);
        }
        for (const auto& side : {left, right}) {
            const auto other = side == left ? right : left;
            for (const char* folder : {"revisions", "revision-archive"}) {
                if (!std::filesystem::exists(other / folder)) continue;
                std::filesystem::create_directories(side / folder);
                for (const auto& entry : std::filesystem::directory_iterator(other / folder)) {
                    const auto target = side / folder / entry.path().filename();
                    if (!removed.contains(entry.path().filename()) && !std::filesystem::exists(target)) {
                        std::filesystem::copy_file(entry.path(), target);
                    }
                }
            }
            for (const std::string& name : removed) std::filesystem::remove(side / "revisions" / name);
        }

        for (const auto& side : {left, right}) {
            MetadataStorageCell cell(side);
            auto loaded = load_project_metadata_store(cell);
            ASSERT_TRUE(loaded) << loaded.error().message;
            auto status = metadata_storage_status(cell);
            if (c.same_document) {
                EXPECT_FALSE(status.read_only) << (status.warning ? *status.warning : "");
                EXPECT_EQ(*loaded, last);
                EXPECT_FALSE(single_head(side).empty());
            } else {
                EXPECT_TRUE(status.read_only);
                ASSERT_TRUE(status.warning);
                EXPECT_NE(status.warning->find("Conflicting synced portfolio versions were preserved"),
                          std::string::npos)
                    << *status.warning;
                auto refused = save_project_metadata_store(cell, *loaded);
                ASSERT_FALSE(refused);
                EXPECT_EQ(refused.error().message,
                          "Portfolio versions conflict. Editing is blocked so no changes are lost.");
                // Both devices' documents are kept as heads.
                bool has_away = false;
                bool has_last = false;
                for (const auto& entry : std::filesystem::directory_iterator(side / "revisions")) {
                    auto revision = read_synced_revision(entry.path());
                    ASSERT_TRUE(revision) << revision.error().message;
                    has_away = has_away || revision->store == away;
                    has_last = has_last || revision->store == last;
                }
                EXPECT_TRUE(has_away);
                EXPECT_TRUE(has_last);
            }
        }
    }
}

TEST_F(LongHistory, TwoCoresArchivingOneHistoryAtOnceLoseNothing) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto data = home / ("data" + std::to_string(round));
        const auto revisions = data / "revisions";
        std::vector<MetadataStore> stores;
        for (std::size_t i = 0; i < live_revision_bound; ++i) stores.push_back(testing::tiny_portfolio(i));
        const std::vector<std::string> ids = put_linear_history(revisions, stores);
        std::map<std::string, MetadataStore> saved;
        for (std::size_t i = 0; i < ids.size(); ++i) saved[ids[i]] = stores[i];

        MetadataStorageCell first(data);
        MetadataStorageCell second(data);
        ASSERT_TRUE(load_project_metadata_store(first));
        ASSERT_TRUE(load_project_metadata_store(second));
        const MetadataStore edited = testing::tiny_portfolio(999);
        std::barrier together(2);
        Status results[2];
        auto save = [&](MetadataStorageCell& cell, Status& result) {
            together.arrive_and_wait();
            result = save_project_metadata_store(cell, edited);
        };
        std::thread a(save, std::ref(first), std::ref(results[0]));
        std::thread b(save, std::ref(second), std::ref(results[1]));
        a.join();
        b.join();
        // A core that found the other's revision first is told to reload, as before.
        EXPECT_TRUE(results[0] || results[1]);
        for (const Status& result : results) {
            if (!result) {
                EXPECT_EQ(result.error().message,
                          "Project organization changed after Vantorel loaded it. Refresh before saving.");
            }
        }
        saved[single_head(data)] = edited;
        expect_every_revision_kept(revisions, saved);
        expect_within_bound(revisions);
        for (MetadataStorageCell* cell : {&first, &second}) {
            auto reloaded = load_project_metadata_store(*cell);
            ASSERT_TRUE(reloaded) << reloaded.error().message;
            EXPECT_EQ(*reloaded, edited);
            EXPECT_FALSE(metadata_storage_status(*cell).read_only);
        }
    }
}

// When a save could only be kept by archiving and the archive cannot take it, the status says so
// before the user edits, and the save answers the same sentence.
TEST_F(LongHistory, ALimitThatArchivingCannotLiftShowsBeforeTheEdit) {
    const auto data = home / "data";
    const auto revisions = data / "revisions";
    std::vector<MetadataStore> stores;
    for (std::size_t i = 0; i < revision_count_limit; ++i) stores.push_back(testing::tiny_portfolio(i));
    put_linear_history(revisions, stores);
    testing::write_file(revision_archive_folder(revisions), "not a folder");
    const auto before = tree_bytes(home.path());

    MetadataStorageCell cell(data);
    auto loaded = load_project_metadata_store(cell);
    ASSERT_TRUE(loaded) << loaded.error().message;
    const std::string sentence = "Metadata history reached its 2048-revision safety limit; older revisions "
                                 "cannot be archived: The metadata revision archive " +
                                 revision_archive_folder(revisions).string() + " is not a folder";
    auto status = metadata_storage_status(cell);
    EXPECT_TRUE(status.read_only);
    EXPECT_EQ(status.warning, sentence);
    auto refused = save_project_metadata_store(cell, testing::tiny_portfolio(9999));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, sentence);
    EXPECT_EQ(tree_bytes(home.path()), before);

    // Once the archive can take them, the next start opens editing and the save archives.
    std::filesystem::remove(revision_archive_folder(revisions));
    MetadataStorageCell restarted(data);
    ASSERT_TRUE(load_project_metadata_store(restarted));
    EXPECT_FALSE(metadata_storage_status(restarted).read_only);
    ASSERT_TRUE(save_project_metadata_store(restarted, testing::tiny_portfolio(9999)));
    expect_within_bound(revisions);
}

// What a cloud client may deliver in any order, or damage, after another device archived.
TEST_F(LongHistory, ArchivedRevisionsArrivingOutOfOrderOnlyDelay) {
    const auto data = home / "data";
    const auto revisions = data / "revisions";
    const auto archive = revision_archive_folder(revisions);
    std::vector<MetadataStore> stores;
    for (std::size_t i = 0; i < live_revision_bound; ++i) stores.push_back(testing::tiny_portfolio(i));
    const std::vector<std::string> ids = put_linear_history(revisions, stores);
    const auto live_before = home / "live before";
    std::filesystem::copy(revisions, live_before);
    {
        MetadataStorageCell cell(data);
        ASSERT_TRUE(load_project_metadata_store(cell));
        ASSERT_TRUE(save_project_metadata_store(cell, testing::tiny_portfolio(500)));
    }
    const std::string head = single_head(data);
    std::vector<std::filesystem::path> packs;
    for (const auto& entry : std::filesystem::directory_iterator(archive)) packs.push_back(entry.path());
    ASSERT_EQ(packs.size(), 1u);
    std::vector<std::string> archived;
    for (const std::string& id : ids) {
        if (!std::filesystem::exists(revisions / (id + ".json"))) archived.push_back(id);
    }
    ASSERT_FALSE(archived.empty());
    auto merge = [&] {
        RevisionHistoryMemory fresh;
        return merge_synced_revisions(data / "metadata.json", false, fresh);
    };

    // The removals came first: the kept revisions' parent is missing until the pack arrives.
    const auto held = home / "held.pack";
    std::filesystem::rename(packs[0], held);
    auto early = merge();
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message,
              "Synced metadata history is still missing parent revision " + archived.back().substr(0, 12));
    std::filesystem::rename(held, packs[0]);
    ASSERT_TRUE(merge());
    EXPECT_EQ(merge()->head_id, head);

    // The pack came first, or only the removal of a newer revision did: a revision both live and
    // archived, or a live one that only archived ones name, is no second head.
    for (const std::string& id : {archived.front(), archived.back()}) {
        std::filesystem::copy_file(live_before / (id + ".json"), revisions / (id + ".json"));
        auto merged = merge();
        ASSERT_TRUE(merged) << merged.error().message;
        EXPECT_FALSE(merged->conflict_warning) << *merged->conflict_warning;
        EXPECT_EQ(merged->head_id, head);
        std::filesystem::remove(revisions / (id + ".json"));
    }

    // A damaged header is refused by its name; a damaged body when a document is read from it.
    const std::string intact = testing::read_file(packs[0]);
    struct Damage {
        const char* name;
        std::size_t at;  // from the end of the file when `from_end`
        bool from_end;
        std::string message;
    };
    const Damage damages[] = {
        {"header", 60, false, "its header does not match its name"},
        {"body", 10, true, "its body failed its digest"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::string bytes = intact;
        bytes[damage.from_end ? bytes.size() - damage.at : damage.at] ^= 0x20;
        testing::write_file(packs[0], bytes);
        RevisionArchive reader;
        auto read = reader.read(archive, archived.front());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message,
                  "Metadata revision archive pack " + packs[0].string() + " is damaged: " + damage.message);
    }
    testing::write_file(packs[0], intact);
    RevisionArchive reader;
    for (std::size_t i = 0; i < archived.size(); ++i) {
        auto read = reader.read(archive, archived[i]);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->store, stores[i]);
    }
}

// A revision file that changed after this process verified it is read again, not trusted.
TEST_F(LongHistory, ARevisionChangedAfterItWasVerifiedIsReadAgain) {
    const auto data = home / "data";
    const auto revisions = data / "revisions";
    const std::vector<std::string> ids = put_linear_history(
        revisions, {testing::tiny_portfolio(0), testing::tiny_portfolio(1), testing::tiny_portfolio(2)});
    MetadataStorageCell cell(data);
    ASSERT_TRUE(load_project_metadata_store(cell));
    const auto middle = revisions / (ids[1] + ".json");
    std::string text = testing::read_file(middle);
    const auto note = text.find("edit 1");
    ASSERT_NE(note, std::string::npos);
    text.replace(note, 6, "edit 7");  // the same size, in place
    {
        std::FILE* file = std::fopen(middle.c_str(), "r+");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    auto refused = save_project_metadata_store(cell, testing::tiny_portfolio(3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Could not verify the portfolio history before saving: Synced "
                                       "metadata revision " + ids[1].substr(0, 12) + " failed its content hash");
}

}  // namespace
}  // namespace vantorel
