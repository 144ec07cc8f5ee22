/*
 * Builds small project trees in temporary folders, runs the source walk over them, and compares
 * the detected language, byte total, README flag and hosting suggestions with fixed expectations.
 * Most tests go through inspect_project_files, which returns all of these together, while
 * walk_project_sources is called directly where the entry cap or an unreadable folder matters. The
 * fixture has to be complete before the call, because the result describes the folder as it was
 * found. Links, FIFOs, sockets and locked folders are included to show that they neither hang the
 * walk nor distort its totals.
 */
#include "workspace/source_walk.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

void write_sized(const fs::path& path, std::size_t size, char fill = 'x') {
    // Parent folders are made first so that a case can name a nested path such as
    // "a/b/c/d/deep.go" in one string.
    fs::create_directories(path.parent_path());
    write_file(path, std::string(size, fill));
}

TEST(SourceWalk, EmptyFolderHasNothing) {
    TempDir dir;
    ProjectFilesSummary summary = inspect_project_files(dir.path());
    EXPECT_FALSE(summary.language.has_value());
    EXPECT_FALSE(summary.language_color.has_value());
    EXPECT_EQ(summary.source_size_bytes, 0u);
    EXPECT_FALSE(summary.size_incomplete);
    EXPECT_FALSE(summary.has_readme);
    EXPECT_TRUE(summary.resource_suggestions.empty());
}

// One fixture with its expected summary. An empty language means that none of the files had a
// recognised extension; their bytes still belong in the expected size.
struct LanguageCase {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> files;  // relative path, size
    std::optional<std::string> language;
    std::optional<std::string> color;
    std::uint64_t size;
};

TEST(SourceWalk, PrimaryLanguageBySizeWeightAndNameOnTies) {
    std::vector<std::pair<std::string, std::size_t>> many_empty_python;
    for (int i = 0; i < 200; ++i)
        many_empty_python.emplace_back("pkg/m" + std::to_string(i) + ".py", 0);
    // The 200 empty modules weigh 200 together and beat the 150 bytes of Go, although the reported
    // size stays at 150. If weight were plain size, Go would win.
    many_empty_python.emplace_back("main.go", 150);

    // Weight decides the language, but the size sums every file in the case: 500 + 499 gives 999
    // even though Rust is the single answer. The tie cases list the losing file first or last, so
    // the winner cannot simply be the first or last one listed.
    const std::vector<LanguageCase> cases = {
        {"typescript beats javascript on a tie",
         {{"a.ts", 3072}, {"b.js", 3072}},
         "TypeScript",
         "#3178c6",
         6144},
        {"c++ beats c# and c on a tie",
         {{"a.cs", 10}, {"b.cpp", 10}, {"c.c", 10}},
         "C++",
         "#f34b7d",
         30},
        {"empty files weigh one each", many_empty_python, "Python", "#3572a5", 150},
        {"larger weight wins", {{"src/lib.rs", 500}, {"x.toml", 499}}, "Rust", "#dea584", 999},
        {"upper-case extension counts", {{"APP.PY", 7}}, "Python", "#3572a5", 7},
        {"dot file has no extension", {{".bashrc", 40}}, std::nullopt, std::nullopt, 40},
        {"last extension only", {{"archive.tar.gz", 33}}, std::nullopt, std::nullopt, 33},
        {"no extension", {{"Makefile", 12}, {"trailing.", 3}}, std::nullopt, std::nullopt, 15},
        {"shell variants", {{"a.ZSH", 5}, {"b.bash", 5}, {"c.ps1", 4}}, "Shell", "#89e051", 14},
        // KELVIN SIGN folds to "k" under full Unicode lower-casing.
        {"unicode lower-casing", {{"build.\xE2\x84\xAAts", 9}}, "Kotlin", "#a97bff", 9},
        {"invalid utf-8 extension", {{"x.t\xFFs", 9}}, std::nullopt, std::nullopt, 9},
    };
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case keeps files of earlier rows out of the totals.
        TempDir dir;
        for (const auto& [path, size] : c.files) write_sized(dir / path, size);
        ProjectFilesSummary summary = inspect_project_files(dir.path());
        EXPECT_EQ(summary.language, c.language);
        EXPECT_EQ(summary.language_color, c.color);
        EXPECT_EQ(summary.source_size_bytes, c.size);
        EXPECT_FALSE(summary.size_incomplete);
    }
}

TEST(SourceWalk, LanguageTableLookups) {
    // Lookup needs just the name, so no file has to exist. The extension is matched without regard
    // to case, and a leading dot alone, as in ".ts", does not start an extension.
    EXPECT_EQ(language_for_file_name("index.TSX")->name, "TypeScript");
    EXPECT_EQ(language_for_file_name("x.mjs")->color, "#f1e05a");
    EXPECT_EQ(language_for_file_name("style.less")->name, "CSS");
    EXPECT_EQ(language_for_file_name("query.sql")->name, "SQL");
    EXPECT_EQ(language_for_file_name("Token.sol")->name, "Solidity");
    EXPECT_EQ(language_for_file_name("stats.R")->name, "R");
    EXPECT_FALSE(language_for_file_name(".ts").has_value());
    EXPECT_FALSE(language_for_file_name("notes.md").has_value());
}

TEST(SourceWalk, SkippedFoldersAreNotEnteredAndOthersAre) {
    TempDir dir;
    // Each file that must stay unseen is 1000 bytes, so entering even one skipped folder would
    // push the total far past the expected value. Names match in mixed case and below the top
    // level, as with sub/target.
    write_sized(dir / "node_modules/dep/index.js", 1000);
    write_sized(dir / "Node_Modules/dep/index.js", 1000);
    write_sized(dir / "BUILD/out.js", 1000);
    write_sized(dir / ".git/objects/blob", 1000);
    write_sized(dir / "sub/target/debug.rs", 1000);
    write_sized(dir / "vendor/lib.go", 10);
    write_sized(dir / ".idea/workspace.xml", 5);
    write_sized(dir / "a/b/c/d/deep.go", 1);
    ProjectFilesSummary summary = inspect_project_files(dir.path());
    // 10 bytes from vendor, 5 from .idea and 1 from the deep folder make 16. Skipping a folder on
    // purpose does not count as an incomplete size.
    EXPECT_EQ(summary.source_size_bytes, 16u);
    EXPECT_EQ(summary.language, "Go");
    EXPECT_FALSE(summary.size_incomplete);

    for (const char* name : {".git", ".tox", "dist", "pods", "venv", ".next", ".nuxt", ".venv",
                             "build", ".cache", "target", ".gradle", "deriveddata", "node_modules",
                             ".pytest_cache", "DerivedData", "Pods", "NODE_MODULES"}) {
        EXPECT_TRUE(is_skipped_walk_directory(name)) << name;
    }
    // Near misses such as "builds" and "node_module" show that the whole name has to match, not a
    // prefix. Being hidden is not enough either, as ".idea" shows.
    for (const char* name : {"vendor", ".idea", "src", "builds", "node_module", "", "."}) {
        EXPECT_FALSE(is_skipped_walk_directory(name)) << name;
    }
}

TEST(SourceWalk, LinksAreNeitherFollowedNorCounted) {
    TempDir dir;
    write_sized(dir / "src/main.py", 20);
    // This link points back at the root, so a walk that followed it would meet the same tree again
    // inside itself.
    fs::create_directory_symlink(dir.path(), dir / "src/loop");
    fs::create_directory_symlink("/usr", dir / "usr");
    // Counting this link as a file would add the 20 bytes of main.py a second time and give 40.
    fs::create_symlink(dir / "src/main.py", dir / "alias.py");
    fs::create_symlink("missing-target", dir / "dangling.ts");
    ProjectFilesSummary summary = inspect_project_files(dir.path());
    EXPECT_EQ(summary.source_size_bytes, 20u);
    EXPECT_EQ(summary.language, "Python");
    // A dangling link is passed over like the other links and is not treated as a read failure, so
    // the size still counts as complete.
    EXPECT_FALSE(summary.size_incomplete);
}

TEST(SourceWalk, EntryCapStopsTheWalkAndCountsOnlyWhatWasSeen) {
    TempDir dir;
    // All files have the same size because directory order is not fixed: whichever ten are seen
    // first, they add up to 30 bytes.
    for (int i = 0; i < 30; ++i) write_sized(dir / ("f" + std::to_string(i) + ".c"), 3);
    SourceWalkTotals capped = walk_project_sources(dir.path(), 10);
    EXPECT_TRUE(capped.incomplete);
    EXPECT_EQ(capped.files, 10u);
    EXPECT_EQ(capped.size_bytes, 30u);

    // A cap equal to the number of entries is still a complete walk. The result turns incomplete
    // when entries remain beyond the cap, not when the cap is merely reached.
    SourceWalkTotals exact = walk_project_sources(dir.path(), 30);
    EXPECT_FALSE(exact.incomplete);
    EXPECT_EQ(exact.files, 30u);
    EXPECT_EQ(exact.size_bytes, 90u);

    // Directories count as entries too: one folder with a file inside is two entries.
    TempDir nested;
    write_sized(nested / "d/x.c", 1);
    // With a cap of 1 the folder "d" uses up the only slot, so x.c is never counted and the size
    // stays 0. A cap of 2 covers both.
    EXPECT_TRUE(walk_project_sources(nested.path(), 1).incomplete);
    EXPECT_EQ(walk_project_sources(nested.path(), 1).size_bytes, 0u);
    EXPECT_FALSE(walk_project_sources(nested.path(), 2).incomplete);
}

// Runs the walk as an unprivileged user when the test runs as root, so that a folder without
// read permission is really unreadable. The child reports "<size> <incomplete>".
std::string walk_unprivileged(const fs::path& folder) {
    // Both totals travel in one string so that a single comparison checks them: "4 1" means four
    // bytes and an incomplete walk.
    return testing::run_unprivileged([&] {
        SourceWalkTotals totals = walk_project_sources(folder);
        return std::to_string(totals.size_bytes) + " " + (totals.incomplete ? "1" : "0");
    });
}

TEST(SourceWalk, UnreadableFolderMarksTheSizeIncomplete) {
    TempDir dir;
    write_sized(dir / "open/a.go", 4);
    write_sized(dir / "locked/b.go", 1000);
    write_sized(dir / "locked/inner/c.go", 1000);
    // Root passes over permission bits, so locking the folder would prove nothing there. An
    // ordinary user can run the check directly and return early.
    if (::geteuid() != 0) {
        fs::permissions(dir / "locked", fs::perms::none);
        SourceWalkTotals totals = walk_project_sources(dir.path());
        // Access is given back straight after the walk, before the checks, so that the tree can be
        // entered and removed again.
        fs::permissions(dir / "locked", fs::perms::owner_all);
        EXPECT_TRUE(totals.incomplete);
        // Just open/a.go is counted. The 2000 bytes below the locked folder are missing from the
        // total, and the incomplete flag is what reports that.
        EXPECT_EQ(totals.size_bytes, 4u);
        return;
    }
    // As root: hand the fixture to "nobody", lock the folder, and walk as that user.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // Changing the owner does not descend into folders, so each folder and file is listed. A file
    // added to this fixture has to be added here as well, and to the sums below.
    for (const fs::path& path :
         {dir.path(), dir / "open", dir / "open/a.go", dir / "locked", dir / "locked/b.go",
          dir / "locked/inner", dir / "locked/inner/c.go"}) {
        ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
    }
    fs::path parent = dir.path().parent_path();
    struct stat parent_info {};
    ASSERT_EQ(::stat(parent.c_str(), &parent_info), 0);
    // The other user has to pass through the parent folder to reach the fixture. Without execute
    // permission for others the walk would fail for a reason unrelated to the locked folder, so
    // the test is skipped.
    if ((parent_info.st_mode & S_IXOTH) == 0)
        GTEST_SKIP() << "skipped: temporary folder not traversable";

    // The first walk is a control: 4 + 1000 + 1000 bytes and complete shows that this user can
    // read the whole tree. The drop to "4 1" is then due to the lock alone.
    EXPECT_EQ(walk_unprivileged(dir.path()), "2004 0");
    fs::permissions(dir / "locked", fs::perms::none);
    EXPECT_EQ(walk_unprivileged(dir.path()), "4 1");
    // The owner's access is restored so that the folder can be listed and deleted afterwards.
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST(SourceWalk, ReadSmallRegularFile) {
    TempDir dir;
    write_file(dir / "exact", std::string(16, 'a'));
    write_file(dir / "over", std::string(17, 'a'));
    // 0xE9 opens a multi-byte sequence in UTF-8, but the file ends there, so the content is not
    // valid UTF-8 although it is well under the size limit.
    write_file(dir / "latin1", "caf\xE9");
    write_file(dir / "empty", "");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "exact", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);

    // The limit is inclusive: 16 bytes are returned whole, while 17 give nothing rather than a
    // shortened text. An empty file yields an empty string, which callers can tell apart from the
    // failure value.
    EXPECT_EQ(read_small_regular_file(dir / "exact", 16), std::string(16, 'a'));
    EXPECT_EQ(read_small_regular_file(dir / "empty", 16), "");
    EXPECT_EQ(read_small_regular_file(dir / "over", 16), std::nullopt);
    EXPECT_EQ(read_small_regular_file(dir / "latin1", 16), std::nullopt);
    EXPECT_EQ(read_small_regular_file(dir / "folder", 16), std::nullopt);
    // The link's target is the 16-byte file that was read successfully above, so it is the link
    // itself that is refused.
    EXPECT_EQ(read_small_regular_file(dir / "link", 16), std::nullopt);
    EXPECT_EQ(read_small_regular_file(dir / "missing", 16), std::nullopt);
    // No process has the FIFO open for writing, so an ordinary blocking open for reading would
    // hang here. /dev/zero in turn never reaches an end of file.
    EXPECT_EQ(read_small_regular_file(dir / "fifo", 16), std::nullopt);
    EXPECT_EQ(read_small_regular_file("/dev/zero", 16), std::nullopt);
}

TEST(SourceWalk, SpecialFilesUnderWellKnownNamesNeverBlock) {
    TempDir dir;
    // Each name used here is one the inspection looks for, so it has a reason to open them. None
    // of the FIFOs has a writer, and a blocking open would stop the test run instead of failing a
    // check.
    ASSERT_EQ(::mkfifo((dir / "package.json").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "README").c_str(), 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = (dir / "CNAME").string();
    // sun_path is a small fixed array. The strict comparison leaves room for the terminating zero,
    // so snprintf cannot cut the path short and bind a different name.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    // Binding is what creates the socket entry in the folder. No listen call is needed, because
    // the test wants the file to exist and not a connection.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::mkfifo((dir / "fly.toml").c_str(), 0644), 0);

    ProjectFilesSummary summary = inspect_project_files(dir.path());
    ::close(sock);
    EXPECT_TRUE(summary.resource_suggestions.empty());
    EXPECT_TRUE(summary.has_readme);  // a README name that is neither a folder nor a link
    EXPECT_EQ(summary.source_size_bytes, 0u);
}

TEST(SourceWalk, HostingProviderForUrl) {
    // A host matches when it equals a known domain or ends in it after a dot, so "vercel.app"
    // matches and "notvercel.app" does not. The domain has to be at the end of the host, which
    // rules out "vercel.app.example.com", and an address after "mailto:" is not a host. No match
    // is an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://my-app.vercel.app/", "Vercel"},
        {"https://vercel.app", "Vercel"},
        {"HTTPS://Preview.My-App.VERCEL.app/path?q", "Vercel"},
        {"https://site.netlify.app", "Netlify"},
        {"https://project.pages.dev", "Cloudflare"},
        {"https://someone.github.io/repo", "GitHub Pages"},
        {"https://app.web.app", "Firebase"},
        {"https://notvercel.app", ""},
        {"https://vercel.app.example.com", ""},
        {"https://example.com", ""},
        {"mailto:me@vercel.app", ""},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& [url, provider] : cases)
        EXPECT_EQ(hosting_provider_for_url(url), provider) << url;
}

std::vector<ResourceSuggestion> suggestions_for(
    const std::vector<std::pair<std::string, std::string>>& files) {
    // Each call gets its own folder, so a suggestion can come only from the files passed in. The
    // folder is local to the call, and just the suggestions are handed back.
    TempDir dir;
    for (const auto& [path, content] : files) {
        fs::create_directories((dir / path).parent_path());
        write_file(dir / path, content);
    }
    return inspect_project_files(dir.path()).resource_suggestions;
}

TEST(SourceWalk, PackageHomepage) {
    // One manifest with its expected suggestion. An empty url means that no suggestion at all may
    // appear, and provider is then not looked at.
    struct Case {
        std::string package_json;
        std::optional<std::string> url;
        std::string provider;
    };
    // Accepted addresses come back normalised: outer spaces go, the host is lower-cased, port 443
    // is dropped for https, "/a/../b" becomes "/b" and a bare host gains a slash. Other schemes,
    // user names or passwords, relative paths, non-string values, a top-level array, broken JSON
    // and invalid UTF-8 give nothing.
    const std::vector<Case> cases = {
        {R"({"homepage": "https://my-app.vercel.app"})", "https://my-app.vercel.app/", "Vercel"},
        {R"({"homepage": "  http://Example.COM/docs  "})", "http://example.com/docs", ""},
        {R"({"name": "x", "homepage": "https://example.com:443/a/../b"})", "https://example.com/b",
         ""},
        {R"({"homepage": "mailto:me@example.com"})", std::nullopt, ""},
        {R"({"homepage": "ftp://example.com/"})", std::nullopt, ""},
        {R"({"homepage": "https://user@example.com/"})", std::nullopt, ""},
        {R"({"homepage": "https://:secret@example.com/"})", std::nullopt, ""},
        {R"({"homepage": 5})", std::nullopt, ""},
        {R"({"homepage": "/relative"})", std::nullopt, ""},
        {R"(["https://example.com"])", std::nullopt, ""},
        {R"({"homepage": "https://example.com")", std::nullopt, ""},
        {"{\"homepage\": \"https://caf\xE9.example\"}", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package_json);
        auto found = suggestions_for({{"package.json", c.package_json}});
        if (!c.url) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        // The assertion ends the test when the count is wrong, so found[0] below is not read from
        // an empty list.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].key, "detected:package-homepage");
        EXPECT_EQ(found[0].label, "Package homepage");
        EXPECT_EQ(found[0].url, c.url);
        EXPECT_EQ(found[0].kind, "website");
        EXPECT_EQ(found[0].provider, c.provider);
        EXPECT_EQ(found[0].environment, std::nullopt);
        EXPECT_EQ(found[0].evidence, "package.json homepage");
    }

    // Over the 128 KiB read limit: no suggestion, even with a valid homepage.
    std::string large =
        R"({"homepage": "https://example.com", "pad": ")" + std::string(200 * 1024, 'p') + "\"}";
    EXPECT_TRUE(suggestions_for({{"package.json", large}}).empty());
    std::string at_limit = R"({"homepage": "https://example.com", "pad": ")";
    // The 2 leaves room for the closing quote and brace, so prefix, padding and ending add up to
    // exactly 131072 bytes. The assertion after it keeps this true if the prefix is edited.
    at_limit += std::string(128 * 1024 - at_limit.size() - 2, 'p') + "\"}";
    ASSERT_EQ(at_limit.size(), 128u * 1024);
    EXPECT_EQ(suggestions_for({{"package.json", at_limit}}).size(), 1u);
}

TEST(SourceWalk, CnameWebsite) {
    // The first line that is neither blank nor a comment decides. It is trimmed, lower-cased and
    // stripped of trailing dots, so "Example.COM." becomes "example.com", and it is accepted if it
    // parses as a URL host identical to that text. Ports, paths, user names and names without a
    // dot are refused. Unlike the homepage, the resulting URL has no trailing slash.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Example.COM.\n", "https://example.com"},
        {"# production\n\n   www.example.org  \r\n", "https://www.example.org"},
        {"docs.example.com...", "https://docs.example.com"},
        {"example.com:8080\n", std::nullopt},
        {"example.com/path\n", std::nullopt},
        {"user@example.com\n", std::nullopt},
        {"example.com:8080\nexample.org\n", std::nullopt},  // later lines are not consulted
        {"localhost\n", std::nullopt},
        {"...\n", std::nullopt},
        {"# only a comment\n", std::nullopt},
        {"exa mple.com\n", std::nullopt},
        {"b\xC3\xBC\x63her.example\n",
         std::nullopt},  // the host becomes punycode and no longer equals the line
        {"1.2.3.4\n", "https://1.2.3.4"},
        {"0x7f.1\n", std::nullopt},  // parses as an address other than what is written
    };
    for (const auto& [content, url] : cases) {
        SCOPED_TRACE(content);
        auto found = suggestions_for({{"CNAME", content}});
        if (!url) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].key, "detected:cname");
        EXPECT_EQ(found[0].label, "Production website");
        EXPECT_EQ(found[0].url, url);
        EXPECT_EQ(found[0].environment, "production");
        EXPECT_EQ(found[0].evidence, "CNAME");
        // Provider is a plain string and not an optional, so an unknown host gives an empty one.
        EXPECT_EQ(found[0].provider, "");
    }
    // Provider detection also applies to the host taken from CNAME, not just to the homepage.
    auto pages = suggestions_for({{"CNAME", "someone.github.io\n"}});
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].provider, "GitHub Pages");
    EXPECT_TRUE(suggestions_for({{"CNAME", std::string(1025, 'a')}}).empty());
}

TEST(SourceWalk, DeploymentTargetsInTableOrderWithOnePerRow) {
    TempDir dir;
    write_file(dir / "package.json", R"({"homepage": "https://site.netlify.app"})");
    write_file(dir / "CNAME", "www.example.com\n");
    // Two files name Vercel here, and .vercel/project.json is the evidence expected below: the
    // order of the table decides, not the order of creation.
    write_file(dir / "vercel.json", "{}");
    fs::create_directories(dir / ".vercel");
    write_file(dir / ".vercel/project.json", "{}");
    write_file(dir / "netlify.toml", "");
    // This is a folder with a file's name. It does not count, so the Cloudflare row falls through
    // to wrangler.json, and wrangler.jsonc adds no second suggestion.
    fs::create_directories(dir / "wrangler.toml");
    write_file(dir / "wrangler.json", "{}");
    write_file(dir / "wrangler.jsonc", "{}");
    write_file(dir / "elsewhere.toml", "");
    // The link leads to a regular file, yet no Fly.io entry is expected, because a linked
    // configuration file is not accepted as evidence.
    fs::create_symlink("elsewhere.toml", dir / "fly.toml");
    write_file(dir / "render.yml", "");
    write_file(dir / "railway.toml", "");
    write_file(dir / "firebase.json", "{}");
    // The .yaml file is written first, but the expected evidence is amplify.yml, which again shows
    // that creation order has no influence.
    write_file(dir / "amplify.yaml", "");
    write_file(dir / "amplify.yml", "");
    // A linked folder does not lend its files to the first row of Netlify.
    fs::create_directories(dir / "real-netlify");
    write_file(dir / "real-netlify/state.json", "{}");
    // If this link were followed, .netlify/state.json would become the evidence for Netlify. The
    // expected evidence is netlify.toml.
    fs::create_directory_symlink("real-netlify", dir / ".netlify");

    auto found = inspect_project_files(dir.path()).resource_suggestions;
    // Each suggestion is flattened to one line so that order, count and fields are compared
    // together. "-" stands for an absent value, while an empty provider shows up as two spaces in
    // a row, as in the CNAME line.
    std::vector<std::string> seen;
    for (const auto& s : found) {
        seen.push_back(s.key + " " + s.evidence + " " + s.provider + " " + s.kind + " " +
                       s.url.value_or("-") + " " + s.environment.value_or("-"));
    }
    const std::vector<std::string> expected = {
        "detected:package-homepage package.json homepage Netlify website https://site.netlify.app/ "
        "-",
        "detected:cname CNAME  website https://www.example.com production",
        "detected:vercel .vercel/project.json Vercel hosting - -",
        "detected:netlify netlify.toml Netlify hosting - -",
        "detected:cloudflare wrangler.json Cloudflare hosting - -",
        "detected:render render.yml Render hosting - -",
        "detected:railway railway.toml Railway hosting - -",
        "detected:firebase firebase.json Firebase hosting - -",
        "detected:amplify amplify.yml AWS Amplify hosting - -",
    };
    EXPECT_EQ(seen, expected);
    // The positions follow the expected list: index 5 is Render and index 8 is AWS Amplify. Adding
    // a row before them means changing these numbers too.
    EXPECT_EQ(found[5].label, "Render service");
    EXPECT_EQ(found[8].label, "AWS Amplify application");
}

TEST(SourceWalk, SuggestionJsonHasEightKeysInOrder) {
    // The members are filled by position: key, label, url, kind, provider, environment, source,
    // evidence. The JSON text uses the same order, so reordering the struct would break this
    // initialiser as well.
    ResourceSuggestion hosting{"detected:fly", "Fly.io application", std::nullopt, "hosting",
                               "Fly.io",       std::nullopt,         "detected",   "fly.toml"};
    EXPECT_EQ(
        resource_suggestion_json(hosting).dump(),
        R"({"key":"detected:fly","label":"Fly.io application","url":null,"kind":"hosting",)"
        R"("provider":"Fly.io","environment":null,"source":"detected","evidence":"fly.toml"})");
    // The second object covers the opposite case: url and environment are set and appear as
    // strings instead of null, while the empty provider is written as "" and not as null.
    ResourceSuggestion site{"detected:cname",
                            "Production website",
                            "https://example.com",
                            "website",
                            "",
                            "production",
                            "detected",
                            "CNAME"};
    EXPECT_EQ(resource_suggestion_json(site).dump(),
              R"({"key":"detected:cname","label":"Production website","url":"https://example.com",)"
              R"("kind":"website","provider":"","environment":"production","source":"detected",)"
              R"("evidence":"CNAME"})");
}

TEST(SourceWalk, ReadmeFlag) {
    TempDir dir;
    // The odd spelling shows that the README name is matched without regard to case.
    write_file(dir / "ReadMe.MD", "# hi\n");
    EXPECT_TRUE(inspect_project_files(dir.path()).has_readme);
    TempDir other;
    // A folder named README.md does not count, and README.rst next to it does not set the flag
    // either, so the result stays false.
    fs::create_directories(other / "README.md");
    write_file(other / "README.rst", "x");
    EXPECT_FALSE(inspect_project_files(other.path()).has_readme);
}

}  // namespace
}  // namespace vantorel
