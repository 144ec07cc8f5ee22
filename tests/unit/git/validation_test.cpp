/*
 * Builds real Git repositories in temporary folders, alters their metadata, and checks the exact
 * sentence with which validation accepts or refuses each one. Fixture commands run through a small
 * process helper, while the functions under test get the finished folder and their Status is
 * flattened to text, with "ok" for success. The suite's fixture class first points the process
 * environment at a private home, because the child processes inherit it, and restores it
 * afterwards. The closing fingerprint test uses no repository: it records the bytes fed to a hash
 * sink and compares them with a layout built by hand.
 */
#include "git/validation.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program. Handing it to the spawn call lets the fixture git
// see the variables the suite changed with setenv.
extern char** environ;

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Failures that carry Git's own output are expected to start with this text and a colon, as in the
// "not a git repository" check below.
const std::string context = "Could not verify the project Git repository";
// Shared by three layouts: a linked worktree, a submodule, and a project whose .git is a symbolic
// link.
const std::string standalone_message =
    "Publishing requires a standalone, non-symlinked .git directory inside the selected project; "
    "linked worktrees and redirected Git metadata are not supported";

// Runs the real git for a fixture (never through the code under test) and returns its output.
std::string git(const fs::path& cwd, std::vector<std::string> args) {
    // The -C option gives Git its folder without changing the working directory of the test
    // process. The error text further down skips exactly these three leading entries.
    args.insert(args.begin(), {"git", "-C", cwd.string()});
    // These pointers refer into the strings of args, so args must not be changed or resized from
    // here until the spawn has happened. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Only standard output goes through this pipe. Standard error is left inherited, so Git's own
    // complaints appear in the test output.
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a command that asks for input sees end of file
    // instead of waiting on a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child performs these actions in the order they were added: the write end has to become
    // descriptor 1 before the original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = 0;
    // Searches PATH for git and returns an error number directly, with zero for success.
    int spawned = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
    // The parent's copy of the write end is closed next, before any reading. While it stayed open,
    // the loop below would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while (spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    ::close(out[0]);
    // The wait comes after the pipe is drained. A child with more output than the pipe can hold
    // would otherwise block while writing and never exit.
    int status = 0;
    // The order of these tests matters: after a failed spawn there is no child to wait for, and
    // the exit code has a meaning only once WIFEXITED holds. A child ended by a signal therefore
    // counts as a failure too.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::string line;
        // Starting at 3 leaves out "git", "-C" and the folder, so the exception names just the
        // command, such as " init -q".
        for (std::size_t i = 3; i < args.size(); ++i) line += " " + args[i];
        throw std::runtime_error("fixture git failed:" + line);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Trailing line ends are gone by now, so a printed hash can go straight back in as an
    // argument, as the replace test does with HEAD and HEAD~1.
    return text;
}

// A temporary folder may itself lie behind a symbolic link, while the expected sentences name
// resolved paths. The result is dereferenced without a check, so callers pass paths they have
// already created.
std::string canonical_text(const fs::path& path) { return platform::canonical_path(path)->path.string(); }

// Turning both outcomes into text lets a single EXPECT_EQ cover them, and a mismatch then prints
// the sentence that was actually returned.
std::string message_of(const Status& status) { return status ? std::string("ok") : status.error().message; }

// Missing parent folders are created, which a pipe deep below logs may need. mkfifo fails when the
// name is taken, so callers remove an existing file first.
void make_fifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

// Runs a check that must not block on a named pipe. Should it block anyway, writers are opened
// and closed on the pipe until the check ends, so each blocked reader sees end of file and the
// suite can go on.
Status without_blocking(const fs::path& fifo, std::function<Status()> check) {
    // The async policy forces a separate thread. A deferred task would not start until get(), so
    // the timed waits below could not observe it running.
    auto future = std::async(std::launch::async, std::move(check));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the check blocked on the named pipe " << fifo;
        while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            // With O_NONBLOCK this open fails at once when nobody is reading, instead of blocking
            // this thread as well. When it succeeds, a reader was waiting, and the close gives it
            // end of file.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    // Returns after the check has ended, so callers may capture their locals by reference. An
    // exception thrown inside the check is rethrown here.
    return future.get();
}

// Every fixture Git and every Git the code under test runs reads this home's configuration only.
class GitValidation : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The old values are stored before the first
    // setenv, so teardown can put back what the process started with.
    static void SetUpTestSuite() {
        home_ = std::make_unique<TempDir>();
        for (const char* name : {"HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // The value is copied into a string because a later setenv may invalidate the pointer
            // from getenv. An unset variable is kept as nullopt, which differs from one set to an
            // empty value.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        fs::path config = home_->path() / ".gitconfig";
        // Commits need a name and address. The branch name is fixed because one pipe case uses
        // logs/refs/heads/main, and the file protocol must be allowed for the submodule that is
        // added from a local folder.
        write_file(config,
                   "[user]\n\tname = Fixture\n\temail = fixture@example.invalid\n"
                   "[init]\n\tdefaultBranch = main\n"
                   "[protocol \"file\"]\n\tallow = always\n"
                   "[advice]\n\tgraftFileDeprecated = false\n\tdetachedHead = false\n");
        ::setenv("HOME", home_->path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_->path() / ".config").c_str(), 1);
        ::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    }

    // Variables are restored before the home is deleted, so none of the four is left pointing at a
    // removed folder. Those that were unset become unset again.
    static void TearDownTestSuite() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        // Both members are static and outlive a run of the suite. Emptying the list keeps a
        // repeated run in the same process from restoring entries twice.
        saved_.clear();
        home_.reset();
    }

    // A repository with two commits on main (so there are reflogs, an index and loose objects).
    fs::path make_repo(const std::string& name, std::vector<std::string> init_args = {}) {
        fs::path repo = dir / name;
        fs::create_directories(repo);
        // Extra options go after "init -q", so the SHA-256 case runs "git init -q
        // --object-format=sha256".
        std::vector<std::string> args{"init", "-q"};
        args.insert(args.end(), init_args.begin(), init_args.end());
        git(repo, args);
        // The text differs in each round because Git refuses a commit without changes. Two commits
        // are needed so that HEAD~1 exists and a clone of depth 1 really cuts history off.
        for (int i = 1; i <= 2; ++i) {
            write_file(repo / "file.txt", "line " + std::to_string(i) + "\n");
            git(repo, {"add", "file.txt"});
            git(repo, {"commit", "-q", "-m", "commit " + std::to_string(i)});
        }
        return repo;
    }

    // GoogleTest builds a new fixture object for each test, so repository names have to be unique
    // just within one test.
    TempDir dir;
    // Static because the suite hooks are static and this state has to outlast the separate fixture
    // object of each test.
    static inline std::unique_ptr<TempDir> home_;
    static inline std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(GitValidation, OrdinaryAndFreshRepositoriesAreStandalone) {
    fs::path repo = make_repo("ordinary");
    EXPECT_EQ(message_of(resolve_worktree_root(repo, context)), "ok");
    EXPECT_EQ(message_of(validate_standalone_git_dir(repo, context)), "ok");
    EXPECT_EQ(check_ref_storage(repo, context).value(), "files");

    // Nothing staged yet: no index file, no logs, no packed refs.
    fs::path fresh = dir / "fresh";
    fs::create_directories(fresh);
    git(fresh, {"init", "-q"});
    // Confirms the premise: without this, a Git that wrote an index during init would leave the
    // case of a missing index untested.
    ASSERT_FALSE(fs::exists(fresh / ".git" / "index"));
    EXPECT_EQ(message_of(validate_standalone_git_dir(fresh, context)), "ok");

    // Missing logs and info folders are fine too.
    fs::remove_all(repo / ".git" / "logs");
    fs::remove_all(repo / ".git" / "info");
    EXPECT_EQ(message_of(validate_standalone_git_dir(repo, context)), "ok");
}

// Git finds a repository from any folder inside it, so success of the Git command is not enough:
// the root it reports has to be the selected folder. The cases cover subfolders, unusual names,
// links and configuration.
TEST_F(GitValidation, WorktreeRootMustBeTheFolderItself) {
    fs::path repo = make_repo("outer");
    fs::create_directories(repo / "sub");
    write_file(repo / "sub" / "x.txt", "x");

    EXPECT_EQ(message_of(resolve_worktree_root(repo / "sub", context)),
              "Git resolved a different worktree root: " + canonical_text(repo));

    // Git's path is compared as its bytes and named in the sentence as text.
    fs::path named = make_repo("outer\xff");
    fs::create_directories(named / "sub");
    EXPECT_EQ(message_of(resolve_worktree_root(named, context)), "ok");
    // The byte FF is not valid UTF-8, so the sentence shows the replacement character, EF BF BD.
    // The expected text is assembled from the parent folder because canonical_text(named) would
    // bring the raw byte back.
    EXPECT_EQ(message_of(resolve_worktree_root(named / "sub", context)),
              "Git resolved a different worktree root: " + canonical_text(dir.path()) +
                  "/outer\xEF\xBF\xBD");

    // Git also searches parent folders, so this case depends on no folder above the temporary
    // directory being a repository.
    fs::path plain = dir / "plain";
    fs::create_directories(plain);
    std::string not_repo = message_of(resolve_worktree_root(plain, context));
    // Finding the text at position 0 is a prefix test. The rest of Git's message is left open.
    EXPECT_EQ(not_repo.rfind(context + ": fatal: not a git repository", 0), 0u) << not_repo;

    // Inside the metadata folder Git answers "false".
    EXPECT_EQ(message_of(resolve_worktree_root(repo / ".git", context)),
              "Git did not identify the selected folder as a worktree");

    // A folder reached through a symbolic link is the same worktree once resolved.
    fs::create_directory_symlink(repo, dir / "alias");
    EXPECT_EQ(message_of(resolve_worktree_root(dir / "alias", context)), "ok");
    EXPECT_EQ(message_of(validate_standalone_git_dir(dir / "alias", context)), "ok");

    // core.worktree in the repository's configuration sends Git to the folder above.
    git(repo, {"config", "core.worktree", dir.path().string()});
    // This stays the last step for repo: its configuration now names another root, so the earlier
    // expectations would no longer hold.
    EXPECT_EQ(message_of(resolve_worktree_root(repo, context)),
              "Git resolved a different worktree root: " + canonical_text(dir.path()));
}

TEST_F(GitValidation, LinkedWorktreesSubmodulesAndBareRepositoriesAreNotStandalone) {
    // Pins the length of the joined literals, so an edit that drops a space at one of the joins is
    // noticed.
    ASSERT_EQ(standalone_message.size(), 154u);
    fs::path repo = make_repo("main");

    fs::path worktree = dir / "linked";
    git(repo, {"worktree", "add", "-q", worktree.string()});
    // The two checks answer different questions. A linked worktree is its own root and passes
    // here, yet its .git is a file that points to the main repository, so the next check refuses
    // it.
    EXPECT_EQ(message_of(resolve_worktree_root(worktree, context)), "ok");
    EXPECT_EQ(message_of(validate_standalone_git_dir(worktree, context)), standalone_message);

    fs::path library = make_repo("library");
    git(repo, {"submodule", "add", "-q", library.string(), "lib"});
    // The refusal below rests on Git keeping a submodule's metadata in the outer repository and
    // leaving a plain .git file here, so that premise is confirmed first.
    ASSERT_TRUE(fs::is_regular_file(repo / "lib" / ".git"));
    EXPECT_EQ(message_of(resolve_worktree_root(repo / "lib", context)), "ok");
    EXPECT_EQ(message_of(validate_standalone_git_dir(repo / "lib", context)), standalone_message);

    fs::path elsewhere = make_repo("target");
    fs::path linked_meta = dir / "linked-meta";
    fs::create_directories(linked_meta);
    // The target is a complete repository, so the link itself is the only thing to object to.
    fs::create_directory_symlink(elsewhere / ".git", linked_meta / ".git");
    EXPECT_EQ(message_of(validate_standalone_git_dir(linked_meta, context)), standalone_message);

    fs::path bare = dir / "bare.git";
    fs::create_directories(bare);
    git(bare, {"init", "-q", "--bare"});
    EXPECT_EQ(message_of(resolve_worktree_root(bare, context)),
              "Git did not identify the selected folder as a worktree");
    // A bare repository keeps its metadata at the top level. There is no .git entry to find, and
    // the operating system's error becomes part of the sentence.
    EXPECT_EQ(message_of(validate_standalone_git_dir(bare, context)),
              "Publishing requires a standalone .git directory inside the selected project: "
              "No such file or directory (os error 2)");

    // Here the project folder itself is absent, so the failure belongs to an earlier step and has
    // its own sentence.
    EXPECT_EQ(message_of(validate_standalone_git_dir(dir / "missing", context)),
              "Could not resolve the selected project folder: No such file or directory (os error 2)");
}

TEST_F(GitValidation, UnsupportedHistoryAndFormatsAreRefused) {
    fs::path source = make_repo("source");
    fs::path shallow = dir / "shallow";
    git(dir.path(), {"clone", "-q", "--depth", "1", "file://" + source.string(), shallow.string()});
    EXPECT_EQ(message_of(validate_standalone_git_dir(shallow, context)),
              "Shallow Git repositories cannot be published because their hidden history was not "
              "reviewed");

    fs::path sha256 = make_repo("sha256", {"--object-format=sha256"});
    EXPECT_EQ(message_of(validate_standalone_git_dir(sha256, context)),
              "Git object format sha256 is not supported for GitHub publishing; Vantorel currently "
              "requires SHA-1");

    // Format version 0 lets this Git run while the key names another reference backend.
    fs::path reftable = make_repo("reftable");
    git(reftable, {"config", "extensions.refStorage", "reftable"});
    // Reading the setting succeeds and merely reports the name. Refusing it is left to the full
    // validation on the next lines.
    EXPECT_EQ(check_ref_storage(reftable, context).value(), "reftable");
    EXPECT_EQ(message_of(validate_standalone_git_dir(reftable, context)),
              "Git reference format reftable is not supported for GitHub publishing; Vantorel "
              "currently requires file-based refs");

    // An empty value counts as file-based refs; an include is not followed.
    fs::path empty_value = make_repo("empty-value");
    git(empty_value, {"config", "extensions.refStorage", ""});
    EXPECT_EQ(check_ref_storage(empty_value, context).value(), "files");
    fs::path included = make_repo("included");
    write_file(dir / "include.cfg", "[extensions]\n\trefStorage = reftable\n");
    git(included, {"config", "include.path", (dir / "include.cfg").string()});
    EXPECT_EQ(check_ref_storage(included, context).value(), "files");

    // The temporary folder contains repositories but is not one itself, so the configuration
    // cannot be read. Only the start of the sentence is compared, since the rest is not fixed
    // here.
    std::string broken = check_ref_storage(dir.path(), context).error().message;
    EXPECT_EQ(broken.rfind(context + ": could not inspect the Git reference format: ", 0), 0u) << broken;
}

TEST_F(GitValidation, ReplaceRefsAreIgnored) {
    fs::path replaced = make_repo("replaced");
    std::string head = git(replaced, {"rev-parse", "HEAD"});
    std::string parent = git(replaced, {"rev-parse", "HEAD~1"});
    git(replaced, {"replace", head, parent});
    // Proves that the replacement was really stored. Otherwise the "ok" below would say nothing
    // about replacement refs.
    ASSERT_FALSE(git(replaced, {"for-each-ref", "refs/replace"}).empty());
    // Every Git run here turns replacements off, so the repository reads as it is stored.
    EXPECT_EQ(message_of(validate_standalone_git_dir(replaced, context)), "ok");
}

TEST_F(GitValidation, RedirectionFilesAreRefusedEvenWhenEmpty) {
    struct Case {
        const char* name;
        const char* file;     // below .git
        const char* content;
        const char* expected_tail;  // after the repository's canonical path
    };
    // The presence of the file is what counts. An empty alternates file names no other store, and
    // a commondir of "." leads back to the same folder, so Git's answers stay as they were, yet
    // both are refused.
    const std::vector<Case> cases = {
        {"alternates_empty", "objects/info/alternates", "", "/.git/objects/info/alternates"},
        {"http_alternates", "objects/info/http-alternates", "https://example.invalid/objects\n",
         "/.git/objects/info/http-alternates"},
        {"commondir_to_itself", "commondir", ".\n", "/.git/commondir"},
    };
    // Each case gets a new repository named after it, so no alteration carries over, and the trace
    // names the case when an expectation fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path repo = make_repo(c.name);
        write_file(repo / ".git" / c.file, c.content);
        EXPECT_EQ(message_of(validate_standalone_git_dir(repo, context)),
                  "Git metadata redirects through " + canonical_text(repo) + c.expected_tail +
                      "; Vantorel will not publish this repository");
    }

    // A common directory elsewhere is caught by Git's own answer first.
    fs::path other = make_repo("other");
    fs::path repo = make_repo("commondir_elsewhere");
    write_file(repo / ".git" / "commondir", (other / ".git").string() + "\n");
    EXPECT_EQ(message_of(validate_standalone_git_dir(repo, context)),
              "Git resolved a different common metadata directory: " + canonical_text(other / ".git"));
}

TEST_F(GitValidation, LinksAndHardLinksInsideMetadataAreRefused) {
    struct Case {
        const char* name;
        // Alters a healthy repository. The expected sentence is a function as well because most
        // sentences contain a path that is known only once the repository exists.
        std::function<void(const fs::path& git_dir)> arrange;
        std::function<std::string(const fs::path& git_dir)> expected;
    };
    const std::vector<Case> cases = {
        {"index_symlink",
         [](const fs::path& g) {
             // The file is moved and linked back, so its contents remain reachable and Git keeps
             // working. The refusal therefore comes from the link and not from a missing index.
             fs::rename(g / "index", g / "index.real");
             fs::create_symlink(g / "index.real", g / "index");
         },
         [](const fs::path&) {
             return std::string("The Git index file redirects through a symlink or reparse point; "
                                "Vantorel will not publish redirected metadata");
         }},
        {"config_symlink",
         [](const fs::path& g) {
             // Unlike the index case, the target is relative and resolves within .git. A link that
             // stays inside the metadata folder is refused as well.
             fs::rename(g / "config", g / "config.real");
             fs::create_symlink("config.real", g / "config");
         },
         [](const fs::path&) {
             return std::string("The Git configuration file redirects through a symlink or "
                                "reparse point; Vantorel will not publish redirected metadata");
         }},
        {"refs_heads_symlink",
         [](const fs::path& g) {
             // The branches move to a folder outside refs but still inside .git, and Git can still
             // reach them through the link.
             fs::rename(g / "refs" / "heads", g / "heads.real");
             fs::create_directory_symlink(g / "heads.real", g / "refs" / "heads");
         },
         [](const fs::path& g) {
             return "Git reference storage redirects through a symlink or reparse point at " +
                    (g / "refs" / "heads").string() + "; Vantorel will not publish this repository";
         }},
        {"hard_linked_reflog",
         [](const fs::path& g) { fs::create_hard_link(g / "logs" / "HEAD", g / "HEAD.log.copy"); },
         [](const fs::path& g) {
             // The second name lies outside logs, so the sentence names the reflog itself: a file
             // in logs must have no other name anywhere.
             return "Git reflog storage contains a non-regular or hard-linked file at " +
                    (g / "logs" / "HEAD").string() + "; Vantorel will not publish this repository";
         }},
        {"hard_linked_object_passes",
         [](const fs::path& g) {
             // Hard-linked objects are ordinary, since a local git clone shares its object files
             // this way. One linked object is enough for the case, so the search stops at the
             // first regular file.
             for (const auto& entry : fs::recursive_directory_iterator(g / "objects")) {
                 if (entry.is_regular_file()) {
                     fs::create_hard_link(entry.path(), g / "object.copy");
                     return;
                 }
             }
             throw std::runtime_error("no loose object");
         },
         [](const fs::path&) { return std::string("ok"); }},
        {"packed_refs_symlink",
         [](const fs::path& g) {
             // The fixture has no packed refs, so a file has to be written first. It holds a
             // header line and lists no refs.
             write_file(g / "packed-refs.real", "# pack-refs with: peeled fully-peeled sorted \n");
             fs::create_symlink(g / "packed-refs.real", g / "packed-refs");
         },
         [](const fs::path& g) {
             return "Git packed references redirects through a symlink or reparse point at " +
                    (g / "packed-refs").string() + "; Vantorel will not publish this repository";
         }},
        {"info_symlink",
         [](const fs::path& g) {
             fs::rename(g / "info", g / "info.real");
             fs::create_directory_symlink(g / "info.real", g / "info");
         },
         [](const fs::path& g) {
             return "Git information storage redirects through a symlink or reparse point at " +
                    (g / "info").string() + "; Vantorel will not publish this repository";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path repo = make_repo(c.name);
        // The expected sentences use the resolved path, while the check below receives the folder
        // as the test knows it.
        fs::path git_dir = fs::path(canonical_text(repo)) / ".git";
        c.arrange(git_dir);
        EXPECT_EQ(message_of(validate_standalone_git_dir(repo, context)), c.expected(git_dir));
    }
}

TEST_F(GitValidation, NamedPipesInsideMetadataNeverBlock) {
    struct Case {
        const char* name;
        const char* fifo;  // below .git; replaces a file when one is there
        std::function<std::string(const fs::path& git_dir)> expected;
    };
    // Two sentences are possible: a pipe among the reflogs is reported like a hard-linked reflog,
    // while config, HEAD and shallow get the sentence for special files.
    const std::vector<Case> cases = {
        {"reflog_pipe", "logs/refs/heads/main",
         [](const fs::path& g) {
             return "Git reflog storage contains a non-regular or hard-linked file at " +
                    (g / "logs" / "refs" / "heads" / "main").string() +
                    "; Vantorel will not publish this repository";
         }},
        // Git itself would open these while it answers the checks.
        {"config_pipe", "config",
         [](const fs::path& g) {
             return "Git metadata at " + (g / "config").string() +
                    " is a named pipe, socket or device; Vantorel will not publish this repository";
         }},
        {"head_pipe", "HEAD",
         [](const fs::path& g) {
             return "Git metadata at " + (g / "HEAD").string() +
                    " is a named pipe, socket or device; Vantorel will not publish this repository";
         }},
        {"shallow_pipe", "shallow",
         [](const fs::path& g) {
             return "Git metadata at " + (g / "shallow").string() +
                    " is a named pipe, socket or device; Vantorel will not publish this repository";
         }},
        // Nothing reads a stray pipe among the objects, and the walk does not open it.
        {"object_pipe", "objects/stray", [](const fs::path&) { return std::string("ok"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path repo = make_repo(c.name);
        fs::path git_dir = fs::path(canonical_text(repo)) / ".git";
        fs::path fifo = git_dir / c.fifo;
        // Removing a name that does not exist is no error, so the same line serves the cases where
        // the pipe replaces a file and those where it is new.
        fs::remove(fifo);
        make_fifo(fifo);
        Status result = without_blocking(fifo, [&] { return validate_standalone_git_dir(repo, context); });
        EXPECT_EQ(message_of(result), c.expected(git_dir));
    }

    // A pipe behind a link is judged by what the link leads to.
    fs::path repo = make_repo("linked_pipe");
    fs::path git_dir = fs::path(canonical_text(repo)) / ".git";
    make_fifo(dir / "outside.fifo");
    fs::remove(git_dir / "packed-refs");
    fs::create_symlink(dir / "outside.fifo", git_dir / "packed-refs");
    Status result = without_blocking(dir / "outside.fifo",
                                     [&] { return validate_standalone_git_dir(repo, context); });
    // A packed-refs link to a regular file is reported as a redirect in the test above. Here the
    // sentence about pipes wins, so that finding has to come before the one about links.
    EXPECT_EQ(message_of(result), "Git metadata at " + (git_dir / "packed-refs").string() +
                                      " is a named pipe, socket or device; Vantorel will not publish "
                                      "this repository");
}

TEST_F(GitValidation, GitPathLocationStepsAreCheckedAsWritten) {
    fs::path repo = make_repo("paths");
    fs::path folder = canonical_text(repo);
    fs::path g = folder / ".git";

    struct Case {
        const char* name;
        // The path text as Git would print it, either relative to the project folder or absolute.
        // expected_name is the entry below .git it has to match, and label is the wording used in
        // the sentences.
        std::string printed;
        const char* expected_name;
        const char* label;
        std::string expected;
    };
    // Paths are compared as written, by components: ".git//HEAD" equals ".git/HEAD", but
    // ".git/../.git/config" is refused although it leads to the right file. The last case expects
    // the name HEAD.missing so that the location matches and the missing file itself is reported.
    const std::vector<Case> cases = {
        {"relative", ".git/objects", "objects", "object directory", "ok"},
        {"absolute", (g / "refs").string(), "refs", "reference directory", "ok"},
        {"doubled_separator", ".git//HEAD", "HEAD", "HEAD file", "ok"},
        {"elsewhere", "/elsewhere/objects", "objects", "object directory",
         "Git resolved a different object directory: /elsewhere/objects"},
        {"not_resolved", ".git/../.git/config", "config", "configuration file",
         "Git resolved a different configuration file: " + (folder / ".git/../.git/config").string()},
        {"missing_head", ".git/HEAD.missing", "HEAD.missing", "HEAD file",
         "Could not inspect the Git HEAD file: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of(check_git_path_location(folder, g, c.printed, c.expected_name, c.label)),
                  c.expected);
    }

    // A missing index passes while its folder is the metadata folder itself.
    fs::remove(g / "index");
    // Unlike HEAD, the index may be absent, because a repository has none before something is
    // staged.
    EXPECT_EQ(message_of(check_git_path_location(folder, g, ".git/index", "index", "index file")), "ok");

    // The metadata folder reached through a link in the expected path resolves elsewhere.
    fs::create_directory_symlink(g, folder / "meta-link");
    fs::path linked = folder / "meta-link";
    // The written path matches the expected one, so the comparison by text passes. Resolving the
    // link then leads to .git and not to meta-link.
    EXPECT_EQ(message_of(check_git_path_location(folder, linked, "meta-link/HEAD", "HEAD", "HEAD file")),
              "The Git HEAD file resolves outside the selected .git directory");
    // The index was removed above, so its folder is judged instead and the sentence speaks of the
    // index directory. With the file still there, this case would not reach that step.
    EXPECT_EQ(message_of(check_git_path_location(folder, linked, "meta-link/index", "index", "index file")),
              "The Git index directory resolves outside the selected .git directory");

    // A relative answer is joined to the folder and an absolute one replaces it. Neither path has
    // to exist.
    EXPECT_EQ(resolve_git_output_path("/p", ".git/objects"), fs::path("/p/.git/objects"));
    EXPECT_EQ(resolve_git_output_path("/p", "/abs/objects"), fs::path("/abs/objects"));
}

TEST_F(GitValidation, StorageTreeAndOptionalFileSteps) {
    fs::path root = dir / "store";
    EXPECT_EQ(message_of(check_git_storage_tree(root, "Git reflog storage", true)), "ok");  // missing root

    fs::create_directories(root / "a" / "b");
    write_file(root / "a" / "b" / "single", "x");
    EXPECT_EQ(message_of(check_git_storage_tree(root, "Git reflog storage", true)), "ok");

    fs::create_hard_link(root / "a" / "b" / "single", dir / "twin");
    // The last argument switches the hard-link rule: with false the twin passes, as for objects,
    // and with true the same tree is refused.
    EXPECT_EQ(message_of(check_git_storage_tree(root, "Git object storage", false)), "ok");
    EXPECT_EQ(message_of(check_git_storage_tree(root, "Git reflog storage", true)),
              "Git reflog storage contains a non-regular or hard-linked file at " +
                  (root / "a" / "b" / "single").string() + "; Vantorel will not publish this repository");

    // Takes the file back to a single name, so the next case differs from the accepted tree by the
    // dangling link alone.
    fs::remove(dir / "twin");
    // The target does not exist, so the refusal cannot depend on following the link.
    fs::create_symlink("/nowhere", root / "a" / "dangling");
    EXPECT_EQ(message_of(check_git_storage_tree(root, "Git object storage", false)),
              "Git object storage redirects through a symlink or reparse point at " +
                  (root / "a" / "dangling").string() + "; Vantorel will not publish this repository");

    fs::path file = dir / "optional";
    EXPECT_EQ(message_of(check_optional_git_file(file, "shallow boundary")), "ok");
    write_file(file, "x");
    EXPECT_EQ(message_of(check_optional_git_file(file, "shallow boundary")), "ok");
    write_file(dir / "plain-file", "x");
    // Looking below a regular file gives "not a directory" instead of "no such file". Both have to
    // count as an absent file.
    EXPECT_EQ(message_of(check_optional_git_file(dir / "plain-file" / "below", "shallow boundary")), "ok");
    fs::remove(file);
    // The target is an ordinary file that passed as a plain entry would, so the link alone causes
    // the refusal.
    fs::create_symlink(dir / "plain-file", file);
    EXPECT_EQ(message_of(check_optional_git_file(file, "shallow boundary")),
              "Git shallow boundary redirects through a symlink or reparse point at " + file.string() +
                  "; Vantorel will not publish this repository");
}

// Keeps the raw bytes instead of a digest, so the tests can compare the layout piece by piece.
// Appending makes the result independent of how the input is split into writes.
class RecordingSink : public HashSink {
public:
    void write(std::string_view bytes) override { data.append(bytes); }
    std::string data;
};

std::string fingerprint(const fs::path& path) {
    RecordingSink sink;
    hash_path_metadata(path, sink);
    return sink.data;
}

// Writes eight bytes with the least significant first: 258 is 0x0102 and becomes 02 01 followed by
// six zero bytes.
std::string u64(std::uint64_t value) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

TEST(HashPathMetadata, FeedsPathAndOwnMetadata) {
    TempDir dir;
    fs::path file = dir / "file";
    write_file(file, "abc");
    // The first entry is the access time, which UTIME_OMIT leaves alone. The second fixes the
    // modification time, so the expected bytes can be written down in advance.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

    // The path as components, then size 3, the marker 1, the time in 100 ns units, not a link,
    // not a directory.
    std::string expected_path = u64(1) + "/";
    // Starts at 1 for the root "/". For /tmp/a the bytes are 1 "/", 3 "tmp", 1 "a" and then the
    // total 1 + 3 + 1 = 5.
    std::uint64_t total = 1;
    // The leading slash is cut off because the root was already added above and would otherwise
    // appear as a component again.
    for (const auto& part : fs::path(file.string().substr(1))) {
        expected_path += u64(part.string().size()) + part.string();
        total += part.string().size();
    }
    expected_path += u64(total);
    // 1,700,000,000 seconds make 17,000,000,000,000,000 units of 100 ns, and 123,456,789 ns add
    // 1,234,567, with the last 89 ns dropped. The two flag bytes need an explicit length because
    // they are zeros.
    EXPECT_EQ(fingerprint(file), expected_path + u64(3) + u64(1) +
                                     u64(17'000'000'001'234'567ull) + std::string("\0\0", 2));

    // Equal paths feed equal bytes; missing entries feed their error kind.
    EXPECT_EQ(fingerprint(dir.path().string() + "//file"), fingerprint(file));
    fs::path missing = dir / "missing";
    std::string missing_bytes = fingerprint(missing);
    // With no metadata to feed, the bytes end in the error number, so an absent file and a path
    // below a regular file stay distinguishable.
    EXPECT_EQ(missing_bytes.substr(missing_bytes.size() - 8), u64(ENOENT));
    std::string not_dir = fingerprint(file / "below");
    EXPECT_EQ(not_dir.substr(not_dir.size() - 8), u64(ENOTDIR));

    // Every change of size, time, link or directory state changes the fingerprint.
    std::string before = fingerprint(file);
    write_file(file, "abcd");
    // Writing the file also changed its time. Setting the old time again leaves the size as the
    // only difference from before.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    std::string resized = fingerprint(file);
    EXPECT_NE(resized, before);
    // 100 ns is the smallest step certain to show. Adding 10 would give 123,456,799, which still
    // rounds down to 1,234,567 units.
    times[1].tv_nsec += 100;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_NE(fingerprint(file), resized);

    fs::path link = dir / "link";
    fs::create_directory_symlink(dir.path(), link);
    std::string link_bytes = fingerprint(link);
    // The link leads to a directory, yet the flags say link and not directory, so the entry itself
    // is described and not its target.
    EXPECT_EQ(link_bytes.substr(link_bytes.size() - 2), std::string("\1\0", 2));
    fs::path folder = dir / "folder";
    fs::create_directory(folder);
    std::string folder_bytes = fingerprint(folder);
    EXPECT_EQ(folder_bytes.substr(folder_bytes.size() - 2), std::string("\0\1", 2));
    // Both paths are missing and spell the same letters, "fold" against "fol" and "d". The length
    // in front of each component is what keeps them apart.
    EXPECT_NE(fingerprint(dir / "fold"), fingerprint(dir / "fol" / "d"));
}

}  // namespace
}  // namespace vantorel
