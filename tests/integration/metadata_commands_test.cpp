// load_project_metadata, save_project_metadata and project_metadata_storage_status end to end
// through vantorel-ipc. A synced folder shared by two drivers, each with its own data folder,
// stands for two devices; revisions written by this test process stand for a third.
#include <gtest/gtest.h>

#include <set>

#include "metadata/revisions.hpp"
#include "support/ipc_client.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::IpcClient;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sends one command, waits for it and returns its value. It uses EXPECT because ASSERT can't be
// used in a function that returns a value. After a failure the caller therefore goes on, with null
// if the answer had no "value".
nlohmann::json value_of(IpcClient& client, const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = client.wait_for(client.send(command, args));
    EXPECT_EQ(answer["ok"], true) << command << ": " << answer.dump();
    return answer["value"];
}

// The counterpart for calls that must be refused. If the answer has no "error", the result is an
// empty string and not an exception, so the caller's comparison fails with a readable difference.
std::string error_of(IpcClient& client, const std::string& command,
                     const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = client.wait_for(client.send(command, args));
    EXPECT_EQ(answer["ok"], false) << command << ": " << answer.dump();
    return answer.value("error", std::string());
}

// Takes the store by value, so the caller's document stays as it was and can serve as the base of
// several saves. An existing record under the key is replaced; the default record is an empty
// object, which the command has to fill in.
nlohmann::json with_project(nlohmann::json store, const std::string& key,
                            nlohmann::json record = nlohmann::json::object()) {
    store["projects"][key] = std::move(record);
    return store;
}

// A revision is stored under its own id as the file name. A missing or malformed file throws and
// so fails the test.
nlohmann::json revision_file(const std::filesystem::path& folder, const std::string& id) {
    return nlohmann::json::parse(read_file(folder / (id + ".json")));
}

// Heads are the revisions that no other revision names as a parent. With a seed A and two children
// B and C, ids is {A, B, C} and parents is {A}, which leaves B and C. One head means a linear
// history, two mean a fork. The result is sorted, because ids is a std::set.
std::vector<std::string> heads_of(const std::filesystem::path& folder) {
    std::set<std::string> ids, parents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") continue;
        auto revision = nlohmann::json::parse(read_file(entry.path()));
        ids.insert(revision["id"].get<std::string>());
        for (const auto& parent : revision["parents"]) parents.insert(parent.get<std::string>());
    }
    // This needs a second pass: directory order is unspecified, so a parent may be read before or
    // after the child that names it.
    std::vector<std::string> heads;
    for (const auto& id : ids) {
        if (!parents.contains(id)) heads.push_back(id);
    }
    return heads;
}

// Counts revision files, not directory entries, so files with another extension don't disturb the
// totals. A folder that doesn't exist throws.
std::size_t file_count(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") ++count;
    }
    return count;
}

// Follows one device without a synced folder through its first load, two saves and a restart,
// checking the revision files on disk after the saves as well as the answers.
TEST(MetadataCommands, LocalStorageLoadsDefaultsAndChainsSavedRevisions) {
    TempDir home;
    const auto data = home / "data" / "com.tessary.vantorel";
    const auto revisions = data / "revisions";
    IpcClient client(home.path());
    // Asked before the first load on purpose: the storage is available but still readOnly, and
    // that changes only once a load has given the process a document to build on.
    auto status = value_of(client, "project_metadata_storage_status");
    EXPECT_EQ(status, nlohmann::json::parse(
                          R"({"provider":"local","label":"Local app data","path":")" +
                          (data / "metadata.json").string() + R"(","localMirrorPath":")" +
                          (data / "metadata.json").string() +
                          R"(","syncEnabled":false,"available":true,"readOnly":true,"warning":null})"));
    EXPECT_EQ(error_of(client, "save_project_metadata"),
              "command save_project_metadata missing required key store");
    const nlohmann::json empty = nlohmann::json::parse(
        R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{}})");
    // The store itself is well formed. It is refused because nothing has been loaded in this
    // process, and the next check shows that the attempt left no file behind.
    EXPECT_EQ(error_of(client, "save_project_metadata", {{"store", empty}}),
              "Reload project organization before saving");
    EXPECT_FALSE(std::filesystem::exists(data / "metadata.json"));

    auto loaded = value_of(client, "load_project_metadata");
    EXPECT_EQ(loaded["categories"].size(), 10u);
    EXPECT_EQ(loaded["roles"].size(), 7u);
    EXPECT_EQ(loaded["categories"][0]["id"], "desktop-utilities");
    EXPECT_EQ(loaded["roles"][6]["label"], "Artifact / reference");
    // The first load wrote the defaults as a revision of their own. Its id is kept as the expected
    // parent of the first save.
    const auto seed = heads_of(revisions);
    ASSERT_EQ(seed.size(), 1u);
    EXPECT_EQ(value_of(client, "project_metadata_storage_status")["readOnly"], false);

    // S1 with a sparse record: the answer is the store re-encoded, every absent field as null.
    auto s1 = with_project(loaded, "local:w:one",
                           {{"categoryId", "games"},
                            {"resources", {{{"id", "r1"}, {"label", "Site"}, {"url", "https://one.test"},
                                            {"kind", "website"}, {"source", "manual"},
                                            {"createdAt", 1}, {"updatedAt", 2}}}}});
    auto saved1 = value_of(client, "save_project_metadata", {{"store", s1}});
    const auto& record = saved1["projects"]["local:w:one"];
    EXPECT_EQ(record["roleId"], nullptr);
    EXPECT_EQ(record["priority"], nullptr);
    // Absent lists come back as an empty array and the absent pinned flag as false; the single
    // values around them come back as null.
    EXPECT_EQ(record["tagIds"], nlohmann::json::array());
    EXPECT_EQ(record["resources"][0]["environment"], nullptr);
    EXPECT_EQ(record["resources"][0]["sourceKey"], nullptr);
    EXPECT_EQ(record["resources"][0]["pinned"], false);
    const auto after_s1 = heads_of(revisions);

    // Built from the answer of the first save and not from loaded. A save carries the whole store,
    // so starting from loaded would leave "local:w:one" out.
    auto s2 = with_project(saved1, "local:w:two");
    value_of(client, "save_project_metadata", {{"store", s2}});
    const auto after_s2 = heads_of(revisions);
    ASSERT_EQ(after_s1.size(), 1u);
    ASSERT_EQ(after_s2.size(), 1u);
    // The seed and the two saves: a save adds a file and never rewrites an earlier one.
    EXPECT_EQ(file_count(revisions), 3u);
    // Together with the next check this proves the chain s2, s1, seed; the file count alone would
    // also fit two children of the seed.
    EXPECT_EQ(revision_file(revisions, after_s2[0])["parents"], nlohmann::json::array({after_s1[0]}));
    EXPECT_EQ(revision_file(revisions, after_s1[0])["parents"], nlohmann::json::array({seed[0]}));
    EXPECT_EQ(revision_file(revisions, after_s2[0])["store"]["projects"].size(), 2u);
    EXPECT_EQ(client.finish(), 0);

    // A new process reads the saved document back.
    IpcClient again(home.path());
    auto reloaded = value_of(again, "load_project_metadata");
    EXPECT_EQ(reloaded["projects"].size(), 2u);
    EXPECT_EQ(reloaded["projects"]["local:w:one"]["categoryId"], "games");
    EXPECT_EQ(again.finish(), 0);
}

// Device A loads, device B saves, and then A tries to save from its outdated copy. The save must
// fail without changing a file, and A must get going again through a reload.
TEST(MetadataCommands, ASecondDevicesRevisionRefusesTheSaveAndNothingIsWritten) {
    TempDir shared;
    TempDir device_a;
    TempDir device_b;
    // Both devices find the same synced folder as their ~/OneDrive.
    std::filesystem::create_symlink(shared.path(), device_a / "OneDrive");
    std::filesystem::create_symlink(shared.path(), device_b / "OneDrive");
    const auto cloud = shared / "Vantorel";
    const auto revisions = cloud / "revisions";

    // No storage choice is written anywhere: the OneDrive link in the home is enough for the
    // driver to pick that provider.
    IpcClient a(device_a.path());
    auto loaded_a = value_of(a, "load_project_metadata");
    EXPECT_EQ(loaded_a["categories"].size(), 10u);
    auto status_a = value_of(a, "project_metadata_storage_status");
    EXPECT_EQ(status_a["provider"], "onedrive");
    EXPECT_EQ(status_a["label"], "OneDrive");
    EXPECT_EQ(status_a["syncEnabled"], true);
    EXPECT_EQ(status_a["readOnly"], false);
    // A's load has seeded the shared folder. B must start after this point, so that it finds a
    // history to join.
    EXPECT_EQ(file_count(revisions), 1u);

    IpcClient b(device_b.path());
    auto loaded_b = value_of(b, "load_project_metadata");
    EXPECT_EQ(loaded_b, loaded_a);
    EXPECT_EQ(value_of(b, "project_metadata_storage_status")["warning"],
              "Existing synced metadata history was selected.");
    // Two files afterwards, the seed and B's save, so B didn't seed defaults of its own.
    value_of(b, "save_project_metadata", {{"store", with_project(loaded_b, "from-b")}});
    ASSERT_EQ(file_count(revisions), 2u);

    // Taken after B's save and before A's attempt, so any later difference could only come from A.
    const std::string cloud_before = read_file(cloud / "metadata.json");
    const std::string mirror_before = read_file(device_a / "data" / "com.tessary.vantorel" / "metadata.json");
    // loaded_a rests on the seed, but the head is now B's revision. Writing it would drop "from-b"
    // from the current document.
    EXPECT_EQ(error_of(a, "save_project_metadata", {{"store", with_project(loaded_a, "from-a")}}),
              "Project organization changed in OneDrive after Vantorel loaded it. Refresh before "
              "saving so another device's changes are not overwritten.");
    EXPECT_EQ(file_count(revisions), 2u);
    EXPECT_EQ(read_file(cloud / "metadata.json"), cloud_before);
    EXPECT_EQ(read_file(device_a / "data" / "com.tessary.vantorel" / "metadata.json"), mirror_before);
    EXPECT_EQ(value_of(a, "project_metadata_storage_status")["warning"],
              "Project organization changed in OneDrive after Vantorel loaded it. Refresh before "
              "editing.");
    // The same call now gets the answer of a process that has not loaded yet. The refusal has
    // ended A's claim to a current copy, so repeating the save can't push it through.
    EXPECT_EQ(error_of(a, "save_project_metadata", {{"store", with_project(loaded_a, "from-a")}}),
              "Reload project organization before saving");

    // After a reload device A sees B's change and its own save extends B's revision.
    auto reloaded = value_of(a, "load_project_metadata");
    EXPECT_TRUE(reloaded["projects"].contains("from-b"));
    value_of(a, "save_project_metadata", {{"store", with_project(reloaded, "from-a")}});
    auto heads = heads_of(revisions);
    ASSERT_EQ(heads.size(), 1u);
    // Both "from-b" and "from-a" are in the head, which shows that the reload carried B's change
    // into A's save.
    EXPECT_EQ(revision_file(revisions, heads[0])["store"]["projects"].size(), 2u);
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
}

// Creates a real fork by writing two revisions next to the running driver. The driver must show
// one of them, block editing and neither merge nor delete anything.
TEST(MetadataCommands, TwoDifferentHeadsAreShownReadOnlyAndBothKept) {
    TempDir home;
    const auto revisions = home / "data" / "com.tessary.vantorel" / "revisions";
    IpcClient client(home.path());
    auto loaded = value_of(client, "load_project_metadata");
    const auto seed = heads_of(revisions);
    ASSERT_EQ(seed.size(), 1u);
    // Another writer adds two different children of the same head.
    auto base = decode_metadata_store_json(loaded.dump());
    ASSERT_TRUE(base);
    // Both copies start from the same base and gain a different key, so the two revisions differ
    // in content and count as a true conflict.
    MetadataStore left = *base;
    left.projects["left"] = ProjectMetadata{};
    MetadataStore right = *base;
    right.projects["right"] = ProjectMetadata{};
    // Both writes name the seed as their parent, which leaves two heads once the second is on
    // disk.
    auto left_id = write_synced_revision(revisions, {seed[0]}, left);
    auto right_id = write_synced_revision(revisions, {seed[0]}, right);
    // The ids are dereferenced below for the warning text and the file names, so a failed write
    // has to end the test here.
    ASSERT_TRUE(left_id && right_id);

    auto shown = value_of(client, "load_project_metadata");
    // Either head may be the one shown; the test deliberately doesn't fix which.
    EXPECT_TRUE(shown["projects"].contains("left") || shown["projects"].contains("right"));
    auto status = value_of(client, "project_metadata_storage_status");
    EXPECT_EQ(status["readOnly"], true);
    // The warning lists the heads in ascending order of id, each cut to its first 12 characters.
    // The ids are compared whole and shortened afterwards.
    const std::string smaller = std::min(*left_id, *right_id).substr(0, 12);
    const std::string larger = std::max(*left_id, *right_id).substr(0, 12);
    EXPECT_EQ(status["warning"],
              "Conflicting synced portfolio versions were preserved (" + smaller + ", " + larger +
                  "). Editing is blocked so neither device's changes are lost. Revision files are "
                  "stored in " + revisions.string() + ".");
    // The store was loaded just before, so a stale copy isn't the reason here: unlike a change
    // from one other device, a conflict isn't cured by reloading.
    EXPECT_EQ(error_of(client, "save_project_metadata", {{"store", shown}}),
              "Portfolio versions conflict. Editing is blocked so no changes are lost.");
    // The seed and the two children. Neither the load nor the refused save added a revision.
    EXPECT_EQ(file_count(revisions), 3u);
    EXPECT_TRUE(std::filesystem::exists(revisions / (*left_id + ".json")));
    EXPECT_TRUE(std::filesystem::exists(revisions / (*right_id + ".json")));
    EXPECT_EQ(client.finish(), 0);
}

// The saved choice points to a OneDrive folder that isn't there. The driver must go on serving the
// local copy but accept no edits, since those would start a history the provider doesn't know.
TEST(MetadataCommands, AMissingCloudRootServesTheMirrorReadOnly) {
    TempDir home;
    const auto data = home / "data" / "com.tessary.vantorel";
    // Only the path is made up here; the folder is never created, and the end of the test checks
    // that the driver didn't create it either.
    const std::string gone = (home / "Removed OneDrive").string();
    std::filesystem::create_directories(data);
    // Both this choice and the mirror have to be on disk before the client starts.
    write_file(data / "portfolio-storage.json",
               "{\n  \"schemaVersion\": 1,\n  \"provider\": \"onedrive\",\n  \"rootPath\": \"" + gone + "\"\n}\n");
    // Its empty lists and the one project tell it apart from the built-in defaults, so a load that
    // fell back to seeding would be noticed.
    const std::string mirror =
        R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{"name:kept":{}}})";
    write_file(data / "metadata.json", mirror);

    IpcClient client(home.path());
    auto loaded = value_of(client, "load_project_metadata");
    EXPECT_TRUE(loaded["projects"].contains("name:kept"));
    auto status = value_of(client, "project_metadata_storage_status");
    EXPECT_EQ(status["provider"], "onedrive");
    // The status still gives the place where the file belongs, although nothing exists there.
    EXPECT_EQ(status["path"], gone + "/Vantorel/metadata.json");
    EXPECT_EQ(status["localMirrorPath"], (data / "metadata.json").string());
    EXPECT_EQ(status["available"], false);
    EXPECT_EQ(status["readOnly"], true);
    EXPECT_EQ(status["warning"], "The authoritative OneDrive metadata file is unavailable. The "
                                 "local mirror is read-only until it returns.");
    EXPECT_EQ(error_of(client, "save_project_metadata", {{"store", loaded}}),
              "The authoritative OneDrive metadata file is unavailable. Vantorel will not create "
              "an unsynchronized metadata branch; reconnect the provider and refresh first.");
    // Compared byte for byte. The record "name:kept" is sparse, so even a harmless rewrite that
    // filled in absent fields would show up.
    EXPECT_EQ(read_file(data / "metadata.json"), mirror);
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_EQ(client.finish(), 0);
}

// Calls sent together, without waiting for answers: the storage is opened once for all of them,
// and saves of one process run one at a time, so they chain instead of forking the history.
TEST(MetadataCommands, CallsSentTogetherOpenTheStorageOnceAndSavesChainOneAfterAnother) {
    TempDir home;
    const auto revisions = home / "data" / "com.tessary.vantorel" / "revisions";
    IpcClient client(home.path());

    // Loads at even positions and status queries at odd ones, four of each, so that both kinds of
    // call compete to be the first to open the storage.
    std::vector<int> loads;
    for (int i = 0; i < 8; ++i) {
        loads.push_back(client.send(i % 2 == 0 ? "load_project_metadata"
                                               : "project_metadata_storage_status"));
    }
    nlohmann::json first_store;
    for (std::size_t i = 0; i < loads.size(); ++i) {
        auto answer = client.wait_for(loads[i]);
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        if (i % 2 != 0) continue;
        // The first load's store becomes the reference for the later ones and the base for the
        // saves. Status answers have another shape and are skipped above.
        if (first_store.is_null()) first_store = answer["value"];
        EXPECT_EQ(answer["value"], first_store) << "load " << i;
    }
    EXPECT_EQ(first_store["categories"].size(), 10u);
    ASSERT_EQ(file_count(revisions), 1u) << "the defaults were seeded more than once";

    // All six stores are built from first_store and sent without a reload in between. They are
    // accepted because the process's own saves, unlike those of another device, don't make its
    // loaded state stale.
    std::vector<int> saves;
    for (int i = 0; i < 6; ++i) {
        saves.push_back(client.send(
            "save_project_metadata",
            {{"store", with_project(first_store, "name:p" + std::to_string(i))}}));
    }
    for (int id : saves) {
        auto answer = client.wait_for(id);
        EXPECT_EQ(answer["ok"], true) << answer.dump();
    }
    // One seed and six saves.
    EXPECT_EQ(file_count(revisions), 7u);
    const auto heads = heads_of(revisions);
    ASSERT_EQ(heads.size(), 1u) << "two saves used the same parent";
    // Walking back from the head passes every revision once.
    std::set<std::string> seen;
    // Starts at the single head and follows the parents. The seed has none, so id becomes empty
    // there and the loop ends.
    for (std::string id = heads[0]; !id.empty();) {
        // insert reports false for an id already met, so a cycle fails the test and can't keep the
        // loop running.
        ASSERT_TRUE(seen.insert(id).second);
        auto parents = revision_file(revisions, id)["parents"];
        // Two parents would mean a merge, which saves made one after another have no need of.
        ASSERT_LE(parents.size(), 1u);
        id = parents.empty() ? std::string() : parents[0].get<std::string>();
    }
    // Equals the number of files, so no revision lies beside the chain.
    EXPECT_EQ(seen.size(), 7u);
    auto status = value_of(client, "project_metadata_storage_status");
    EXPECT_EQ(status["readOnly"], false);
    EXPECT_EQ(status["warning"], nullptr);
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
