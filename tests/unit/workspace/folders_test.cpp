/*
 * Checks how a stored workspace root and a folder name inside it are turned into real paths, and
 * how a directory is recognised again later. A root must still be its own canonical path, and a
 * project folder must be a single name of a real directory directly inside the root. The tests
 * build small trees in temporary directories and compare one string for either outcome. The
 * identity tests first pin the digest for fixed fields, then check it on live folders through
 * renames and re-creation.
 */
#include "workspace/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Folds both outcomes into one string, so a table can expect a path or an error in the same
// column. The "resolved " prefix keeps a path from being mistaken for a message.
std::string message_of(const Result<fs::path>& result) {
    return result ? "resolved " + result->string() : result.error().message;
}

class WorkspaceRootPath : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary directory may itself lie behind a link. Without the canonical form here,
        // each root below would be refused as moved.
        base = platform::canonical_path(dir.path())->path;
        fs::create_directories(base / "roots" / "builds");
    }

    // The name "Builds" is the one quoted in the expected messages; the folder on disk is "builds"
    // in lower case.
    WorkspaceRoot root(const std::string& path) const { return WorkspaceRoot{"r1", "Builds", path}; }

    TempDir dir;
    fs::path base;
};

// A root is accepted when its canonical path is still the stored one, apart from separators and
// "." parts. Reaching the same folder is not enough: the link row and the ".." row both end at
// builds and are refused all the same.
TEST_F(WorkspaceRootPath, CanonicalRootsResolveAndMovedOnesAreRefused) {
    const std::string builds = (base / "roots" / "builds").string();
    fs::create_directory_symlink(base / "roots", base / "via-link");
    write_file(base / "roots" / "file.txt", "x");

    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"canonical", builds, "resolved " + builds},
        // Repeated separators, a trailing one and inner "." parts make no difference.
        {"spelling", (base / "roots").string() + "//./builds/", "resolved " + builds},
        {"through_link", (base / "via-link" / "builds").string(),
         "Workspace Builds changed location; reselect it in workspace settings"},
        {"dot_dot", (base / "roots" / "builds" / ".." / "builds").string(),
         "Workspace Builds changed location; reselect it in workspace settings"},
        {"missing", (base / "roots" / "gone").string(),
         "Workspace Builds is unavailable at " + (base / "roots" / "gone").string() +
             ": No such file or directory (os error 2)"},
        // Linux names are case-sensitive: another spelling is another (here missing) folder.
        {"letter_case", (base / "roots" / "Builds").string(),
         "Workspace Builds is unavailable at " + (base / "roots" / "Builds").string() +
             ": No such file or directory (os error 2)"},
        {"file", (base / "roots" / "file.txt").string(),
         "Workspace Builds is not a directory at " + (base / "roots" / "file.txt").string()},
        {"empty", "", "Workspace Builds is unavailable at : No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of(resolve_workspace_root_path(root(c.path))), c.expected);
    }

    // A root folder replaced by a link to another folder still opens, but elsewhere.
    fs::create_directories(base / "other");
    // The stored path stays the same while the folder behind it changes. It now resolves to
    // base/other, so opening it without the comparison would silently work in another folder.
    fs::rename(base / "roots" / "builds", base / "roots" / "builds.old");
    fs::create_directory_symlink(base / "other", base / "roots" / "builds");
    EXPECT_EQ(message_of(resolve_workspace_root_path(root(builds))),
              "Workspace Builds changed location; reselect it in workspace settings");
}

// The root is canonical, since the resolved paths are compared as text, and it holds one ordinary
// folder, alpha, for the names to hit or miss.
class LocalProjectFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = platform::canonical_path(dir.path())->path;
        fs::create_directories(root / "alpha");
    }

    TempDir dir;
    fs::path root;
};

TEST_F(LocalProjectFolder, OnlyOneOrdinaryNameIsAccepted) {
    // Several of these would reach a real folder if they were simply joined to the root, such as
    // "alpha/" or "./alpha", so the name itself must be refused. The explicit length 7 keeps the
    // NUL inside "alpha\0x"; cut at the NUL, as a C string is, it would name the existing alpha.
    const std::vector<std::string> invalid = {
        "", ".", "..", "alpha/beta", "/alpha", "alpha/", "./alpha", "../alpha", "alpha/..",
        std::string("alpha\0x", 7), std::string("\0", 1), "//",
    };
    for (const std::string& name : invalid) {
        // PrintToString makes the empty name and the NUL bytes visible in a failure.
        SCOPED_TRACE(::testing::PrintToString(name));
        EXPECT_EQ(message_of(resolve_local_project_folder(root, name)), "Invalid folder name");
    }

    // A backslash and inner dots are ordinary characters of a Linux name.
    for (const std::string name : {"back\\slash", "a..b", "..hidden-looking"}) {
        SCOPED_TRACE(name);
        fs::create_directories(root / name);
        // Two leading dots still make a hidden name, and a hidden folder needs a .git to be
        // accepted.
        if (name.front() == '.') fs::create_directories(root / name / ".git");
        EXPECT_EQ(message_of(resolve_local_project_folder(root, name)), "resolved " + (root / name).string());
    }
}

TEST_F(LocalProjectFolder, EntryMustBeARealDirectory) {
    write_file(root / "notes.txt", "x");
    TempDir outside_dir;
    fs::path outside = outside_dir.path();
    fs::create_directories(outside / "repo" / ".git");
    // One link leads out of the root and the next one to a folder inside it. Both are refused, so
    // the answer depends on the entry being a link and not on where it leads.
    fs::create_directory_symlink(outside / "repo", root / "linked-repo");
    fs::create_directory_symlink(root / "alpha", root / "linked-alpha");
    // A dangling link is reported as not a real directory instead of as missing, which holds only
    // if the entry is examined without following it.
    fs::create_symlink(root / "nowhere", root / "dangling");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    struct Case {
        const char* folder;
        std::string expected;
    };
    const std::string real_dirs = "Project folders must be real directories inside the builds directory";
    const std::vector<Case> cases = {
        {"alpha", "resolved " + (root / "alpha").string()},
        {"missing", "No such local project folder: missing"},
        {"Alpha", "No such local project folder: Alpha"},  // used exactly as passed
        {"notes.txt", real_dirs},
        {"linked-repo", real_dirs},  // a link is refused even when it leads to a project
        {"linked-alpha", real_dirs},
        {"dangling", real_dirs},
        {"pipe", real_dirs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(message_of(resolve_local_project_folder(root, c.folder)), c.expected);
    }
}

TEST_F(LocalProjectFolder, HiddenFoldersMustBeRepositories) {
    const std::string hidden = "Hidden project folders must be Git repositories";
    fs::create_directories(root / ".config");
    EXPECT_EQ(message_of(resolve_local_project_folder(root, ".config")), hidden);

    // In a linked worktree .git is a file that points to the repository, so the check must accept
    // a file as well as a folder. The same .config was refused just before, without it.
    write_file(root / ".config" / ".git", "gitdir: /somewhere/.git/worktrees/config\n");  // linked worktree
    EXPECT_EQ(message_of(resolve_local_project_folder(root, ".config")),
              "resolved " + (root / ".config").string());

    fs::create_directories(root / ".repo" / ".git");
    EXPECT_EQ(message_of(resolve_local_project_folder(root, ".repo")), "resolved " + (root / ".repo").string());

    // `.git` is looked at through links: a link to a folder counts, a dangling one does not.
    fs::create_directories(root / ".linked");
    fs::create_directory_symlink(root / ".repo" / ".git", root / ".linked" / ".git");
    EXPECT_EQ(message_of(resolve_local_project_folder(root, ".linked")),
              "resolved " + (root / ".linked").string());
    fs::create_directories(root / ".dangling");
    fs::create_symlink(root / "none", root / ".dangling" / ".git");
    EXPECT_EQ(message_of(resolve_local_project_folder(root, ".dangling")), hidden);
}

// The listing shows a name that is not UTF-8 with U+FFFD; a name two listed folders share reaches
// neither. Only entries the listing shows as project rows count: a file, a link or a hidden
// folder without Git of the same spelling leaves the name to its one folder.
TEST_F(LocalProjectFolder, ANameTwoListedFoldersShareReachesNeither) {
    // The three bytes EF BF BD are U+FFFD in UTF-8. A folder really named this way looks the same
    // in the listing as "x\xFF" or "x\xFE".
    const std::string shown = "x\xEF\xBF\xBD";
    const std::string hidden = ".x\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        // The name passed to the resolver, as the listing would show it.
        std::string folder;
        std::string expected;
    };
    // Creates missing parents too, so a path ending in .git makes a hidden repository in one call.
    auto dir = [](const fs::path& path) { fs::create_directories(path); };
    const std::string two = "Two folders of workspace root ";
    const std::vector<Case> cases = {
        {"the real name beside a name that is not UTF-8",
         [&](const fs::path& r) { dir(r / shown); dir(r / "x\xFF"); }, shown,
         two + "{root} show as " + shown + ": rename a folder whose name is not valid UTF-8 and try again"},
        {"two names that are not UTF-8",
         [&](const fs::path& r) { dir(r / "x\xFF"); dir(r / "x\xFE"); }, shown,
         two + "{root} show as " + shown + ": rename a folder whose name is not valid UTF-8 and try again"},
        {"the real name alone", [&](const fs::path& r) { dir(r / shown); }, shown, "resolved {root}/" + shown},
        {"a name that is not UTF-8 alone", [&](const fs::path& r) { dir(r / "x\xFF"); }, shown,
         "No such local project folder: " + shown},
        {"beside a file", [&](const fs::path& r) { dir(r / shown); write_file(r / "x\xFF", "f"); }, shown,
         "resolved {root}/" + shown},
        {"beside a link",
         [&](const fs::path& r) { dir(r / shown); fs::create_directory_symlink(r / shown, r / "x\xFF"); }, shown,
         "resolved {root}/" + shown},
        {"hidden, beside a hidden folder without Git",
         [&](const fs::path& r) { dir(r / hidden / ".git"); dir(r / ".x\xFF"); }, hidden,
         "resolved {root}/" + hidden},
        {"hidden, beside a hidden repository",
         [&](const fs::path& r) { dir(r / hidden / ".git"); dir(r / ".x\xFF" / ".git"); }, hidden,
         two + "{root} show as " + hidden + ": rename a folder whose name is not valid UTF-8 and try again"},
        {"a name without U+FFFD beside one that is not UTF-8",
         [&](const fs::path& r) { dir(r / "x?"); dir(r / "x\xFF"); }, "x?", "resolved {root}/x?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root, since folders left by an earlier case would clash with the
        // names of the next.
        TempDir own;
        const fs::path r = platform::canonical_path(own.path())->path;
        c.arrange(r);
        std::string expected = c.expected;
        // The root is known only now, so the table carries {root}, six characters long. No row has
        // it more than once, and the "No such local project folder" row has none.
        if (auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, r.string());
        EXPECT_EQ(message_of(resolve_local_project_folder(r, c.folder)), expected);
    }
}

// The fixed digests pin the byte layout. A change of field order, width or byte order would change
// them, and identities made earlier would no longer match their folders.
TEST(DirectoryIdentity, DigestCoversDeviceInodeAndBirthTime) {
    // The 24 bytes 1, 7, 5 (each 8 bytes little-endian) when no birth time is known.
    EXPECT_EQ(directory_identity_digest({7, 5, std::nullopt}),
              "afa10a0090be03b6e1ee3af4e0524c276f188abc37ef9a53fd32f405b64ad5a1");
    // The same device and inode with a birth time: 36 bytes, and a nanosecond tells them apart.
    EXPECT_EQ(directory_identity_digest({7, 5, DirectoryIdentityFields::BirthTime{1700000000, 123456789}}),
              "38c41ed5aeed24734ab87a9fc82ff29af392453132327049bd618c8403d9e7b3");
    EXPECT_EQ(directory_identity_digest({7, 5, DirectoryIdentityFields::BirthTime{1700000000, 123456790}}),
              "ff8c2d43568ee90b8d0f754b027da381605a33b90a01f4663a16e614ded77655");
}

struct Observed {
    std::uint64_t inode = 0;
    bool birth_time = false;
};

// Reads the inode and birth time support directly from the kernel, apart from the code under test.
// Flags of 0 follow links. If statx fails, the result stays at inode 0 without a birth time.
Observed observe(const fs::path& path) {
    Observed out;
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &info) == 0) {
        out.inode = info.stx_ino;
        // Asking for the birth time does not guarantee it; stx_mask tells which fields the file
        // system really filled in.
        out.birth_time = (info.stx_mask & STATX_BTIME) != 0;
    }
    return out;
}

TEST(DirectoryIdentity, StableAcrossRenameAndContentAndNewWhenRecreated) {
    TempDir dir;
    fs::path folder = dir / "project";
    fs::create_directories(folder);
    auto first = directory_identity(folder);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);

    // Adding a file changes the folder's modification time, and the rename below changes its path,
    // so neither may be part of the identity.
    write_file(folder / "new.txt", "content");
    EXPECT_EQ(directory_identity(folder), first);
    fs::rename(folder, dir / "renamed");
    EXPECT_EQ(directory_identity(dir / "renamed"), first);
    fs::create_directory_symlink(dir / "renamed", dir / "alias");
    EXPECT_EQ(directory_identity(dir / "alias"), first);  // links are followed

    fs::create_directories(dir / "copy");
    EXPECT_NE(directory_identity(dir / "copy"), first);
    EXPECT_EQ(directory_identity(dir / "missing"), std::nullopt);

    // A pipe is opened for nothing, so asking for its identity cannot block.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_TRUE(directory_identity(dir / "pipe").has_value());

    // Delete and re-create under the same name: the file system often hands out the same inode.
    fs::remove(dir / "alias");
    fs::path same = dir / "renamed";
    // The old inode and identity have to be taken before remove_all, as nothing can be read from
    // the folder afterwards.
    Observed before = observe(same);
    auto old_identity = directory_identity(same);
    fs::remove_all(same);
    fs::create_directories(same);
    Observed after = observe(same);
    auto new_identity = directory_identity(same);
    const bool inode_reused = before.inode == after.inode;
    std::cout << "[ observed ] file system birth time: " << (after.birth_time ? "yes" : "no")
              << "; inode reused on re-creation: " << (inode_reused ? "yes" : "no") << "\n";
    ::testing::Test::RecordProperty("birth_time", after.birth_time ? "yes" : "no");
    ::testing::Test::RecordProperty("inode_reused", inode_reused ? "yes" : "no");
    // A difference can be demanded only if the inputs differ. With a birth time the new folder has
    // its own, and without one a new inode is enough. With neither, both folders give the same
    // fields and so the same digest, and the test is skipped.
    if (after.birth_time || !inode_reused) {
        EXPECT_NE(new_identity, old_identity);
    } else {
        // Without a birth time a reused inode cannot be told apart here; the digest test above
        // still shows that a differing birth time changes the identity.
        GTEST_SKIP() << "this file system records no birth time and reused the inode";
    }
}

}  // namespace
}  // namespace vantorel
