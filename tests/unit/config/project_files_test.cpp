/*
 * Exercises the functions that open, read and identify files below a project folder while refusing
 * symbolic links. Tests build a small tree in a fresh `Project`, call one entry point and compare
 * the exact error text, so message wording is part of what is pinned down. Lookups answer in two
 * layers: a failed result carries a message, while a successful result holding an empty optional
 * means the file is absent. The later tests chain these pieces: an identity or snapshot is taken
 * first, the disk is then changed, and a second look must notice the change or tolerate it.
 */
#include "config/project_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/processes.hpp"
#include "support/result_message.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Tail shared by errors that stem from ENOENT, which is 2 on Linux. Tests put the prefix of the
// failing step in front of it.
const std::string kNotFound = "No such file or directory (os error 2)";

// The root sits one level below the temporary folder, so tests can place links, plain files and
// renamed roots beside it, and "../proj/..." spells a path that really exists. `temp` must stay
// declared before `root`, because the initializer of `root` reads it.
struct Project {
    TempDir temp;
    fs::path root = temp / "proj";
    Project() { fs::create_directory(root); }
};

using testing::error_of;

// Separates the two layers of the answer: a present file gives a filled optional, an absent one
// gives success with an empty optional, and neither counts as an error.
TEST(OpenBoundedProjectFile, ReadsPresentFilesAndReportsMissingOnes) {
    Project p;
    write_file(p.root / ".vantorel.yaml", "schemaVersion: 1\n");
    fs::create_directories(p.root / "a" / "b");
    write_file(p.root / "a" / "b" / "c.txt", "deep");
    write_file(p.root / "plain", "x");

    auto top = open_bounded_project_file(p.root, ".vantorel.yaml", 65536);
    ASSERT_TRUE(top) << top.error().message;
    ASSERT_TRUE(top->has_value());
    EXPECT_EQ(**top, "schemaVersion: 1\n");

    // Doubled separators, "." between names and backslashes are all plain separators.
    for (const char* spelling : {"a/b/c.txt", "a//b/c.txt", "a/./b/c.txt", "a\\b\\c.txt", "a/b/c.txt/"}) {
        // On Linux a backslash is an ordinary name character and a trailing slash after a regular
        // file makes a plain open fail, so these spellings work only if the path is split into
        // components before it reaches the system.
        auto deep = open_bounded_project_file(p.root, spelling, 100);
        ASSERT_TRUE(deep) << spelling << ": " << deep.error().message;
        ASSERT_TRUE(deep->has_value()) << spelling;
        EXPECT_EQ(**deep, "deep") << spelling;
    }

    // Missing file, missing intermediate folder, and a file used as a folder: all missing.
    for (const char* absent : {"nothing.png", "no/such/folder/icon.png", "plain/icon.png"}) {
        // The kernel reports "plain/icon.png" differently from the other two, as ENOTDIR and not
        // ENOENT, since "plain" is a regular file. Both must end up as an empty optional.
        auto missing = open_bounded_project_file(p.root, absent, 100);
        ASSERT_TRUE(missing) << absent << ": " << missing.error().message;
        EXPECT_FALSE(missing->has_value()) << absent;
    }
}

// The limit is inclusive: with a limit of 100, a file of 100 bytes is returned whole and one of
// 101 bytes is refused.
TEST(OpenBoundedProjectFile, EnforcesTheByteLimit) {
    Project p;
    write_file(p.root / "exact", std::string(100, 'a'));
    write_file(p.root / "over", std::string(101, 'a'));
    write_file(p.root / "empty", "");

    auto exact = open_bounded_project_file(p.root, "exact", 100);
    // The streamed `error_of` is evaluated only when the assertion fails, so it costs nothing on
    // the normal path.
    ASSERT_TRUE(exact && exact->has_value()) << error_of(exact);
    EXPECT_EQ((*exact)->size(), 100u);

    // An empty file is present: the optional is filled and holds an empty string, which callers
    // must not confuse with a missing file.
    auto empty = open_bounded_project_file(p.root, "empty", 100);
    ASSERT_TRUE(empty && empty->has_value()) << error_of(empty);
    EXPECT_TRUE((*empty)->empty());

    // A file whose reported size already exceeds the limit gets the same message as a special
    // file. The message about the byte limit belongs to the case below, where the excess shows up
    // only while reading.
    EXPECT_EQ(error_of(open_bounded_project_file(p.root, "over", 100)),
              (p.root / "over").string() + " must be a bounded regular file");

    // A file that reports a size within the limit but delivers more (procfs reports 0 bytes)
    // is caught by reading one byte past the limit.
    const fs::path proc_root = "/proc/" + std::to_string(::getpid());
    // The status text is far longer than 10 bytes, so an eleventh byte is there to be read. The
    // root is spelled with the process number because /proc/self is a symbolic link and would be
    // refused as a root.
    EXPECT_EQ(error_of(open_bounded_project_file(proc_root, "status", 10)),
              (proc_root / "status").string() + " exceeds the 10 byte size limit");
}

// Covers a FIFO, a folder, a socket and a device. The FIFO under the configuration file's name
// shows that this name gets no special treatment.
TEST(OpenBoundedProjectFile, RefusesSpecialFilesWithoutBlocking) {
    Project p;
    ASSERT_EQ(::mkfifo((p.root / ".vantorel.yaml").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((p.root / "icon.png").c_str(), 0600), 0);
    fs::create_directory(p.root / "folder");

    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    // Zero-initialized, so the rest of `sun_path` after the copied name stays zero when the whole
    // structure is handed to `bind`.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (p.root / "socket.png").string();
    // Must come before the `strcpy`: a strictly smaller length leaves room for the terminating
    // zero. With a very long temporary path the test stops here and does not write past the array.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    // Binding is what creates the socket entry in the file system; the `socket` call alone leaves
    // nothing on disk for the loop to find.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // A FIFO with no writer would block a plain open or read forever; these return at once.
    for (const char* name : {".vantorel.yaml", "icon.png", "folder", "socket.png"}) {
        EXPECT_EQ(error_of(open_bounded_project_file(p.root, name, 65536)),
                  (p.root / name).string() + " must be a bounded regular file")
            << name;
    }
    // /dev/null is a device reached only through a link here.
    fs::create_symlink("/dev/null", p.root / "null.png");
    // The link is reported and not the device behind it, so the link check decides before the type
    // of the target matters.
    EXPECT_EQ(error_of(open_bounded_project_file(p.root, "null.png", 65536)),
              "Project icon paths cannot contain symbolic links");
    ::close(sock);
}

// The refusal depends on the spelling alone. "../proj/icon.png" and "./icon.png" both lead to the
// existing icon, yet fail, and "a/../icon.png" fails the same way although there is no folder "a".
// A leading "." is refused here, whereas "a/./b/c.txt" above is accepted. Drive prefixes are
// refused in either letter case.
TEST(OpenProjectRoot, RefusesInvalidComponents) {
    Project p;
    write_file(p.root / "icon.png", "x");
    for (const char* relative : {"../proj/icon.png", "./icon.png", ".", "a/../icon.png", "..", "/icon.png",
                                 "\\icon.png", "C:icon.png", "c:/icon.png", "a/b/.."}) {
        EXPECT_EQ(error_of(open_project_root(p.root, relative)), "Project icon paths contain an invalid component")
            << relative;
    }
}

// Where a link leads makes no difference: inside the project, outside it, to a file or to nothing,
// it is refused as a link.
TEST(OpenProjectRoot, RefusesSymbolicLinksOnTheWay) {
    Project p;
    fs::create_directories(p.root / "real");
    write_file(p.root / "real" / "icon.png", "x");
    write_file(p.root / "target.png", "x");
    TempDir outside;
    write_file(outside / "secret.png", "s");

    fs::create_directory_symlink(p.root / "real", p.root / "inside-link");   // points back into the project
    fs::create_directory_symlink(outside.path(), p.root / "outside-link");  // leaves the project
    fs::create_symlink(p.root / "target.png", p.root / "file-link.png");
    // A dangling link must not pass for a missing file, although opening it normally would report
    // ENOENT.
    fs::create_symlink(p.root / "missing.png", p.root / "dangling.png");

    // Each path goes through both entry points, so opening and bounded reading cannot drift apart
    // in what they refuse.
    for (const char* relative : {"inside-link/icon.png", "outside-link/secret.png", "file-link.png", "dangling.png"}) {
        EXPECT_EQ(error_of(open_project_root(p.root, relative)), "Project icon paths cannot contain symbolic links")
            << relative;
        EXPECT_EQ(error_of(open_bounded_project_file(p.root, relative, 100)),
                  "Project icon paths cannot contain symbolic links")
            << relative;
    }
}

// The root is held to the same rule as the paths below it: it must be a real directory, not a link
// to one.
TEST(OpenProjectRoot, ChecksTheRootItself) {
    Project p;
    write_file(p.root / "icon.png", "x");
    fs::create_directory_symlink(p.root, p.temp / "root-link");
    write_file(p.temp / "a-file", "x");

    // The spelling with a trailing slash matters because the system then follows the link, so a
    // simple check of that path would see the real directory behind it.
    for (const fs::path& root : {p.temp / "root-link", p.temp / "root-link/", p.temp / "a-file"}) {
        EXPECT_EQ(error_of(open_project_root(root, "icon.png")), "The project root must be a regular directory")
            << root;
    }
    // A missing root is an error, unlike a missing file below the root, which is an empty
    // optional.
    EXPECT_EQ(error_of(open_project_root(p.temp / "gone", "icon.png")),
              "Could not open the project root: " + kNotFound);

    // The real folder given with a trailing separator is still the folder.
    auto with_slash = open_bounded_project_file(p.root.string() + "/", "icon.png", 10);
    ASSERT_TRUE(with_slash && with_slash->has_value()) << error_of(with_slash);
}

// Guards a root that was opened once and is used again later: its path may by then name a
// different folder.
TEST(OpenProjectRoot, DetectsARootReplacedAtTheSamePath) {
    Project p;
    write_file(p.root / "icon.png", "old");
    // The root is opened before the rename, so it still stands for the folder that ends up at
    // "moved".
    auto root = ProjectRoot::open(p.root);
    ASSERT_TRUE(root) << root.error().message;

    // Another folder takes the path while the first one is still open.
    fs::rename(p.root, p.temp / "moved");
    fs::create_directory(p.root);
    // The new file has the same name but other bytes, so a read that went by path alone would
    // succeed and return "new" unnoticed.
    write_file(p.root / "icon.png", "new");

    // "icon.png" exists in the old folder as well as in the new one, so the failure comes from the
    // comparison of the roots and not from a missing file.
    EXPECT_EQ(error_of(root->open_file("icon.png")), "The project root changed while its files were inspected");
    EXPECT_EQ(error_of(open_bounded_project_file(*root, "icon.png", 10)),
              "The project root changed while its files were inspected");
    // A file that is absent under the old root is simply missing: nothing was opened.
    auto absent = root->open_file("absent.png");
    ASSERT_TRUE(absent) << absent.error().message;
    EXPECT_FALSE(absent->has_value());
}

// Misses must leave the opened root usable: four absent names are probed in a row before the fifth
// lookup finds its file through the same object.
TEST(OpenProjectRoot, OneRootServesManyProbes) {
    Project p;
    fs::create_directories(p.root / "public");
    write_file(p.root / "public" / "logo.png", "logo");
    auto root = ProjectRoot::open(p.root);
    ASSERT_TRUE(root) << root.error().message;
    // Compared with the canonical form, since the temporary folder may itself be reached through
    // links.
    EXPECT_EQ(root->final_path(), fs::canonical(p.root));
    for (const char* absent : {"icon.png", "icon.jpg", ".vantorel/icon.png", "src/app/icon.png"}) {
        auto result = open_bounded_project_file(*root, absent, 10);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_FALSE(result->has_value());
    }
    auto found = open_bounded_project_file(*root, "public/logo.png", 10);
    ASSERT_TRUE(found && found->has_value()) << error_of(found);
    EXPECT_EQ(**found, "logo");
}

// Kernels or sandboxes without openat2 take the component walk; the results must not differ.
// The child process is denied openat2 by a seccomp filter and reports every mismatch.
TEST(OpenProjectRoot, GivesTheSameResultsWithoutOpenat2) {
#if !defined(__x86_64__)
    // On other architectures the body below is not compiled, so the test reports itself as skipped
    // instead of passing without having checked anything.
    GTEST_SKIP() << "skipped: the seccomp filter here is written for x86-64";
#else
    Project p;
    fs::create_directories(p.root / "a");
    write_file(p.root / "a" / "b.txt", "ok");
    fs::create_directory_symlink(p.root / "a", p.root / "link");
    fs::create_symlink(p.root / "a" / "b.txt", p.root / "file-link");
    ASSERT_EQ(::mkfifo((p.root / "fifo").c_str(), 0600), 0);

    // The "=" prefix keeps file contents apart from the other outcomes: a file holding the word
    // missing would read "=missing", while an absent file reads "missing".
    struct Case {
        const char* relative;
        std::string expected;  // "=bytes", "missing", or the message
    };
    const std::vector<Case> cases = {
        {"a/b.txt", "=ok"},
        {"a//./b.txt", "=ok"},
        {"nothing", "missing"},
        {"a/none/b.txt", "missing"},
        {"a/b.txt/c", "missing"},
        {"link/b.txt", "Project icon paths cannot contain symbolic links"},
        {"file-link", "Project icon paths cannot contain symbolic links"},
        {"fifo", (p.root / "fifo").string() + " must be a bounded regular file"},
        {"../proj/a/b.txt", "Project icon paths contain an invalid component"},
    };

    // Flushed before the fork, so the child does not inherit buffered output that could then
    // appear twice.
    std::fflush(nullptr);
    // A seccomp filter cannot be removed once installed, so it goes into a child process; the
    // parent and the tests after this one keep openat2.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code tells the stages apart: 100 means the filter was not installed, 101 that
        // it had no effect, and anything else is the number of mismatches, at most nine for the
        // nine cases. Leaving through `_exit` also skips destructors, so the child does not clean
        // up the folder it shares with the parent.
        if (testing::filter_system_call(SYS_openat2, SECCOMP_RET_ERRNO | ENOSYS) != 0) {
            std::fprintf(stderr, "could not install the filter\n");
            ::_exit(100);
        }
        // Proves that the fallback is really being exercised. With a null structure and size 0 a
        // working openat2 would fail with another error, so only ENOSYS shows that the call is
        // unavailable.
        if (::syscall(SYS_openat2, AT_FDCWD, "/", nullptr, 0) != -1 || errno != ENOSYS) ::_exit(101);
        int mismatches = 0;
        for (const Case& c : cases) {
            auto result = open_bounded_project_file(p.root, c.relative, 100);
            // The error is tested first because the optional may be looked at only in a successful
            // result, and its string only when the optional is filled.
            std::string got = !result ? result.error().message : !*result ? "missing" : "=" + **result;
            if (got != c.expected) {
                // Printed to stderr because assertion failures recorded in the child would not
                // reach the parent's test result; only the exit code does.
                std::fprintf(stderr, "%s: got \"%s\"\n", c.relative, got.c_str());
                ++mismatches;
            }
        }
        ::_exit(mismatches);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before `WEXITSTATUS` means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "mismatches without openat2 (see the child's messages above)";
#endif
}

// This variant returns a path and not an open file, but it follows the same rules: links and ".."
// are refused and an absent entry gives an empty optional.
TEST(ResolveProjectRootPath, WalksWithoutFollowingLinks) {
    Project p;
    fs::create_directories(p.root / "a");
    write_file(p.root / "a" / "f.txt", "x");
    fs::create_directory_symlink(p.root / "a", p.root / "link");

    auto found = resolve_project_root_path(p.root, "a/f.txt");
    ASSERT_TRUE(found && found->has_value()) << error_of(found);
    EXPECT_EQ(**found, fs::canonical(p.root / "a" / "f.txt"));

    auto missing = resolve_project_root_path(p.root, "a/none/f.txt");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(missing->has_value());

    EXPECT_EQ(error_of(resolve_project_root_path(p.root, "link/f.txt")),
              "Project icon paths cannot contain symbolic links");
    EXPECT_EQ(error_of(resolve_project_root_path(p.root, "../x")), "Project icon paths contain an invalid component");
    // The prefix says "resolve" where `open_project_root` says "open", so the message shows which
    // of the two failed.
    EXPECT_EQ(error_of(resolve_project_root_path(p.temp / "gone", "x")),
              "Could not resolve the project root: " + kNotFound);
}

TEST(ResolveOpenFilePath, ReportsTheFinalPath) {
    Project p;
    write_file(p.root / "f.txt", "x");
    int fd = ::open((p.root / "f.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Asked while the descriptor is still open; once closed, the number no longer leads to the
    // file.
    auto path = resolve_open_file_path(fd);
    ::close(fd);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, fs::canonical(p.root / "f.txt"));
    // A number this process is not expected to have open. The failure reads as a missing file and
    // not as a bad descriptor.
    EXPECT_EQ(error_of(resolve_open_file_path(987654)), "Could not resolve the open project file: " + kNotFound);
}

// Despite its name, the function under test answers whether the child is the parent itself or lies
// below it.
TEST(PathsEqualNormalized, ComparesComponentsByteForByte) {
    struct Case {
        const char* parent;
        const char* child;
        bool inside;
    };
    // Whole components are compared: "/w/projects/icon.png" starts with the text "/w/proj" but its
    // second component differs, so it is outside. Letter case counts, and a relative path is not
    // inside an absolute one. An empty parent has no components to disagree with, so it contains
    // everything.
    const Case cases[] = {
        {"/w/proj", "/w/proj", true},          {"/w/proj", "/w/proj/icon.png", true},
        {"/w/proj/", "/w/proj//a/./b", true},  {"/w/proj", "/w/PROJ", false},
        {"/w/proj", "/w/PROJ/icon.png", false}, {"/w/proj", "/w/projects/icon.png", false},
        {"/w/proj", "/w", false},              {"", "/anything", true},
        {"/w/proj", "w/proj", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paths_equal_normalized(c.parent, c.child), c.inside) << c.parent << " vs " << c.child;
    }
}

TEST(InspectProjectFileIdentity, CapturesBytesAndIdentity) {
    Project p;
    write_file(p.root / ".vantorel.yaml", "schemaVersion: 1\n");
    ::chmod((p.root / ".vantorel.yaml").c_str(), 0640);
    // The second argument is the path below the root; the third is only the label that error
    // messages use for the file.
    auto snapshot = inspect_project_file_identity(p.root, ".vantorel.yaml", ".vantorel.yaml");
    ASSERT_TRUE(snapshot && snapshot->has_value()) << error_of(snapshot);
    struct stat info {};
    ASSERT_EQ(::stat((p.root / ".vantorel.yaml").c_str(), &info), 0);
    EXPECT_EQ((*snapshot)->contents, "schemaVersion: 1\n");
    // The field names follow another platform's terms. Here they hold the inode, the device number
    // and the full mode, file type bits included.
    EXPECT_EQ((*snapshot)->file_index, info.st_ino);
    EXPECT_EQ((*snapshot)->volume_serial_number, info.st_dev);
    EXPECT_EQ((*snapshot)->attributes, info.st_mode);
    // The mask drops the file type bits. The permissions are known exactly because chmod, unlike
    // file creation, is not affected by the umask.
    EXPECT_EQ((*snapshot)->attributes & 0777, 0640u);

    auto missing = inspect_project_file_identity(p.root, "absent.yaml", "absent");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(missing->has_value());
}

// The limit of 65536 bytes is built in here, not passed by the caller, and is inclusive as well.
// Messages begin with the label, as "big.yaml" reported under another name shows.
TEST(InspectProjectFileIdentity, RefusesWhatIsNotASmallRegularFile) {
    Project p;
    write_file(p.root / "big.yaml", std::string(65537, 'x'));
    write_file(p.root / "limit.yaml", std::string(65536, 'x'));
    fs::create_directory(p.root / "dir.yaml");
    ASSERT_EQ(::mkfifo((p.root / "fifo.yaml").c_str(), 0600), 0);

    EXPECT_EQ(error_of(inspect_project_file_identity(p.root, "big.yaml", ".vantorel.yaml")),
              ".vantorel.yaml exceeds the 65536 byte size limit");
    auto limit = inspect_project_file_identity(p.root, "limit.yaml", "limit");
    ASSERT_TRUE(limit && limit->has_value()) << error_of(limit);
    EXPECT_EQ((*limit)->contents.size(), 65536u);
    EXPECT_EQ(error_of(inspect_project_file_identity(p.root, "dir.yaml", "staged project configuration")),
              "staged project configuration must be a regular file");
    EXPECT_EQ(error_of(inspect_project_file_identity(p.root, "fifo.yaml", "staged project configuration")),
              "staged project configuration must be a regular file");
}

// Walks one file through four kinds of change and compares each later snapshot with the first one.
TEST(ProjectFileSnapshot, MatchesOnIdentityAndBytesOnly) {
    Project p;
    const fs::path file = p.root / ".vantorel.yaml";
    write_file(file, "icon: a.png\n");
    auto first = inspect_project_file_identity(p.root, ".vantorel.yaml", "cfg");
    ASSERT_TRUE(first && first->has_value()) << error_of(first);

    // Other permissions, same file and bytes: still a match.
    ::chmod(file.c_str(), 0600);
    auto chmodded = inspect_project_file_identity(p.root, ".vantorel.yaml", "cfg");
    ASSERT_TRUE(chmodded && chmodded->has_value());
    // Makes sure the chmod really changed the mode; otherwise the match on the next line would
    // prove nothing.
    EXPECT_NE((*first)->attributes, (*chmodded)->attributes);
    EXPECT_TRUE((*first)->matches(**chmodded));

    // Rewritten in place with the same bytes: same inode, a match.
    write_file(file, "icon: a.png\n");
    auto rewritten = inspect_project_file_identity(p.root, ".vantorel.yaml", "cfg");
    ASSERT_TRUE(rewritten && rewritten->has_value());
    EXPECT_TRUE((*first)->matches(**rewritten));

    // Rewritten in place with other bytes of the same length: no match.
    write_file(file, "icon: b.png\n");
    // Both versions are 12 bytes long and share one inode, so only comparing the bytes can tell
    // them apart.
    auto changed = inspect_project_file_identity(p.root, ".vantorel.yaml", "cfg");
    ASSERT_TRUE(changed && changed->has_value());
    EXPECT_FALSE((*first)->matches(**changed));
    // Puts the first bytes back, so that in the next step the inode is the only difference left.
    write_file(file, "icon: a.png\n");

    // Replaced by a copy with the same bytes: a new inode, no match.
    write_file(p.root / "copy", "icon: a.png\n");
    // The copy is made while the original still exists, so the two must have different inodes.
    // Deleting the original first could let the file system hand out the same number again.
    fs::rename(p.root / "copy", file);
    auto replaced = inspect_project_file_identity(p.root, ".vantorel.yaml", "cfg");
    ASSERT_TRUE(replaced && replaced->has_value());
    EXPECT_EQ((*replaced)->contents, (*first)->contents);
    EXPECT_FALSE((*first)->matches(**replaced));

    // The byte-string form: the replacement's bytes and identity.
    const FileIdentity replaced_identity = (*replaced)->identity();
    EXPECT_TRUE((*replaced)->matches("icon: a.png\n", replaced_identity));
    // The first of these two has the right identity but lacks the final newline; the second has
    // the right bytes but the old identity. Either difference alone is enough to refuse.
    EXPECT_FALSE((*replaced)->matches("icon: a.png", replaced_identity));
    EXPECT_FALSE((*replaced)->matches("icon: a.png\n", (*first)->identity()));
}

// Takes a full path where the inspecting function takes a relative one, and accepts it only if its
// parent is the root itself.
TEST(VerifyProjectFileIdentity, TakesOnlyFilesDirectlyInTheRoot) {
    Project p;
    write_file(p.root / ".tmpabc123", "staged");
    fs::create_directory(p.root / "sub");
    write_file(p.root / "sub" / "x", "x");

    auto staged = verify_project_file_identity(p.root, p.root / ".tmpabc123", "staged project configuration");
    ASSERT_TRUE(staged && staged->has_value()) << error_of(staged);
    EXPECT_EQ((*staged)->contents, "staged");

    auto absent = verify_project_file_identity(p.root, p.root / ".tmpzzzzzz", "displaced project configuration");
    ASSERT_TRUE(absent) << absent.error().message;
    EXPECT_FALSE(absent->has_value());

    // "sub/x" exists below the root but one level too deep. The next path does not exist at all
    // and still gets this message, so the location is judged before any lookup.
    EXPECT_EQ(error_of(verify_project_file_identity(p.root, p.root / "sub" / "x", "backup")),
              "backup left the project root");
    EXPECT_EQ(error_of(verify_project_file_identity(p.root, p.temp / "x", "backup")), "backup left the project root");
    // Read as text, the parent of "proj/.." is the root, so the parent check alone would let it
    // through; the last component needs a check of its own.
    EXPECT_EQ(error_of(verify_project_file_identity(p.root, p.root / "..", "backup")), "backup has no file name");
}

TEST(CheckProjectDirectoryIdentity, IdentifiesRealFoldersOnly) {
    Project p;
    auto identity = check_project_directory_identity(p.root);
    ASSERT_TRUE(identity) << identity.error().message;
    struct stat info {};
    ASSERT_EQ(::stat(p.root.c_str(), &info), 0);
    EXPECT_EQ(identity->file_index, info.st_ino);
    EXPECT_EQ(identity->volume_serial_number, info.st_dev);

    fs::create_directory_symlink(p.root, p.temp / "link");
    write_file(p.temp / "file", "x");
    // A link to the real folder and a plain file get the same answer, while a path with nothing
    // there gets a message with the system error.
    for (const fs::path& other : {p.temp / "link", p.temp / "file"}) {
        EXPECT_EQ(error_of(check_project_directory_identity(other)), "The local project folder changed or is unavailable")
            << other;
    }
    EXPECT_EQ(error_of(check_project_directory_identity(p.temp / "gone")),
              "Could not inspect " + (p.temp / "gone").string() + ": " + kNotFound);
}

// The re-check made before an update: the folder must still have the recorded identity, and the
// configuration file must be exactly as expected, where an empty optional means that none may
// exist.
TEST(CaptureProjectConfigTarget, ProvesNothingChanged) {
    Project p;
    const std::string suffix = " changed while Vantorel was preparing the project configuration update";
    auto root_identity = check_project_directory_identity(p.root);
    ASSERT_TRUE(root_identity);

    // No file expected and none there.
    EXPECT_TRUE(capture_project_config_target(p.root, *root_identity, std::nullopt));

    write_file(p.root / ".vantorel.yaml", "schemaVersion: 1\n");
    // A file that appeared where none was expected counts as a change, just as the removal of an
    // expected file does further down.
    EXPECT_EQ(error_of(capture_project_config_target(p.root, *root_identity, std::nullopt)),
              p.root.string() + "/.vantorel.yaml" + suffix);

    auto snapshot = inspect_project_file_identity(p.root, ".vantorel.yaml", ".vantorel.yaml");
    ASSERT_TRUE(snapshot && snapshot->has_value());
    EXPECT_TRUE(capture_project_config_target(p.root, *root_identity, *snapshot));

    // The file replaced between the first look and the re-check, with the very same bytes.
    write_file(p.root / "copy", "schemaVersion: 1\n");
    fs::rename(p.root / "copy", p.root / ".vantorel.yaml");
    // The bytes are identical, so only the new inode gives the replacement away.
    EXPECT_EQ(error_of(capture_project_config_target(p.root, *root_identity, *snapshot)),
              p.root.string() + "/.vantorel.yaml" + suffix);

    fs::remove(p.root / ".vantorel.yaml");
    EXPECT_EQ(error_of(capture_project_config_target(p.root, *root_identity, *snapshot)),
              p.root.string() + "/.vantorel.yaml" + suffix);

    // Another folder at the same path.
    fs::rename(p.root, p.temp / "moved");
    fs::create_directory(p.root);
    // Nothing is expected and the new folder is empty, so the file check has nothing to object to.
    // The folder's identity fails, and the message names the root without the file name. The old
    // folder still exists at "moved", so its inode cannot have been reused.
    EXPECT_EQ(error_of(capture_project_config_target(p.root, *root_identity, std::nullopt)), p.root.string() + suffix);
}

}  // namespace
}  // namespace vantorel
