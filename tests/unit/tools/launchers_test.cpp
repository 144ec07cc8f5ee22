// The identity checks that keep TODO.md from being written into a folder that was swapped.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tools/launchers.hpp"

namespace vantorel {
namespace {

using testing::TempDir;

TEST(TodoChecks, RefuseAFolderOrFileThatWasSwappedOrBecameALink) {
    TempDir temp;
    const auto folder = temp / "project";
    std::filesystem::create_directory(folder);
    testing::write_file(folder / "TODO.md", "x");
    // Both identities are taken before the rename, so they describe the first folder and the first
    // file; every later comparison is against these.
    auto pinned = identify_path(folder);
    auto file = identify_path(folder / "TODO.md");
    ASSERT_TRUE(pinned && file);
    EXPECT_TRUE(check_todo_folder_unchanged(*pinned, folder));
    EXPECT_TRUE(check_todo_file_unchanged(*file, folder / "TODO.md"));

    // The replacements have the same paths and the same text "x", so a check of path or content
    // would pass; only identity tells them apart.
    std::filesystem::rename(folder, temp / "moved");
    std::filesystem::create_directory(folder);
    testing::write_file(folder / "TODO.md", "x");
    EXPECT_EQ(check_todo_folder_unchanged(*pinned, folder).error().message,
              folder.string() + " changed while Vantorel was preparing TODO.md");
    EXPECT_EQ(check_todo_file_unchanged(*file, folder / "TODO.md").error().message,
              (folder / "TODO.md").string() + " changed while Vantorel was preparing TODO.md");
    // This check takes no pinned identity, so a real folder put in the old one's place still
    // passes it.
    EXPECT_TRUE(revalidate_project_folder(folder));

    std::filesystem::remove_all(folder);
    // The link leads to the very folder that was pinned, so following it would find the right
    // identity; it must be refused as a link.
    std::filesystem::create_directory_symlink(temp / "moved", folder);
    EXPECT_EQ(revalidate_project_folder(folder).error().message,
              "The local project folder changed or is unavailable");
    EXPECT_EQ(check_todo_folder_unchanged(*pinned, folder).error().message.rfind(
                  "Could not revalidate " + folder.string() + ": ", 0),
              0u);
    EXPECT_EQ(revalidate_project_folder(temp / "gone").error().message.rfind(
                  "Could not inspect " + (temp / "gone").string() + ": ", 0),
              0u);
}

}  // namespace
}  // namespace vantorel
