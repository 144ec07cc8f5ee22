// The text primitives over every in.yaml, out.yaml and emit.yaml of the yaml-test-suite: whatever
// the key index accepts, its blocks tile the text so that splicing each block back in with its own
// bytes gives the file back exactly, and the writers either refuse a text or produce one that
// reads back. The corpus lies beside the repository (../shared/testdata/yaml-test-suite) unless
// VANTOREL_YAML_TEST_SUITE names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_text.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

fs::path corpus_folder() {
    if (const char* given = std::getenv("VANTOREL_YAML_TEST_SUITE")) return given;
    return fs::path(__FILE__).parent_path() / "../../../../shared/testdata/yaml-test-suite";
}

std::vector<fs::path> corpus_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && (name == "in.yaml" || name == "out.yaml" || name == "emit.yaml")) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ConfigTextCorpus, BlocksSpliceBackAndWritersReadBack) {
    const fs::path folder = corpus_folder();
    if (!fs::is_directory(folder)) GTEST_SKIP() << "skipped: corpus not present (" << folder.string() << ")";
    const std::vector<fs::path> files = corpus_files(folder);
    ASSERT_GT(files.size(), 300u);
    auto group = validate_project_group(RawProjectGroup{"suite", "Suite", "component", std::string("Part"), 1});
    ASSERT_TRUE(group);

    std::size_t indexed = 0, icon_edits = 0, group_edits = 0;
    for (const fs::path& path : files) {
        const std::string text = testing::read_file(path);
        SCOPED_TRACE(path.string());
        for (const LineSpan& span : split_line_spans(text)) {
            ASSERT_LE(span.start, span.end);
            ASSERT_LE(span.end, text.size());
            (void)find_yaml_comment_start(std::string_view(text).substr(span.start, span.end - span.start));
        }
        auto keys = index_top_level_yaml_keys(text);
        if (keys && !keys->empty()) {
            ++indexed;
            const std::size_t end = document_end(text);
            for (std::size_t i = 0; i < keys->size(); ++i) {
                const TopLevelKey& key = (*keys)[i];
                ASSERT_LE(key.line_start, key.colon);
                ASSERT_LT(key.colon, key.line_end);
                ASSERT_LE(key.line_end, key.block_end);
                ASSERT_EQ(key.block_end, i + 1 < keys->size() ? (*keys)[i + 1].line_start : end);
                const std::string own = text.substr(key.line_start, key.block_end - key.line_start);
                EXPECT_EQ(splice_text(text, key.line_start, key.block_end, own), text);
                const std::size_t trimmed = trim_trailing_comment_lines(text, key.line_start, key.block_end);
                ASSERT_GE(trimmed, key.line_start);
                ASSERT_LE(trimmed, key.block_end);
                EXPECT_EQ(splice_text(text, key.line_start, trimmed,
                                      text.substr(key.line_start, trimmed - key.line_start)),
                          text);
            }
            // The blocks together with what precedes the first and follows the last are the text.
            std::string tiled = text.substr(0, keys->front().line_start);
            for (const TopLevelKey& key : *keys) tiled += text.substr(key.line_start, key.block_end - key.line_start);
            tiled += text.substr(end);
            EXPECT_EQ(tiled, text);
        }
        if (auto icon = generate_icon_project_config(text)) {
            ++icon_edits;
            auto raw = read_raw_project_config(*icon);
            ASSERT_TRUE(raw);
            EXPECT_EQ(raw->icon, std::optional<std::string>(managed_icon_path));
        }
        if (auto grouped = generate_group_project_config(text, *group)) {
            ++group_edits;
            EXPECT_TRUE(read_raw_project_config(*grouped));
        }
    }
    std::printf("corpus: %zu files, %zu indexed, %zu icon edits, %zu group edits\n", files.size(), indexed,
                icon_edits, group_edits);
    EXPECT_GT(indexed, 50u);
}

}  // namespace
}  // namespace vantorel
