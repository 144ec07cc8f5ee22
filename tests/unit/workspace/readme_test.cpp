#include "workspace/readme.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"
#include "workspace/folders.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class LocalReadme : public ::testing::Test {
protected:
    void SetUp() override {
        root = platform::canonical_path(dir.path())->path;
        fs::create_directories(root / "app");
    }

    std::string message_of(const Result<std::optional<std::string>>& result) const {
        if (!result) return result.error().message;
        return *result ? "html" : "none";
    }

    TempDir dir;
    fs::path root;
};

TEST_F(LocalReadme, FolderWithoutReadmeGivesNothing) {
    write_file(root / "app/README.rst", "Title\n=====\n");
    fs::create_directories(root / "app/readme");
    auto result = render_local_readme(root, "app");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->has_value());
}

TEST_F(LocalReadme, FolderErrorsArePassedOnUnchanged) {
    EXPECT_EQ(message_of(render_local_readme(root, "")), "Invalid folder name");
    EXPECT_EQ(message_of(render_local_readme(root, "../app")), "Invalid folder name");
    EXPECT_EQ(message_of(render_local_readme(root, "missing")),
              "No such local project folder: missing");
    fs::create_directories(root / ".hidden");
    write_file(root / ".hidden/README.md", "x");
    EXPECT_EQ(message_of(render_local_readme(root, ".hidden")),
              "Hidden project folders must be Git repositories");
}

TEST_F(LocalReadme, RendersTheFourExtensionsAndNothingMore) {
    write_file(root / "app/README.md",
               "# Title\n\n"
               "| a | b |\n|---|---|\n| 1 | 2 |\n\n"
               "Text with a note.[^1]\n\n[^1]: The note.\n\n"
               "~~gone~~\n\n"
               "- [x] done\n- [ ] todo\n\n"
               "\"Quoted\" -- and --- dashes... www.example.com\n");
    auto result = render_local_readme(root, "app");
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->has_value());
    const std::string& html = **result;
    EXPECT_NE(html.find("<h1>Title</h1>"), std::string::npos) << html;
    EXPECT_NE(html.find("<table>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>1</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<del>gone</del>"), std::string::npos) << html;
    EXPECT_NE(html.find("class=\"footnotes\""), std::string::npos) << html;
    EXPECT_NE(html.find("<sup class=\"footnote-ref\">"), std::string::npos) << html;
    EXPECT_NE(html.find("type=\"checkbox\" checked=\"\" disabled=\"\""), std::string::npos) << html;
    EXPECT_NE(html.find("type=\"checkbox\" disabled=\"\""), std::string::npos) << html;
    // No smart punctuation and no bare-address links.
    EXPECT_NE(html.find("&quot;Quoted&quot; -- and --- dashes... www.example.com"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<a href=\"http://www.example.com\""), std::string::npos) << html;
}

TEST_F(LocalReadme, RawHtmlIsKeptAndDangerousMarkdownTargetsAreCleared) {
    struct Case {
        const char* markdown;
        const char* html;
    };
    const std::vector<Case> cases = {
        {"<p align=\"center\"><img src=\"logo.png\" width=\"96\"></p>\n",
         "<p align=\"center\"><img src=\"logo.png\" width=\"96\"></p>\n"},
        {"<details>\n<summary>More</summary>\n\nHidden *text*\n\n</details>\n",
         "<details>\n<summary>More</summary>\n<p>Hidden <em>text</em></p>\n</details>\n"},
        {"Badge <a href=\"https://ci.example/b\"><img src=\"b.svg\"></a> here\n",
         "<p>Badge <a href=\"https://ci.example/b\"><img src=\"b.svg\"></a> here</p>\n"},
        // Markdown targets: the schemes are refused in any letter case, also through a
        // reference definition and an autolink.
        {"[a](javascript:alert(1))\n", "<p><a href=\"\">a</a></p>\n"},
        {"[a](JavaScript:alert(1))\n", "<p><a href=\"\">a</a></p>\n"},
        {"[a](vbscript:msgbox)\n", "<p><a href=\"\">a</a></p>\n"},
        {"[a](file:///etc/passwd)\n", "<p><a href=\"\">a</a></p>\n"},
        {"[a](data:text/html,x)\n", "<p><a href=\"\">a</a></p>\n"},
        {"[a][r]\n\n[r]: javascript:alert(1)\n", "<p><a href=\"\">a</a></p>\n"},
        {"<javascript:alert(1)>\n", "<p><a href=\"\">javascript:alert(1)</a></p>\n"},
        {"![i](data:image/svg+xml,x)\n", "<p><img src=\"\" alt=\"i\" /></p>\n"},
        {"![i](DATA:image/png;base64,AAAA)\n",
         "<p><img src=\"DATA:image/png;base64,AAAA\" alt=\"i\" /></p>\n"},
        {"[a](https://example.com/javascript:x)\n",
         "<p><a href=\"https://example.com/javascript:x\">a</a></p>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        write_file(root / "app/README.md", c.markdown);
        auto result = render_local_readme(root, "app");
        ASSERT_TRUE(result) << result.error().message;
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, c.html);
    }
}

TEST_F(LocalReadme, PlainTextReadmeIsRenderedAsMarkdown) {
    write_file(root / "app/readme.txt", "first line\n\nsecond *line*\n");
    auto result = render_local_readme(root, "app");
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(**result, "<p>first line</p>\n<p>second <em>line</em></p>\n");
}

TEST_F(LocalReadme, TwoMebibyteLimit) {
    std::string exact(kLocalReadmeLimitBytes, 'a');
    write_file(root / "app/README", exact);
    auto result = render_local_readme(root, "app");
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->size(), kLocalReadmeLimitBytes + 8);  // "<p>" + text + "</p>\n"

    write_file(root / "app/README", exact + "a");
    EXPECT_EQ(message_of(render_local_readme(root, "app")),
              "The local README exceeds the 2 MiB display limit");
}

TEST_F(LocalReadme, UnreadableOrSpecialReadmes) {
    fs::path readme = root / "app/README.md";
    write_file(readme, "caf\xE9 cr\xE8me\n");
    EXPECT_EQ(message_of(render_local_readme(root, "app")),
              "Could not read " + readme.string() + ": stream did not contain valid UTF-8");

    fs::remove(readme);
    ASSERT_EQ(::mkfifo(readme.c_str(), 0644), 0);
    EXPECT_EQ(message_of(render_local_readme(root, "app")),
              "Could not read " + readme.string() + ": the path is not a regular file");
}

TEST(FindReadmeFile, ChoosesFilesByLowerCasedName) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::vector<std::pair<std::string, std::string>> links;  // name, target
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"plain", {"README.md", "main.c"}, {}, {}, "README.md"},
        {"each accepted name", {"readme.MDOWN"}, {}, {}, "readme.MDOWN"},
        {"markdown", {"ReadMe.markdown"}, {}, {}, "ReadMe.markdown"},
        {"no extension", {"README"}, {}, {}, "README"},
        {"kelvin sign folds to k",
         {"README.MAR\xE2\x84\xAA"
          "DOWN"},
         {},
         {},
         "README.MAR\xE2\x84\xAA"
         "DOWN"},
        {"other extensions are not readmes",
         {"README.rst", "readme.html", "README.md.bak"},
         {},
         {},
         std::nullopt},
        {"a folder named readme", {}, {"readme", "README.md"}, {}, std::nullopt},
        {"a link named readme", {"notes.md"}, {}, {{"README.md", "notes.md"}}, std::nullopt},
        {"folder and file", {"readme.txt"}, {"README"}, {}, "readme.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& name : c.files) write_file(dir / name, "x");
        for (const auto& name : c.folders) fs::create_directories(dir / name);
        for (const auto& [name, target] : c.links) fs::create_symlink(target, dir / name);
        auto found = find_readme_file(dir.path());
        if (!c.expected) {
            EXPECT_EQ(found, std::nullopt);
        } else {
            EXPECT_EQ(found, dir / *c.expected);
        }
    }
    EXPECT_EQ(find_readme_file("/nonexistent-folder-for-readme"), std::nullopt);
}

TEST(FindReadmeFile, SeveralCandidatesGiveOneOfThem) {
    TempDir dir;
    write_file(dir / "README.MD", "a");
    write_file(dir / "readme.txt", "b");
    auto found = find_readme_file(dir.path());
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(*found == dir / "README.MD" || *found == dir / "readme.txt") << *found;
}

}  // namespace
}  // namespace vantorel
