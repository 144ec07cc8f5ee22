/*
 * These tests drive the icon install functions against real folders, links and permissions and
 * compare the exact error text, so changing a message's wording breaks them. The lock tests
 * redirect the process environment through LockEnvironment, and one of them forks a child to hold
 * the lock. The staging and quarantine tests build a bundle by passing the managed file names
 * through hash_managed_icon_file, lay out a project folder by hand, then check both the result and
 * what is left on disk. What is refused must still be there afterwards, so the checks on leftovers
 * matter as much as those on errors.
 */
#include "app_icon/install.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>
#include <optional>
#include <string>

#include "app_icon/quarantine.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Points XDG_RUNTIME_DIR and TMPDIR at the test's folders and puts them back afterwards.
class LockEnvironment {
public:
    // Both old values are saved before either variable is changed. An empty `runtime` removes
    // XDG_RUNTIME_DIR instead of setting it. The environment belongs to the whole process, so the
    // object must outlive the lock calls it is meant to steer; a child forked meanwhile inherits
    // the same values.
    LockEnvironment(const std::optional<fs::path>& runtime, const fs::path& tmp) {
        save("XDG_RUNTIME_DIR", runtime_);
        save("TMPDIR", tmp_);
        if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    // Runs on the early return of a failed ASSERT as well, so the redirected paths don't leak into
    // later tests.
    ~LockEnvironment() {
        restore("XDG_RUNTIME_DIR", runtime_);
        restore("TMPDIR", tmp_);
    }

private:
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // setenv changes the variable. An unset variable leaves the slot empty, which differs from one
    // set to an empty string.
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name)) slot = value;
    }
    // A variable that was unset before is unset again, not left behind as an empty string.
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) ::setenv(name, slot->c_str(), 1);
        else ::unsetenv(name);
    }
    // No value means the variable was not set when the object was built.
    std::optional<std::string> runtime_;
    std::optional<std::string> tmp_;
};

// Another process that takes the lock of `project` and holds it until killed.
pid_t hold_lock_in_child(const fs::path& project) {
    // The pipe is the handshake: the parent blocks in read until the child has tried for the lock,
    // so the caller can't race it. If fork fails, the parent closes the last write end, reads end
    // of file, reports the failure through the byte check and returns -1.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // The lock is a local of a scope the child never leaves, so it stays held until the
        // process dies.
        auto lock = acquire_app_icon_install_lock(project);
        char byte = lock ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        // pause returns after a handled signal, hence the loop. Falling out of it would let the
        // child carry on with the rest of the test as a second copy.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    // Zero is neither 'y' nor 'n', so a child that dies before writing also fails the check below.
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    // EXPECT is used because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(byte, 'y');
    return child;
}

TEST(AppIconInstallLock, OneInstallationPerFolderAcrossProcesses) {
    TempDir dir;
    const fs::path runtime = dir / "runtime";
    // The mode is set explicitly after creation so that the umask has no say. A runtime folder
    // with wider rights would be passed over, as the next test shows.
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    // The TMPDIR folder is deliberately not created: the lock has to land under the runtime
    // folder.
    LockEnvironment environment(runtime, dir / "tmp");
    const fs::path project = dir / "project";
    fs::create_directory(project);
    fs::create_directory_symlink(project, dir / "alias");

    const pid_t holder = hold_lock_in_child(project);
    ASSERT_GT(holder, 0);
    // The same folder through another path has the same lock.
    auto second = acquire_app_icon_install_lock(dir / "alias");
    ASSERT_FALSE(second);
    // The message repeats the path as the caller gave it, here the alias, although the lock is
    // shared with the real folder.
    EXPECT_EQ(second.error().message,
              "Another Vantorel process is already installing an app icon in " + (dir / "alias").string());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    const fs::path folder = runtime / "vantorel-app-icon-locks";
    ASSERT_TRUE(fs::is_directory(folder));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions. The locking code
    // made this folder itself, so 0700 is its doing.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The child locked `project` and the parent tried `alias`, yet there is one file: both paths
    // led to the same lock name.
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    const fs::path lock_file = fs::directory_iterator(folder)->path();
    EXPECT_EQ(lock_file.filename().string().size(), 64u + 5u);
    // Marks the existing file so that the last check can tell reuse from truncation or
    // replacement.
    write_file(lock_file, "left over");
    {
        // Succeeds because the holder was killed and waited for above: the end of its process
        // released the lock although no destructor ran there.
        auto lock = acquire_app_icon_install_lock(project);
        ASSERT_TRUE(lock) << lock.error().message;
        // Within one process a second holder is refused too.
        EXPECT_FALSE(acquire_app_icon_install_lock(project));
    }
    // The lock from the block above was released when its scope ended, so the folder can be locked
    // again.
    EXPECT_TRUE(acquire_app_icon_install_lock(project));
    EXPECT_EQ(read_file(lock_file), "left over");  // reused, never truncated or deleted
}

TEST(AppIconInstallLock, LockFolderMustBePrivate) {
    TempDir dir;
    const fs::path project = dir / "project";
    fs::create_directory(project);
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    const fs::path open_runtime = dir / "open-runtime";
    fs::create_directory(open_runtime);
    ::chmod(open_runtime.c_str(), 0755);
    // A runtime folder open to others is not used; the per-user folder under TMPDIR is.
    LockEnvironment environment(open_runtime, tmp);
    // The name carries the effective user id, so user 1000 gets a folder ending in "-1000" and
    // users sharing one TMPDIR don't collide.
    const fs::path folder = tmp / ("vantorel-app-icon-locks-" + std::to_string(::geteuid()));
    EXPECT_EQ(app_icon_lock_directory(), folder);

    // Created first by someone else, or open to others: refused.
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    auto open = acquire_app_icon_install_lock(project);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().message,
              "The managed app icon lock directory at " + folder.string() + " is not private to this user");
    // fs::remove throws on a folder that isn't empty, so this also shows that the refused attempt
    // left no lock file in it.
    fs::remove(folder);
    // The target has private rights, so the refusal below can come only from the link itself, not
    // from the permissions.
    fs::create_directory(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(dir / "elsewhere", folder);
    auto redirected = acquire_app_icon_install_lock(project);
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().message, "The managed app icon lock directory is not a real directory");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // Removes the link and not its target. With nothing at that path, the next call creates the
    // folder itself.
    fs::remove(folder);
    EXPECT_TRUE(acquire_app_icon_install_lock(project));

    // The project folder has to exist to be identified, so a missing one is an error and not a
    // lock under a made-up name.
    auto unknown = acquire_app_icon_install_lock(dir / "missing");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Could not identify the project folder for app icon locking");
}

TEST(ProjectMetadataDir, CreatesOrAcceptsOnlyARealDirectory) {
    TempDir dir;
    const fs::path project = dir.path();
    // `created` tells whether this very call made the folder. Rollback later needs it to decide
    // whether the folder may be removed.
    auto made = ensure_project_metadata_dir(project);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(made->created);
    EXPECT_EQ(made->path, project / ".vantorel");
    auto again = ensure_project_metadata_dir(project);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->created);

    fs::remove(project / ".vantorel");
    write_file(project / ".vantorel", "a file");
    const std::string refused = (project / ".vantorel").string() +
                                " must be a real directory before Vantorel can install managed assets";
    EXPECT_EQ(ensure_project_metadata_dir(project).error().message, refused);
    fs::remove(project / ".vantorel");
    fs::create_directory(dir / "other");
    // The link leads to a perfectly good directory and is still refused with the same message as
    // the plain file: the entry itself is judged, not what it points to.
    fs::create_directory_symlink(dir / "other", project / ".vantorel");
    EXPECT_EQ(ensure_project_metadata_dir(project).error().message, refused);
}

TEST(ProjectMetadataDir, RemovedOnlyWhenCreatedAndEmpty) {
    TempDir dir;
    const fs::path folder = dir / ".vantorel";
    fs::create_directory(folder);
    // The folder is empty, but the flag says the caller didn't create it, so it stays.
    remove_directory_if_empty(folder, false);
    EXPECT_TRUE(fs::exists(folder));
    write_file(folder / "keep", "x");
    // Now the flag allows removal, but the content forbids it. Both conditions must hold before
    // the folder goes.
    remove_directory_if_empty(folder, true);
    EXPECT_TRUE(fs::exists(folder));
    fs::remove(folder / "keep");
    remove_directory_if_empty(folder, true);
    EXPECT_FALSE(fs::exists(folder));
    remove_directory_if_empty(folder, true);  // already gone: nothing to do, nothing thrown
}

TEST(ManagedIconStage, WritesNewFilesAndVerifiesThem) {
    TempDir dir;
    const fs::path project = dir.path();
    ManagedIconBundle files;
    // The contents differ from name to name, so bytes written under the wrong name would show. The
    // bundle keeps the order of managed_icon_file_names, and the checks on icon.png further down
    // rely on it being the first.
    for (std::string_view name : managed_icon_file_names) {
        auto file = hash_managed_icon_file(name, "bytes of " + std::string(name));
        ASSERT_TRUE(file);
        files.push_back(*file);
    }
    const std::string stage = ".app-icon-stage-1";
    const fs::path stage_path = project / ".vantorel" / stage;
    // Staging doesn't create its folder; the caller must have done so.
    auto missing = stage_managed_icon_files(project, stage, stage_path, files);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Could not inspect the managed app icon stage: No such file or directory (os error 2)");
    fs::create_directories(stage_path);
    ASSERT_TRUE(stage_managed_icon_files(project, stage, stage_path, files));
    for (const ManagedIconFile& file : files) EXPECT_EQ(read_file(stage_path / file.name), file.bytes);
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    auto staged_names = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(stage_path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> nine(managed_icon_file_names.begin(), managed_icon_file_names.end());
    std::sort(nine.begin(), nine.end());
    // Each file was written under another name and moved into place: only the nine are left.
    EXPECT_EQ(staged_names(), nine);
    // Nothing is ever overwritten, and the refused file's temporary goes.
    auto again = stage_managed_icon_files(project, stage, stage_path, files);
    // The second run stops at the first file of the bundle, which already exists, so the error
    // names icon.png.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Could not stage icon.png: File exists (os error 17)");
    EXPECT_EQ(staged_names(), nine);
    EXPECT_EQ(read_file(stage_path / "icon.png"), files[0].bytes);

    fs::create_directory(project / "real-stage");
    // The link sits at a valid stage location inside the metadata folder. It must be refused
    // before anything is written through it, which the emptiness check on its target confirms.
    fs::create_directory_symlink(project / "real-stage", project / ".vantorel" / ".app-icon-stage-2");
    auto linked = stage_managed_icon_files(project, ".app-icon-stage-2", project / ".vantorel" / ".app-icon-stage-2", files);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, "The managed app icon staging path is not a real directory");
    EXPECT_TRUE(fs::is_empty(project / "real-stage"));
}

TEST(ManagedIconStage, AbandonedStageIsDeletedOnlyWhileItHoldsWhatWasWritten) {
    TempDir dir;
    const fs::path project = dir.path();
    ManagedIconBundle files;
    for (std::string_view name : managed_icon_file_names) files.push_back(*hash_managed_icon_file(name, "bytes of " + std::string(name)));
    // Rebuilds the state an install leaves when it stops after `count` files: metadata folder,
    // journal, and a stage under the name the journal chose. The metadata folder survives from one
    // call to the next and is simply accepted again.
    auto prepare = [&](std::size_t count) {
        auto metadata = ensure_project_metadata_dir(project);
        EXPECT_TRUE(metadata);
        auto journal = write_managed_icon_install_journal(metadata->path, files);
        EXPECT_TRUE(journal);
        const fs::path stage = metadata->path / journal->stage_name;
        fs::create_directory(stage);
        for (std::size_t i = 0; i < count; ++i) write_file(stage / files[i].name, files[i].bytes);
        return std::make_pair(*journal, stage);
    };
    // Nine is a complete stage, three one that stopped partway, zero one that was only just
    // created. Missing files are no obstacle to cleaning; an empty metadata folder afterwards
    // means that stage and journal are both gone.
    for (std::size_t count : {9u, 3u, 0u}) {
        auto [journal, stage] = prepare(count);
        ASSERT_TRUE(clean_managed_icon_staging(project, stage, files, journal)) << count;
        EXPECT_TRUE(fs::is_empty(project / ".vantorel")) << count;
    }
    {  // Never created: only the journal goes.
        auto [journal, stage] = prepare(0);
        fs::remove(stage);
        ASSERT_TRUE(clean_managed_icon_staging(project, stage, files, journal));
        EXPECT_TRUE(fs::is_empty(project / ".vantorel"));
    }
    {
        auto [journal, stage] = prepare(9);
        // One foreign file keeps everything: the journal and even the untouched icon.png stay, so
        // the contents are checked before anything is deleted.
        write_file(stage / "notes.txt", "mine");
        auto kept = clean_managed_icon_staging(project, stage, files, journal);
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error().message,
                  "The managed icon staging directory at " + stage.string() + " contains unexpected data; it was preserved");
        EXPECT_TRUE(fs::exists(journal.path));
        EXPECT_TRUE(fs::exists(stage / "icon.png"));
        // Cleared by hand because the refusal left it all in place, and the next block starts from
        // an empty metadata folder.
        fs::remove_all(stage);
        fs::remove(journal.path);
    }
    {
        auto [journal, stage] = prepare(9);
        // Both texts are 18 characters long, so comparing sizes would miss the swap; only the
        // content gives it away.
        write_file(stage / "16x16.png", "bytes of 32x32.png");
        auto kept = clean_managed_icon_staging(project, stage, files, journal);
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error().message, "The managed icon staging entry 16x16.png changed; the directory was preserved");
        EXPECT_TRUE(fs::exists(journal.path));
        EXPECT_TRUE(fs::exists(stage / "icon.png"));
        // The last part of the path is the right stage name but its parent is wrong. The name
        // alone isn't enough; the stage must lie in the project's metadata folder.
        auto outside = clean_managed_icon_staging(project, project / "elsewhere" / journal.stage_name, files, journal);
        ASSERT_FALSE(outside);
        EXPECT_EQ(outside.error().message, "The managed icon staging path left the project metadata directory");
    }
}


TEST(ManagedIconQuarantine, RollsBackAnInstalledFolderOnlyWhileItHoldsWhatWasWritten) {
    ManagedIconBundle files;
    for (std::string_view name : managed_icon_file_names) files.push_back(*hash_managed_icon_file(name, "bytes of " + std::string(name)));
    struct Case {
        const char* name;
        // Decides whether the metadata folder is made by the test or by
        // ensure_project_metadata_dir, and so which `created` flag the rollback receives.
        bool metadata_existed;
        std::function<void(const fs::path& icon)> meddle;  // between the move into place and the rollback
        std::string expected_error;                       // empty: rolled back
    };
    const std::vector<Case> cases = {
        {"created metadata folder goes too", false, nullptr, ""},
        {"existing metadata folder stays", true, nullptr, ""},
        // The proof's sentence ends with a full stop before the next.
        {"edited file", true, [](const fs::path& icon) { write_file(icon / "32x32.png", "changed"); },
         "Managed icon file 32x32.png changed during installation. The managed directory was preserved because it "
         "changed concurrently."},
        {"added file", false, [](const fs::path& icon) { write_file(icon / "notes.txt", "mine"); },
         "The managed app icon directory contains unexpected data: notes.txt. The managed directory was preserved "
         "because it changed concurrently."},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path project = dir.path();
        if (c.metadata_existed) fs::create_directory(project / ".vantorel");
        auto metadata = ensure_project_metadata_dir(project);
        ASSERT_TRUE(metadata) << c.name;
        ASSERT_EQ(metadata->created, !c.metadata_existed) << c.name;
        auto journal = write_managed_icon_install_journal(metadata->path, files);
        ASSERT_TRUE(journal) << c.name;
        // Stands in for a finished move into place: the files are written straight into the final
        // folder while the journal still exists.
        const fs::path icon = metadata->path / "app-icon";
        fs::create_directory(icon);
        for (const ManagedIconFile& file : files) write_file(icon / file.name, file.bytes);
        // An empty std::function tests as false, so the undisturbed cases skip this.
        if (c.meddle) c.meddle(icon);

        auto result = quarantine_managed_icon_dir_for_rollback(project, metadata->path, files, metadata->created, *journal);
        if (c.expected_error.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            // With metadata_existed false the folder must be gone, with true it must remain. The
            // emptiness check is limited to the second case because fs::is_empty throws on a
            // missing path.
            EXPECT_EQ(fs::exists(metadata->path), c.metadata_existed) << c.name;
            if (c.metadata_existed) EXPECT_TRUE(fs::is_empty(metadata->path)) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, c.expected_error) << c.name;
            EXPECT_TRUE(fs::exists(icon / "icon.png")) << c.name;
            EXPECT_TRUE(fs::exists(journal->path)) << c.name;
            // A refused rollback must not leave the folder, or a second one, under its temporary
            // quarantine name.
            for (const auto& entry : fs::directory_iterator(metadata->path)) {
                EXPECT_FALSE(entry.path().filename().string().starts_with(".app-icon-rollback-")) << c.name;
            }
        }
    }
}

// Something written into the icon folder between the caller's proof and the rename shows under
// the quarantine name: the folder goes back to its own name, or stays where it is when that name
// was taken meanwhile, and each message's sentences are ended before the next is joined. A move
// that fails names the icon folder.
TEST(ManagedIconQuarantine, AFolderChangedUnderTheQuarantineNameIsPutBackOrKept) {
    ManagedIconBundle files;
    for (std::string_view name : managed_icon_file_names) files.push_back(*hash_managed_icon_file(name, "bytes of " + std::string(name)));
    const std::string unexpected = "The managed app icon directory contains unexpected data: notes.txt";
    struct Case {
        const char* name;
        bool placed;        // whether app-icon is there to move
        bool name_taken;    // a folder appears at app-icon while the quarantine is proved
        std::string error;  // "Q" stands for the quarantine's path
        const char* left;   // where the folder is afterwards: "app-icon", "Q" or none
    };
    // In the second case the folder that takes the name is empty. A plain rename could replace an
    // empty directory, so "File exists" shows that the move back refuses to replace even that.
    const std::vector<Case> cases = {
        {"restored", true, false,
         unexpected + ". The concurrently changed managed directory was restored and preserved.", "app-icon"},
        {"kept under the quarantine name", true, true,
         unexpected + ". The changed managed directory was preserved at Q because its original name could not be "
                      "restored: Could not move the managed icon directory without replacing another file: File "
                      "exists (os error 17)",
         "Q"},
        {"nothing to move", false, false,
         "Could not quarantine it: Could not move the managed icon directory without replacing another file: No "
         "such file or directory (os error 2)",
         nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path project = dir.path();
        const fs::path metadata = project / ".vantorel";
        fs::create_directories(metadata);
        if (c.placed) {
            fs::create_directory(metadata / "app-icon");
            for (const ManagedIconFile& file : files) write_file(metadata / "app-icon" / file.name, file.bytes);
        }
        fs::path quarantine;
        // The callback runs after the folder has been moved and gets only its new name, so the
        // path is rebuilt here and remembered for the checks. Adding the file and taking the old
        // name before the proof returns puts both changes inside the window under test. When there
        // is nothing to move, the callback doesn't run and `quarantine` stays empty.
        auto result = quarantine_managed_icon_dir(metadata, "app-icon", "Could not quarantine it: ",
                                                  [&](std::string_view moved) {
                                                      quarantine = metadata / std::string(moved);
                                                      write_file(quarantine / "notes.txt", "mine");
                                                      if (c.name_taken) fs::create_directory(metadata / "app-icon");
                                                      return verify_installed_managed_icon_dir(project, moved, files);
                                                  });
        ASSERT_FALSE(result) << c.name;
        std::string expected = c.error;
        // The quarantine name is known only after the call, so it is filled in here. The match
        // starts at the space before "at", and skipping the four characters of " at " lands on the
        // Q, which is the one character replaced.
        if (const std::size_t at = expected.find(" at Q "); at != std::string::npos) {
            expected.replace(at + 4, 1, quarantine.string());
        }
        EXPECT_EQ(result.error().message, expected) << c.name;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(metadata)) {
            // The folder is recognised by its added file, not by its name, so the empty app-icon
            // of the second case isn't counted. Exactly one match, or none when nothing was
            // placed, shows that the folder was neither lost nor duplicated.
            if (fs::exists(entry.path() / "notes.txt")) {
                names.push_back(entry.path() == quarantine ? "Q" : entry.path().filename().string());
            }
        }
        EXPECT_EQ(names, c.left ? std::vector<std::string>{c.left} : std::vector<std::string>{}) << c.name;
    }
}

}  // namespace
}  // namespace vantorel
