/*
 * Tests the recovery journal of icon installations and the decisions taken from it after an
 * interrupted run. Tests build a metadata folder in some half-finished state with Project, run
 * recover_interrupted_icon_installs on it, and check both the answer and which names are left.
 * Three outcomes are told apart: a finished installation, leftovers cleared so that a new one can
 * start, and an error that preserves what was found. The rule behind the cases is that data is
 * deleted when names and digests show it belongs to an installation; a file the user added or
 * changed stays.
 */
#include "app_icon/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/artwork.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::kRootOpen;

// Keeps one rendered set for each agent. References into a std::map survive later insertions, so a
// test may hold the sets of two agents together. A failed rendering is stored as an empty bundle,
// which is why tests assert nine files before indexing.
const ManagedIconBundle& bundle_for(const std::string& agent) {
    static std::map<std::string, ManagedIconBundle> made;
    auto found = made.find(agent);
    if (found == made.end()) {
        auto bundle = validate_and_render_artwork(agent, kRootOpen + R"~(<circle cx="512" cy="512" r="400" fill="#3a6"/></svg>)~");
        EXPECT_TRUE(bundle);
        found = made.emplace(agent, bundle ? *bundle : ManagedIconBundle{}).first;
    }
    return found->second;
}

// A project root whose metadata folder exists and is empty, so names() lists exactly what a test
// or the recovery put there. The paths are derived from dir, which has to be declared first.
struct Project {
    TempDir dir;
    fs::path root = dir.path();
    fs::path metadata = root / ".vantorel";
    fs::path icon = metadata / "app-icon";
    Project() { fs::create_directory(metadata); }

    // Uses the real writer, so recovery reads a journal in the form an installation leaves behind.
    // Each call starts a transaction of its own, which lets one test write two.
    ManagedIconJournalRecord journal(const ManagedIconBundle& bundle) {
        auto record = write_managed_icon_install_journal(metadata, bundle);
        EXPECT_TRUE(record) << (record ? "" : record.error().message);
        return *record;
    }
    // Writes the first count files in bundle order: 3 gives icon.png, 16x16.png and 32x32.png, and
    // 8 gives the whole set without its manifest.
    void place(const fs::path& folder, const ManagedIconBundle& bundle, std::size_t count = 9) {
        fs::create_directory(folder);
        for (std::size_t i = 0; i < count; ++i) write_file(folder / bundle[i].name, bundle[i].bytes);
    }
    // points tells recovery whether the configuration names the managed icon. "complete" means the
    // installed set stands, "not complete" means nothing usable is installed, and other texts are
    // errors.
    std::string recover(bool points) {
        auto result = recover_interrupted_icon_installs(root, metadata, points);
        if (!result) return result.error().message;
        return *result ? "complete" : "not complete";
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(metadata)) out.push_back(entry.path().filename().string());
        // Directory order is unspecified. Sorting by bytes puts names with a leading dot before
        // app-icon and upper case before lower case, which the expected lists rely on.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(ManagedIconJournal, WritesTheDocumentAndRemovesItOnlyUnchanged) {
    const ManagedIconBundle& bundle = bundle_for("claude");
    ASSERT_EQ(bundle.size(), 9u);
    Project p;
    ManagedIconJournalRecord record = p.journal(bundle);
    EXPECT_EQ(record.project, p.root);
    EXPECT_EQ(record.stage_name, ".app-icon-stage-" + record.transaction_id);
    EXPECT_EQ(record.path, p.metadata / (".app-icon-install-" + record.transaction_id + ".json"));
    const std::string text = read_file(record.path);
    EXPECT_EQ(text, record.bytes);
    // Only the journal itself is left: the name it was written under is gone.
    EXPECT_EQ(p.names(), std::vector<std::string>{record.path.filename().string()});
    // Built by hand and compared byte for byte, because removal later depends on the exact text.
    std::string expected = "{\n  \"schemaVersion\": 1,\n  \"transactionId\": \"" + record.transaction_id +
                           "\",\n  \"stageName\": \"" + record.stage_name + "\",\n  \"files\": [\n";
    for (std::size_t i = 0; i < 9; ++i) {
        // A comma follows the first eight entries and none follows the ninth, as JSON requires.
        expected += "    {\n      \"name\": \"" + bundle[i].name + "\",\n      \"sha256\": \"" + bundle[i].sha256 +
                    "\"\n    }" + (i < 8 ? ",\n" : "\n");
    }
    expected += "  ]\n}\n";
    EXPECT_EQ(text, expected);

    // One added space leaves the JSON equivalent but is enough to stop the removal: the file must
    // hold exactly the bytes recorded when it was written.
    write_file(record.path, text + " ");
    auto changed = remove_managed_icon_install_journal(record);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message,
              "The managed icon recovery journal changed at " + record.path.string() + "; it was preserved");
    EXPECT_TRUE(fs::exists(record.path));
    // Putting the old bytes back makes the journal removable again, so its content is what counts.
    write_file(record.path, text);
    EXPECT_TRUE(remove_managed_icon_install_journal(record));
    EXPECT_FALSE(fs::exists(record.path));
    // Removing a journal that is already gone is reported as an error, not taken as success.
    auto gone = remove_managed_icon_install_journal(record);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "Could not inspect the managed icon recovery journal at " + record.path.string() +
                                        ": No such file or directory (os error 2)");
}

TEST(ManagedIconRecovery, DecidesEachJournalByWhatItFinds) {
    const ManagedIconBundle& bundle = bundle_for("copilot");
    const ManagedIconBundle& other = bundle_for("claude");
    ASSERT_EQ(bundle.size(), 9u);
    ASSERT_EQ(other.size(), 9u);

    {  // A journal alone is deleted.
        Project p;
        p.journal(bundle);
        EXPECT_EQ(p.recover(false), "not complete");
        EXPECT_TRUE(p.names().empty());
    }
    {  // A partial stage of intact journaled files is undone with its journal.
        Project p;
        auto record = p.journal(bundle);
        p.place(p.metadata / record.stage_name, bundle, 3);
        // The configuration is said to name the icon here, yet the answer is "not complete": with
        // no app-icon folder in place there is nothing to complete.
        EXPECT_EQ(p.recover(true), "not complete");
        EXPECT_TRUE(p.names().empty());
    }
    {  // A stage holding a file the user added is preserved with its journal.
        Project p;
        auto record = p.journal(bundle);
        const fs::path stage = p.metadata / record.stage_name;
        p.place(stage, bundle);
        write_file(stage / "notes.txt", "mine");
        EXPECT_EQ(p.recover(false), "The staged icon directory contains unexpected data: notes.txt. Vantorel preserved "
                                    "the interrupted staging directory at " + stage.string());
        // The journal and the stage. Keeping the journal with the stage means the next run still
        // knows what the folder was.
        EXPECT_EQ(p.names().size(), 2u);
        EXPECT_EQ(read_file(stage / "notes.txt"), "mine");
    }
    {  // A staged file that changed is preserved.
        Project p;
        auto record = p.journal(bundle);
        const fs::path stage = p.metadata / record.stage_name;
        p.place(stage, bundle);
        // A valid image under the wrong name: 16x16.png receives the bytes of 32x32.png, so the
        // digest and not the file format has to give it away.
        write_file(stage / "16x16.png", bundle[2].bytes);
        EXPECT_EQ(p.recover(false), "The staged icon file 16x16.png no longer matches its recovery journal. Vantorel "
                                    "preserved the interrupted staging directory at " + stage.string());
        EXPECT_TRUE(fs::exists(stage / "icon.png"));
    }
    {  // Stage and icon folder together: both stay.
        Project p;
        auto record = p.journal(bundle);
        p.place(p.metadata / record.stage_name, bundle);
        p.place(p.icon, bundle);
        EXPECT_EQ(p.recover(true), "Managed icon recovery found both " + (p.metadata / record.stage_name).string() +
                                       " and " + p.icon.string() + "; both were preserved");
        // The journal, the stage and the icon folder are all still there; recovery does not choose
        // between two full sets.
        EXPECT_EQ(p.names().size(), 3u);
    }
    {  // The installed folder of the journal, named by the configuration: completed.
        Project p;
        p.journal(bundle);
        p.place(p.icon, bundle);
        EXPECT_EQ(p.recover(true), "complete");
        EXPECT_EQ(p.names(), (std::vector<std::string>{"app-icon"}));
    }
    {  // The same folder that the configuration does not name: undone.
        Project p;
        p.journal(bundle);
        p.place(p.icon, bundle);
        EXPECT_EQ(p.recover(false), "not complete");
        EXPECT_TRUE(p.names().empty());
    }
    {  // An icon folder of another installation is not this journal's to delete.
        Project p;
        p.journal(bundle);
        // Both agents' sets use the same nine names, so the names alone cannot tell this folder
        // from the journaled one. The digests have to.
        p.place(p.icon, other);
        EXPECT_EQ(p.recover(false), "The managed icon directory no longer matches its recovery journal. Vantorel "
                                    "preserved the interrupted destination at " + p.icon.string());
        EXPECT_EQ(p.names().size(), 2u);
    }
    {  // Two journals in name order: the first completes, the second stays for a later run.
        Project p;
        auto first = p.journal(bundle);
        auto second = p.journal(bundle);
        p.place(p.icon, bundle);
        EXPECT_EQ(p.recover(true), "complete");
        // The names contain transaction ids, so the order of creation does not say which journal
        // is visited first. The test works that out from the file names.
        const auto& later = first.path.filename() < second.path.filename() ? second : first;
        EXPECT_EQ(p.names(), (std::vector<std::string>{later.path.filename().string(), "app-icon"}));
    }
}

TEST(ManagedIconRecovery, AStagedFileKilledBeforeItWasMovedIntoPlaceIsUndoneWithItsStage) {
    const ManagedIconBundle& bundle = bundle_for("copilot");
    ASSERT_EQ(bundle.size(), 9u);
    enum class Kind { file, folder, link };
    struct Case {
        std::string leftover;
        Kind kind;
        bool undone;  // else the stage and its journal stay, named as unexpected data
    };
    // Three files were moved into place whole; the fourth was being written when the process died.
    const std::vector<Case> cases = {
        {".64x64.png.tmp", Kind::file, true},
        {".manifest.json.tmp", Kind::file, true},
        {".64x64.png.tmp.bak", Kind::file, false},
        {"64x64.png.tmp", Kind::file, false},
        {".64X64.PNG.tmp", Kind::file, false},
        {".notes.txt.tmp", Kind::file, false},
        {".64x64.png.tmp", Kind::folder, false},
        {".64x64.png.tmp", Kind::link, false},
    };
    for (const Case& c : cases) {
        Project p;
        auto record = p.journal(bundle);
        const fs::path stage = p.metadata / record.stage_name;
        p.place(stage, bundle, 3);
        const fs::path leftover = stage / c.leftover;
        // Lies outside the metadata folder, as the target of the link case, so deleting or writing
        // through the link would show here.
        const fs::path elsewhere = p.root / "elsewhere.png";
        write_file(elsewhere, "mine");
        switch (c.kind) {
        // The first 100 bytes of 64x64.png, like an unfinished write. Such a fragment cannot match
        // a digest, so it has to be recognised by its name and kind.
        case Kind::file: write_file(leftover, bundle[3].bytes.substr(0, 100)); break;
        case Kind::folder: fs::create_directory(leftover); break;
        case Kind::link: fs::create_symlink(elsewhere, leftover); break;
        }
        if (c.undone) {
            EXPECT_EQ(p.recover(false), "not complete") << c.leftover;
            EXPECT_TRUE(p.names().empty()) << c.leftover;
        } else {
            EXPECT_EQ(p.recover(false), "The staged icon directory contains unexpected data: " + c.leftover +
                                            ". Vantorel preserved the interrupted staging directory at " +
                                            stage.string());
            // "install" sorts before "stage", so the journal comes first.
            EXPECT_EQ(p.names(), (std::vector<std::string>{record.path.filename().string(), record.stage_name}));
            // symlink_status looks at the link itself; plain exists would answer for its target.
            EXPECT_TRUE(fs::exists(fs::symlink_status(leftover))) << c.leftover;
            EXPECT_TRUE(fs::exists(stage / "icon.png")) << c.leftover;
        }
        // Checked in every case, not just for the link: recovery must not touch files outside the
        // metadata folder.
        EXPECT_EQ(read_file(elsewhere), "mine");
    }
}

TEST(ManagedIconRecovery, NeverActsOnAJournalItCannotTrust) {
    const ManagedIconBundle& bundle = bundle_for("copilot");
    ASSERT_EQ(bundle.size(), 9u);
    // Places an intact stage beside a journal altered by the edit callback, then recovers. If the
    // altered journal were believed, the stage would be deleted, so finding both entries
    // afterwards shows that it was refused. The callback may change the text, the path or both.
    auto edited = [&](auto edit) {
        Project p;
        auto record = p.journal(bundle);
        p.place(p.metadata / record.stage_name, bundle);
        std::string text = record.bytes;
        fs::path path = record.path;
        edit(text, path, record);
        // Removed before writing because an edit may rename the journal; otherwise the genuine one
        // would remain beside the altered copy.
        fs::remove(record.path);
        write_file(path, text);
        std::string message = p.recover(false);
        EXPECT_EQ(p.names().size(), 2u) << message;  // nothing was deleted
        return std::make_pair(message, path.filename().string());
    };
    // Replaces the first occurrence. If the text is not there, find returns npos and replace
    // throws std::out_of_range, so a case cannot pass on with an unedited journal.
    auto replace = [](std::string& text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
    };
    {
        auto [message, name] = edited([&](std::string& text, fs::path&, const ManagedIconJournalRecord& r) {
            // The stage name must be .app-icon-stage- followed by the journal's own transaction
            // id. Otherwise a journal could point the deletion at some other folder.
            replace(text, "\"stageName\": \"" + r.stage_name, "\"stageName\": \".app-icon-stage-x");
        });
        EXPECT_EQ(message, "Managed icon recovery journal " + name + " has inconsistent identity metadata");
    }
    {
        auto [message, name] = edited([&](std::string& text, fs::path&, const ManagedIconJournalRecord& r) {
            // The same UUID by value, but no longer the same text as in the stage name and the
            // file name. The identity is compared in its exact spelling.
            std::string upper = r.transaction_id;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            replace(text, "\"transactionId\": \"" + r.transaction_id, "\"transactionId\": \"" + upper);
        });
        EXPECT_EQ(message, "Managed icon recovery journal " + name + " has inconsistent identity metadata");
    }
    {
        auto [message, name] = edited([&](std::string&, fs::path& path, const ManagedIconJournalRecord&) {
            // A well-formed id in the file name that differs from the one inside the document.
            path = path.parent_path() / ".app-icon-install-0f8fad5b-d9cb-469f-a165-70867728950e.json";
        });
        EXPECT_EQ(message, "Managed icon recovery journal " + name + " has inconsistent identity metadata");
    }
    {
        auto [message, name] = edited([&](std::string& text, fs::path&, const ManagedIconJournalRecord&) {
            replace(text, "\"transactionId\"", "\"extra\": 1,\n  \"transactionId\"");
        });
        EXPECT_TRUE(message.starts_with("Managed icon recovery journal " + name + " is invalid: unknown field `extra`"))
            << message;
    }
    {
        auto [message, name] = edited([&](std::string& text, fs::path&, const ManagedIconJournalRecord&) {
            // Turns the id into a number and leaves its old value behind under an unknown name.
            // That is two faults at once, so the rest of the message is left open and just its
            // beginning is checked.
            replace(text, "\"transactionId\"", "\"transactionId\": 1,\n  \"stale\"");
        });
        EXPECT_TRUE(message.starts_with("Managed icon recovery journal " + name + " is invalid: ")) << message;
    }
    {
        auto [message, name] = edited([&](std::string& text, fs::path&, const ManagedIconJournalRecord& r) {
            // The text starts at the comma before the last entry, so cutting it leaves valid JSON
            // with eight files and the incomplete set is the sole fault.
            const std::string last = ",\n    {\n      \"name\": \"manifest.json\",\n      \"sha256\": \"" +
                                     r.files[8].sha256 + "\"\n    }";
            replace(text, last, "");
        });
        EXPECT_EQ(message, "The managed icon recovery journal does not contain the exact managed icon file set");
    }
    {
        auto [message, name] = edited([&](std::string& text, fs::path&, const ManagedIconJournalRecord& r) {
            // 63 digits of the old digest plus "A" keep the length at 64. An upper-case hex digit
            // alone makes the entry invalid.
            replace(text, r.files[3].sha256, r.files[3].sha256.substr(0, 63) + "A");
        });
        EXPECT_EQ(message, "The managed icon recovery journal contains invalid or duplicate file metadata");
    }
    {
        auto [message, name] = edited([&](std::string& text, fs::path& path, const ManagedIconJournalRecord&) {
            // Pads the file to 16385 bytes, one more than 16 KiB. Trailing spaces are harmless in
            // JSON, so the size is what gets it refused.
            text += std::string(16385 - text.size(), ' ');
            (void)path;
        });
        EXPECT_TRUE(message.ends_with(name + " must be a bounded regular file")) << message;
    }
}

TEST(ManagedIconRecovery, CleansUnjournaledDataOnlyWhenItIsAnIntactSet) {
    const ManagedIconBundle& bundle = bundle_for("claude");
    ASSERT_EQ(bundle.size(), 9u);
    {
        Project p;
        p.place(p.metadata / ".app-icon-stage-a", bundle);
        // Eight files means that manifest.json is missing. Without a journal or a manifest nothing
        // vouches for the folder, so it stays, while the full set in stage-a goes. The user's
        // icon.png beside them is no concern of recovery.
        p.place(p.metadata / ".app-icon-stage-b", bundle, 8);
        write_file(p.metadata / "icon.png", "the user's");
        EXPECT_EQ(p.recover(false), "not complete");
        EXPECT_EQ(p.names(), (std::vector<std::string>{".app-icon-stage-b", "icon.png"}));
    }
    {  // A journal whose writer died before moving it into place goes, whatever it holds; names
       // that only resemble one stay, and so does anything but a regular file.
        Project p;
        const std::string id = "0b7e4a3c-2d1f-4e5a-9b8c-7d6e5f4a3b2c";
        write_file(p.metadata / (".app-icon-journal-" + id + ".tmp"), "");
        write_file(p.metadata / ".app-icon-journal-1b7e4a3c-2d1f-4e5a-9b8c-7d6e5f4a3b2c.tmp", "{\n  \"schema");
        write_file(p.metadata / ".app-icon-journal-0B7E4A3C-2D1F-4E5A-9B8C-7D6E5F4A3B2C.tmp", "");
        write_file(p.metadata / ".app-icon-journal-notes.tmp", "");
        write_file(p.metadata / (".app-icon-journal-" + id + ".tmp.bak"), "");
        fs::create_directory(p.metadata / ".app-icon-journal-2b7e4a3c-2d1f-4e5a-9b8c-7d6e5f4a3b2c.tmp");
        EXPECT_EQ(p.recover(false), "not complete");
        // Two of the six are gone, the empty file and the cut-off one, both with a lower-case id
        // between the exact prefix and suffix. Staying behind is not an error here, so the answer
        // remains "not complete".
        EXPECT_EQ(p.names(), (std::vector<std::string>{".app-icon-journal-0B7E4A3C-2D1F-4E5A-9B8C-7D6E5F4A3B2C.tmp",
                                                       ".app-icon-journal-" + id + ".tmp.bak",
                                                       ".app-icon-journal-2b7e4a3c-2d1f-4e5a-9b8c-7d6e5f4a3b2c.tmp",
                                                       ".app-icon-journal-notes.tmp"}));
    }
    {  // An intact icon folder that no journal names stays only while the configuration names it.
        Project p;
        p.place(p.icon, bundle);
        EXPECT_EQ(p.recover(true), "complete");
        EXPECT_EQ(p.names(), (std::vector<std::string>{"app-icon"}));
        // The same folder with the other answer about the configuration: nothing refers to it now,
        // so the intact set is deleted.
        EXPECT_EQ(p.recover(false), "not complete");
        EXPECT_TRUE(p.names().empty());
    }
    {  // Anything else at app-icon is preserved and named.
        Project p;
        write_file(p.icon, "not a folder");
        EXPECT_EQ(p.recover(false), p.icon.string() + " is not a real directory. Vantorel preserved the existing managed "
                                                      "icon directory at " + p.icon.string());
    }
}

// A rollback deletion may stop halfway, so part of a set can be left in the quarantine folder.
// What remains counts as ours while the manifest is there to vouch for each image, or when the
// folder is empty. Images without their manifest stay, so the manifest has to be deleted after
// them for an interrupted deletion to be finished later.
TEST(ManagedIconRecovery, FinishesAQuarantinedDeletionOnlyWhenWhatIsLeftIsProvablyOurs) {
    const ManagedIconBundle& bundle = bundle_for("claude");
    ASSERT_EQ(bundle.size(), 9u);
    const std::string id = "5d8f5b4d-3e2a-4f6b-8c9d-8e7f6a5b4c3d";
    const std::string quarantine = ".app-icon-rollback-" + id;
    struct Case {
        const char* name;
        std::string folder;
        std::vector<std::size_t> files;  // indexes into the bundle, manifest.json being 8
        // Runs after the listed files are written, so it can overwrite one of them. A null pointer
        // gives an empty function, which the loop tests before calling.
        std::function<void(const fs::path&)> extra;
        bool deleted;
    };
    // In the row about an unvouched image, 1024x1024.png gets the bytes of 512x512.png, so it
    // contradicts the manifest beside it. The rows with odd names hold an intact manifest and fail
    // on the folder name alone.
    const std::vector<Case> cases = {
        {"the whole set", quarantine, {0, 1, 2, 3, 4, 5, 6, 7, 8}, nullptr, true},
        {"the manifest and the last images", quarantine, {5, 6, 7, 8}, nullptr, true},
        {"the manifest alone", quarantine, {8}, nullptr, true},
        {"nothing", quarantine, {}, nullptr, true},
        {"images without their manifest", quarantine, {6, 7}, nullptr, false},
        {"an image the manifest does not vouch for", quarantine, {7, 8},
         [&](const fs::path& q) { write_file(q / "1024x1024.png", bundle[6].bytes); }, false},
        {"a file of the user's", quarantine, {8}, [](const fs::path& q) { write_file(q / "notes.txt", "mine"); }, false},
        {"a folder inside", quarantine, {8}, [](const fs::path& q) { fs::create_directory(q / "icon.png"); }, false},
        {"a name in upper case", ".app-icon-rollback-5D8F5B4D-3E2A-4F6B-8C9D-8E7F6A5B4C3D", {8}, nullptr, false},
        {"a name that is no id", ".app-icon-rollback-old", {8}, nullptr, false},
    };
    for (const Case& c : cases) {
        Project p;
        const fs::path folder = p.metadata / c.folder;
        fs::create_directory(folder);
        for (std::size_t i : c.files) write_file(folder / bundle[i].name, bundle[i].bytes);
        if (c.extra) c.extra(folder);
        // A quarantine folder that cannot be proven ours is passed over without an error, unlike a
        // journaled stage with unexpected data, so it does not block a new installation.
        EXPECT_EQ(p.recover(false), "not complete") << c.name;
        EXPECT_EQ(p.names(), c.deleted ? std::vector<std::string>{} : std::vector<std::string>{c.folder}) << c.name;
    }
    {  // A link under the name is never followed.
        Project p;
        p.place(p.dir / "elsewhere", bundle);
        fs::create_directory_symlink(p.dir / "elsewhere", p.metadata / quarantine);
        EXPECT_EQ(p.recover(false), "not complete");
        EXPECT_EQ(p.names(), std::vector<std::string>{quarantine});
        // The target holds a complete set that would qualify for deletion, so nine files still
        // there shows that recovery did not go through the link.
        EXPECT_EQ(std::distance(fs::directory_iterator(p.dir / "elsewhere"), fs::directory_iterator()), 9);
    }
    {  // A rollback killed while deleting its quarantine: the journal goes, then what is left.
        Project p;
        p.journal(bundle);
        fs::create_directory(p.metadata / quarantine);
        // Images 0 to 2 are already gone and the manifest is still present, as when a deletion
        // working from the front is cut short.
        for (std::size_t i : {3, 4, 5, 6, 7, 8}) write_file(p.metadata / quarantine / bundle[i].name, bundle[i].bytes);
        EXPECT_EQ(p.recover(false), "not complete");
        EXPECT_TRUE(p.names().empty());
    }
    {  // An icon folder that recovery deletes leaves no quarantine behind, and one the
       // configuration names stays whatever quarantine lies beside it.
        Project p;
        p.place(p.icon, bundle);
        p.place(p.metadata / quarantine, bundle);
        // The quarantined set is just as intact as the installed one. The folder name and the
        // configuration decide which of them stays.
        EXPECT_EQ(p.recover(true), "complete");
        EXPECT_EQ(p.names(), std::vector<std::string>{"app-icon"});
        EXPECT_EQ(p.recover(false), "not complete");
        EXPECT_TRUE(p.names().empty());
    }
}

TEST(ManagedIconRecovery, HelperAnswers) {
    TempDir dir;
    EXPECT_EQ(*managed_path_exists(dir / "missing", "managed icon destination"), false);
    EXPECT_EQ(*managed_path_exists(dir.path(), "managed icon destination"), true);
    write_file(dir / "file", "x");
    EXPECT_EQ(*managed_path_exists(dir / "file" / "below", "managed icon destination"), false);  // ENOTDIR
    fs::create_directories(dir / ".vantorel" / "s");
    auto missing = open_project_metadata_file(dir.path(), "s", "icon.png", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Managed icon file .vantorel/s/icon.png disappeared");
    // The list names a file that the folder does not contain. Removal reports this instead of
    // skipping the name, so a folder that changed in the meantime is noticed.
    auto removed = remove_recovered_managed_icon_dir(dir / ".vantorel" / "s", std::vector<std::string>{"icon.png"});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "Could not remove recovered managed icon file icon.png from " +
                                           (dir / ".vantorel" / "s").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantorel
