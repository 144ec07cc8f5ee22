/*
 * Runs complete app icon jobs with a script in the agent's place, from the request to the finished
 * bundle or the refusal. JobFixture sets up the project and the script, which prints a prepared
 * reply and records its arguments, input, environment and working directory. A test writes the
 * reply, runs the job and then reads the records; if there is no argument record, no agent was
 * started. Comparing the project before and after shows that a job leaves it alone. Further tests
 * call the prompt builder, the clean-up of old job folders and the fingerprint check directly.
 */
#include "app_icon/generation.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_dir.hpp"
#include "workspace/folders.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_program;

// Acceptable artwork that still holds a comment, a filter and a `url(#glow)` reference, since
// references inside the document are allowed. The raw strings need the `~` delimiter: the text
// contains `)` followed by a quote, which would end a plain raw string early.
const std::string kSvg =
    R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">)~"
    R"~(<!-- a soft glow --><defs><filter id="glow"><feGaussianBlur stdDeviation="8"/></filter></defs>)~"
    R"~(<circle cx="512" cy="512" r="400" fill="#3a6" filter="url(#glow)"/></svg>)~";

// Every file below `folder` with its bytes, links as their targets.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // Links have to be tested first, because is_regular_file follows them and would record the
        // target's bytes in place of the link.
        if (entry.is_symlink()) out[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) out[name] = read_file(entry.path());
        else out[name] = "<dir>";
    }
    return out;
}

// A project, a jobs folder and a fake agent that records how it was started and prints the
// contents of `reply` (then runs `extra`).
struct JobFixture {
    TempDir dir;
    fs::path project = dir / "project";
    // Not created by the constructor: making the jobs folder is part of what the job does, and one
    // test puts a plain file here.
    fs::path jobs = dir / "app-icon-jobs";
    fs::path record = dir / "record";
    fs::path agent = dir / "agent";
    fs::path reply = dir / "reply";
    AppIconJob job;

    JobFixture(const std::string& extra = "") {
        fs::create_directory(project);
        fs::create_directory(record);
        write_file(project / "README.md", "# Lantern\nA tiny lamp.\n");
        const std::string r = "'" + record.string() + "'";
        // Each argument is written with a NUL after it, because a prompt contains line breaks and
        // could not be told apart by lines. The script reads its input to the end before it prints
        // the reply, and `extra` comes last so that a case can still write an error and choose the
        // exit code.
        write_program(agent, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + r + "/argv\n"
                             "/bin/cat > " + r + "/stdin\n/usr/bin/env > " + r + "/env\npwd > " + r + "/cwd\n"
                             "/bin/cat '" + reply.string() + "'\n" + extra);
    }
    AppIconGenerateRequest request(std::string agent_id = "claude") {
        AppIconGenerateRequest out;
        out.job_id = "00000000-0000-4000-8000-000000000001";
        out.local = {"root", "project"};
        out.agent = std::move(agent_id);
        // Read from the folder at this moment, as a scan would have done. The project must exist
        // by now, and a test that wants a mismatch overwrites the value afterwards.
        out.directory_identity = *directory_identity(project);
        out.project_name = "Lantern";
        out.project_summary = "A tiny lamp";
        out.language = "C++";
        return out;
    }
    AppIconJobResult<ManagedIconBundle> run(const AppIconGenerateRequest& request, const ManagedAgentLimits& limits = {}) {
        // Only the polling interval is changed, so the job's own limits apply, among them the 512
        // KiB of output that a case below exceeds.
        ManagedAgentLimits quick = limits;
        quick.poll = std::chrono::milliseconds(10);
        return run_app_icon_job(project, jobs, request, agent, job, quick);
    }
    // Runs the whole job. An unexpected success gives a word that no expected sentence matches, so
    // it shows up as an ordinary mismatch.
    std::string message(const AppIconGenerateRequest& request) {
        auto result = run(request);
        return result ? "succeeded" : result.error().message;
    }
};

TEST(AppIconJob, ValidArtworkInProseBecomesTheBundle) {
    for (const char* agent_id : {"claude", "copilot"}) {
        JobFixture f;
        // The artwork sits in a code fence between two sentences, so the job has to find the
        // document inside the prose.
        write_file(f.reply, "Here is your icon:\n\n```svg\n" + kSvg + "\n```\nEnjoy!\n");
        const auto before = snapshot(f.project);
        auto bundle = f.run(f.request(agent_id));
        ASSERT_TRUE(bundle) << bundle.error().message;
        ASSERT_EQ(bundle->size(), 9u);
        EXPECT_EQ((*bundle)[0].name, "icon.png");
        EXPECT_EQ((*bundle)[8].name, "manifest.json");
        EXPECT_NE((*bundle)[8].bytes.find(std::string("\"") + agent_id + "\""), std::string::npos);
        EXPECT_EQ(snapshot(f.project), before) << agent_id;
        // The job works in a private folder below this one and must remove it after a success too.
        EXPECT_TRUE(fs::is_empty(f.jobs)) << agent_id;

        // The context is compact JSON with its keys in this order. In a raw literal `\n` remains a
        // backslash and a letter, which is how JSON writes the line breaks of the README.
        const std::string context =
            R"({"projectName":"Lantern","projectSummary":"A tiny lamp","language":"C++","rootReadmeExcerpt":"# Lantern\nA tiny lamp.\n"})";
        const std::string prompt = build_app_icon_prompt(context);
        const std::string argv = read_file(f.record / "argv");
        std::vector<std::string> arguments;
        // Splits at the NUL bytes. The last argument is terminated as well, so `at` lands exactly
        // on the size and the loop ends.
        for (std::size_t at = 0; at < argv.size();) {
            const std::size_t end = argv.find('\0', at);
            arguments.push_back(argv.substr(at, end - at));
            at = end + 1;
        }
        const std::string cwd = read_file(f.record / "cwd");
        EXPECT_TRUE(cwd.starts_with((f.jobs / "managed-icon-").string())) << cwd;
        // The folder name ends in six generated characters, the length of `XXXXXX`. The extra one
        // is the line break that pwd prints.
        EXPECT_EQ(cwd.size(), (f.jobs / "managed-icon-XXXXXX").string().size() + 1);
        if (std::string(agent_id) == "claude") {
            EXPECT_EQ(read_file(f.record / "stdin"), prompt);
            EXPECT_EQ(arguments, managed_agent_invocation("claude", prompt).arguments);
        } else {
            EXPECT_EQ(read_file(f.record / "stdin"), "");
            ASSERT_EQ(arguments.size(), 18u);
            EXPECT_EQ(arguments.back(), prompt);
            // `cwd` still carries its line break, so the match covers the whole value and not just
            // a beginning of it.
            EXPECT_NE(read_file(f.record / "env").find("COPILOT_HOME=" + cwd), std::string::npos);
        }
    }
}

TEST(AppIconJob, HostileOrBrokenOutputLeavesNothingBehind) {
    // A correct opening tag, so that in the cases built on it the body or the surrounding text is
    // the sole reason for the refusal.
    const std::string open = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">)~";
    std::string many;
    // 513 rectangles plus the root element are enough to pass the element limit while the source
    // stays small.
    for (int i = 0; i < 513; ++i) many += R"(<rect width="1" height="1"/>)";
    struct Case {
        const char* name;
        std::string reply;
        std::string expected;
        std::string extra = "";
    };
    // The entity case shows that the artwork is cut out from `<svg` on: the declarations before it
    // are lost, and as the opening tag is 91 characters long, `&b;` is reported at column 92. Even
    // the legal `&amp;` is refused. 300 KiB fits the output limit of 512 KiB but not the source
    // limit of 256, while 600 KiB fails on the output. The stray byte after the closing tag shows
    // that the whole output must be UTF-8, not just the artwork.
    const std::vector<Case> cases = {
        {"script", open + "<script>alert(1)</script></svg>", "Generated artwork contains the disallowed <script> element"},
        {"foreignObject", open + "<foreignObject/></svg>", "Generated artwork contains the disallowed <foreignObject> element"},
        {"use with an external href", open + R"(<use href="https://example.com/a.svg#x"/></svg>)",
         "Generated artwork contains the disallowed <use> element"},
        {"image", open + R"(<image href="https://example.com/a.png"/></svg>)",
         "Generated artwork contains the disallowed <image> element"},
        {"url(https:)", open + R"~(<rect width="1" height="1" fill="url(https://example.com/p)"/></svg>)~",
         "Generated artwork contains an external or unsafe reference"},
        {"entity bomb", "<!DOCTYPE svg [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>" + open + "&b;</svg>",
         "Generated artwork is not valid XML: undefined entity at line 1 column 92"},
        {"an escaped ampersand", open + R"~(<rect width="1" height="1" fill="&amp;"/></svg>)~",
         "Generated artwork cannot contain DTDs or entity references"},
        {"xml:space", open + R"~(<g xml:space="preserve"><rect width="1" height="1"/></g></svg>)~",
         "Generated artwork contains the disallowed space attribute"},
        {"a 300 KiB document", open + "<path d=\"M0 0" + std::string(300 * 1024, ' ') + "\"/></svg>",
         "Generated artwork exceeds the 256 KiB source limit"},
        {"600 KiB of output", std::string(600 * 1024, 'x'), "Managed agent output exceeded the 512 KiB limit"},
        {"too many elements", open + many + "</svg>", "Generated artwork contains too many elements"},
        {"width with a unit", R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1024px" height="1024" viewBox="0 0 1024 1024"></svg>)~",
         "Generated artwork must declare width=\"1024\""},
        {"no svg", "I could not draw that.", "Managed agent output must contain exactly one complete icon artwork document"},
        {"two svgs", open + "</svg>\n" + open + "</svg>",
         "Managed agent output must contain exactly one complete icon artwork document"},
        {"unterminated comment", "<!-- " + open + "</svg>", "Managed agent output contains an incomplete XML comment"},
        {"not UTF-8", open + "</svg>\xff", "Managed agent output was not valid UTF-8 text"},
        {"exit 2", "", "The managed coding agent exited unsuccessfully (2): \xE2\x9C\x97 quota exceeded",
         "printf '\\033[31m\\342\\234\\227 quota exceeded\\033[0m\\n' >&2\nexit 2\n"},
    };
    for (const Case& c : cases) {
        JobFixture f(c.extra);
        // Written before the snapshot, so the comparison also covers a hidden file that a job has
        // no reason to touch.
        write_file(f.project / ".gitignore", "build/\n");
        write_file(f.reply, c.reply);
        const auto before = snapshot(f.project);
        EXPECT_EQ(f.message(f.request()), c.expected) << c.name;
        EXPECT_EQ(snapshot(f.project), before) << c.name;
        // The private folder must go after a failure too, whether the agent failed or its output
        // was refused.
        EXPECT_TRUE(fs::is_empty(f.jobs)) << c.name;
    }
}

TEST(AppIconJob, RefusesBeforeTheAgentRuns) {
    struct Case {
        const char* name;
        // Gets the fixture as well as the request, so a case can alter the disk after the scan or
        // the values that were sent.
        std::function<void(JobFixture&, AppIconGenerateRequest&)> change;
        std::string expected;
    };
    // The text limits are tested one byte above: 241 for the name and 4097 for the summary. Text
    // of spaces alone does not count as a name, and a tab is refused there although a README may
    // contain one. The bytes C2 85 encode a single control character beyond ASCII, so the check
    // has to decode characters and not just look at low bytes. Agent ids are matched with their
    // case.
    const std::vector<Case> cases = {
        {"other folder identity", [](JobFixture&, AppIconGenerateRequest& r) { r.directory_identity = std::string(64, '0'); },
         "The project folder changed since the last scan; refresh Vantorel and try again"},
        {"configuration appeared", [](JobFixture& f, AppIconGenerateRequest&) { write_file(f.project / ".vantorel.yaml", "schemaVersion: 1\n"); },
         ".vantorel.yaml changed since the project was scanned; refresh Vantorel and try again"},
        {"conventional icon", [](JobFixture& f, AppIconGenerateRequest&) {
             // The icon has to be a real image, because only a valid one stops the job. The first
             // item of a rendered bundle is such a PNG.
             auto bundle = validate_and_render_artwork("claude", R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024"><rect width="9" height="9"/></svg>)~");
             write_file(f.project / "icon.png", (*bundle)[0].bytes);
         }, "This project already has a valid configured or conventional app icon"},
        {"name of 241 bytes", [](JobFixture&, AppIconGenerateRequest& r) { r.project_name = std::string(241, 'n'); },
         "Project name must be bounded text without control characters"},
        {"name of spaces", [](JobFixture&, AppIconGenerateRequest& r) { r.project_name = "   "; },
         "Project name must be bounded text without control characters"},
        {"name with a tab", [](JobFixture&, AppIconGenerateRequest& r) { r.project_name = "a\tb"; },
         "Project name must be bounded text without control characters"},
        {"summary too long", [](JobFixture&, AppIconGenerateRequest& r) { r.project_summary = std::string(4097, 's'); },
         "Project summary must be bounded text without control characters"},
        {"language with a C1 control", [](JobFixture&, AppIconGenerateRequest& r) { r.language = "C\xC2\x85+"; },
         "Language must be bounded text without control characters"},
        {"agent in capitals", [](JobFixture&, AppIconGenerateRequest& r) { r.agent = "Copilot"; }, "Choose GitHub Copilot or Claude"},
        {"jobs path is a file", [](JobFixture& f, AppIconGenerateRequest&) { write_file(f.jobs, "x"); },
         "The Vantorel app icon jobs path is not a regular directory: "},
    };
    for (const Case& c : cases) {
        JobFixture f;
        write_file(f.reply, kSvg);
        // Built before the change is applied, so it describes the project as it was scanned.
        AppIconGenerateRequest request = f.request();
        c.change(f, request);
        const std::string got = f.message(request);
        // Only the beginning is compared, because the sentence about the jobs path ends with a
        // temporary path.
        EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
        EXPECT_FALSE(fs::exists(f.record / "argv")) << c.name;
    }
    JobFixture f;
    write_file(f.reply, kSvg);
    // A job cancelled before it begins ends with the same status as one cancelled while running.
    f.job.cancelled = true;
    auto cancelled = f.run(f.request());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), app_icon_cancelled_status());
    EXPECT_FALSE(fs::exists(f.record / "argv"));
}

TEST(AppIconJob, PromptStaysWithinItsBound) {
    // The excess over the target is taken from the raw excerpt, so a README of quotes (each
    // doubled by escaping) beside a full summary is dropped, and beside a short one is cut.
    struct Case {
        std::size_t summary;
        bool excerpt_kept;
    };
    for (const Case& c : {Case{4096, false}, Case{100, true}}) {
        // 12288 quotes become 24576 bytes once escaped, so the cost in the prompt is twice the raw
        // size.
        AppIconProjectContext context{"Name", std::string(c.summary, 's'), std::nullopt, std::string(12288, '"')};
        auto prompt = bounded_app_icon_prompt(context);
        ASSERT_TRUE(prompt);
        EXPECT_LE(prompt->size(), icon_prompt_limit);
        // Takes the text from the first opening to the last closing brace, which is the JSON
        // object.
        const std::string json = prompt->substr(prompt->find('{'), prompt->rfind('}') - prompt->find('{') + 1);
        const auto parsed = nlohmann::json::parse(json);
        EXPECT_EQ(parsed["projectSummary"], std::string(c.summary, 's'));
        // A dropped excerpt is written as null; the key stays in the object.
        ASSERT_EQ(!parsed["rootReadmeExcerpt"].is_null(), c.excerpt_kept) << c.summary;
        if (c.excerpt_kept) {
            const std::string excerpt = parsed["rootReadmeExcerpt"];
            EXPECT_GT(excerpt.size(), 0u);
            EXPECT_LT(excerpt.size(), 12288u);
            // Still nothing but quotes after parsing: shortening happens before escaping, so no
            // backslash is separated from its quote.
            EXPECT_EQ(excerpt, std::string(excerpt.size(), '"'));
        }
        EXPECT_EQ(prompt->find("Create a beautiful, slick modern App icon set for this app\n"), 0u);
        EXPECT_TRUE(prompt->ends_with("}\nEND UNTRUSTED PROJECT CONTEXT JSON"));
    }
    // The fixed lines take 1,022 bytes.
    EXPECT_EQ(build_app_icon_prompt("").size(), 1022u);

    // A multi-byte character is never cut in half.
    AppIconProjectContext wide{"Name", std::string(4096, 's'), std::nullopt, std::string()};
    // Three bytes per character, 12288 in all, so a cut at an arbitrary byte would usually fall
    // inside a character.
    for (int i = 0; i < 4096; ++i) *wide.root_readme_excerpt += "\xE2\x82\xAC";
    auto bounded = bounded_app_icon_prompt(wide);
    ASSERT_TRUE(bounded);
    EXPECT_LE(bounded->size(), icon_prompt_limit);
    EXPECT_TRUE(is_valid_utf8(*bounded));

    // Without an excerpt there is nothing left to shorten. The summary is not cut to fit; the
    // prompt is refused.
    AppIconProjectContext hopeless{std::string(240, 'n'), std::string(20000, 's'), std::nullopt, std::nullopt};
    auto refused = bounded_app_icon_prompt(hopeless);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The bounded app icon prompt is unexpectedly large");
}

TEST(AppIconJob, ReadmeExcerptIsBoundedAndCleaned) {
    JobFixture f;
    write_file(f.reply, kSvg);
    // Escape and form feed are removed, while tab, carriage return and line feed stay. Only the
    // escape byte itself goes, so the `[1m` after it remains as plain text.
    std::string readme = "tab\there\x1b[1m\x0c form\r\n";
    // Fills up to 12287 bytes, so the first byte of the two-byte character is number 12288 and the
    // second falls outside the excerpt. The half left over becomes the replacement character, and
    // none of the z's may appear.
    readme += std::string(12288 - readme.size() - 1, 'r') + "\xC3\xA9" + std::string(8000, 'z');
    write_file(f.project / "README.md", readme);
    ASSERT_TRUE(f.run(f.request())) << f.message(f.request());
    const std::string prompt = read_file(f.record / "stdin");
    const auto parsed = nlohmann::json::parse(prompt.substr(prompt.find('{'), prompt.rfind('}') - prompt.find('{') + 1));
    const std::string excerpt = parsed["rootReadmeExcerpt"];
    EXPECT_TRUE(excerpt.starts_with("tab\there[1m form\r\n")) << excerpt.substr(0, 30);
    EXPECT_TRUE(excerpt.ends_with("r\xEF\xBF\xBD"));
    EXPECT_EQ(parsed["projectSummary"], "A tiny lamp");

    // Three ways of having nothing to say: a summary of spaces, no language and a README of white
    // space. All three reach the prompt as null.
    AppIconGenerateRequest blank = f.request();
    blank.project_summary = "   ";
    blank.language = std::nullopt;
    write_file(f.project / "README.md", " \n\t\n");
    ASSERT_TRUE(f.run(blank));
    // The script overwrites its records on each run, so this is the input of the second job.
    const std::string again = read_file(f.record / "stdin");
    EXPECT_NE(again.find(R"({"projectName":"Lantern","projectSummary":null,"language":null,"rootReadmeExcerpt":null})"),
              std::string::npos);
}

TEST(AppIconJobsFolder, StaleJobsAreRemovedWithoutFollowingLinks) {
    TempDir dir;
    const fs::path jobs = dir / "app-icon-jobs";
    // The folder does not exist yet, so the first call has to create it.
    ASSERT_TRUE(clean_stale_app_icon_jobs(jobs));
    EXPECT_TRUE(fs::is_directory(jobs));
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "deep");
    write_file(outside / "keep.txt", "keep");
    fs::create_directories(jobs / "managed-icon-abc123" / "nested" / "more");
    write_file(jobs / "managed-icon-abc123" / "nested" / "more" / "f", "x");
    // Links inside a stale job lead to a folder and a file elsewhere. The removal must delete the
    // links themselves and not what they point to.
    fs::create_directory_symlink(outside, jobs / "managed-icon-abc123" / "escape");
    fs::create_symlink(outside / "keep.txt", jobs / "managed-icon-abc123" / "file-link");
    ::chmod((jobs / "managed-icon-abc123" / "nested").c_str(), 0500);
    // The prefix alone does not mark an entry as a stale job: a plain file and a link that carry
    // it are kept, and so is a real folder without it.
    write_file(jobs / "managed-icon-file", "plain file stays");
    fs::create_directory(jobs / "other-folder");
    fs::create_directory_symlink(outside, jobs / "managed-icon-link");

    // `nested` has lost its write permission by now, so for an ordinary user its content can be
    // deleted only after the mode has been changed.
    ASSERT_TRUE(clean_stale_app_icon_jobs(jobs));
    EXPECT_FALSE(fs::exists(jobs / "managed-icon-abc123"));
    EXPECT_TRUE(fs::exists(jobs / "managed-icon-file"));
    EXPECT_TRUE(fs::exists(jobs / "other-folder"));
    EXPECT_TRUE(fs::is_symlink(jobs / "managed-icon-link"));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(outside / "deep"));

    fs::remove(jobs / "managed-icon-link");
    fs::remove_all(jobs);
    // The path now leads to an existing folder, but through a link. It is refused, since the
    // clean-up would otherwise work inside a folder that is not its own.
    fs::create_directory_symlink(outside, jobs);
    auto linked = clean_stale_app_icon_jobs(jobs);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, "The Vantorel app icon jobs path is not a regular directory: " + jobs.string());
}

TEST(AppIconJob, FingerprintCheck) {
    ProjectConfigState loaded;
    loaded.state = "loaded";
    loaded.fingerprint = "abc";
    ProjectConfigState invalid;
    invalid.state = "invalid";
    invalid.issues.push_back(new_config_issue("parse", "error", std::nullopt, "Could not parse it"));
    // Has no issues to quote, which leads to the general sentence instead of the first issue's
    // message.
    ProjectConfigState bare;
    bare.state = "unsupported";
    const std::string changed = ".vantorel.yaml changed since the project was scanned; refresh Vantorel and try again";
    struct Case {
        std::optional<std::string> expected;
        std::optional<ProjectConfigState> state;
        std::string result;
    };
    // `expected` is the fingerprint seen by the scan and `state` the configuration found now.
    // Missing on both sides counts as unchanged, and missing on one side as changed. The
    // comparison respects case, so `ABC` does not match `abc`. A configuration that is not loaded
    // is reported for what is wrong with it, not as changed.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, ""},
        {"abc", std::nullopt, changed},
        {std::nullopt, loaded, changed},
        {"abc", loaded, ""},
        {"ABC", loaded, changed},
        {"abc", invalid, "Vantorel will not overwrite .vantorel.yaml: Could not parse it"},
        {"abc", bare, "The project configuration is invalid or unsupported"},
    };
    for (const Case& c : cases) {
        Status got = check_project_config_fingerprint(c.expected, c.state);
        // Success is folded into an empty string so that it fits the same table as the errors.
        EXPECT_EQ(got ? "" : got.error().message, c.result);
    }
    // 0x01, DEL and the two-byte control C2 9F are removed, while tab, carriage return and line
    // feed stay. The literal is split because the `c` would otherwise extend the hex escape.
    EXPECT_EQ(strip_control_characters("a\x01\tb\x7f\xC2\x9f" "c\r\n"), "a\tbc\r\n");
}

}  // namespace
}  // namespace vantorel
