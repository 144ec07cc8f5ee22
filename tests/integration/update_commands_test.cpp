// check_app_update and install_app_update end to end: the real update service against a loopback
// feed started here, with the settings handed in (the feed's endpoint, a key made by minisign)
// and a temporary AppImage named by $APPIMAGE.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "base/shell_interfaces.hpp"
#include "commands/update_commands.hpp"
#include "fakes/fake_update_feed.hpp"
#include "support/minisign.hpp"
#include "support/temp_dir.hpp"
#include "support/update_release.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::FakeArtifact;
using testing::FakeUpdateFeed;
using testing::MinisignKey;
using testing::TempDir;
using testing::UpdateRelease;

// Keeps every accepted event as its dumped text, not as a parsed value, because the order of the
// keys is part of what the tests check and a plain nlohmann::json sorts its keys. The mutex lets
// emit() run on one thread while the test reads or clears on another.
class RecordingEvents : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        // The throw comes before the push, so a refused event leaves nothing in texts_.
        if (refuse) throw std::runtime_error("no listener");
        EXPECT_EQ(event, "app-update-progress");
        // ordered_json dumps its keys in the order they were inserted, so the text still shows the
        // sender's order.
        texts_.push_back(payload.dump());
    }
    // Checks the key order on the text first and only then parses into plain json, where order no
    // longer counts. Callers can therefore compare the result with a literal written in whatever
    // key order reads best.
    std::vector<nlohmann::json> payloads() const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> out;
        for (const std::string& text : texts_) {
            // The keys travel in their fixed order.
            EXPECT_TRUE(text.starts_with("{\"downloaded\":")) << text;
            EXPECT_NE(text.find(",\"total\":"), std::string::npos) << text;
            EXPECT_TRUE(text.find(",\"finished\":") > text.find(",\"total\":")) << text;
            out.push_back(nlohmann::json::parse(text));
        }
        return out;
    }
    // Clears the texts and leaves refuse as it is. The table of refusals needs this because one
    // fixture, and so one recorder, serves all its cases.
    void reset() {
        std::lock_guard lock(mutex_);
        texts_.clear();
    }
    // Set this before a command starts to make emit() throw, as if nobody could receive the event.
    bool refuse = false;

private:
    // Mutable so that the const payloads() can take the lock.
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// What a test compares before and after an install. Bytes alone cannot tell a file left alone from
// one replaced by an equal copy; the inode can.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    mode_t mode = 0;
};

// stat follows symbolic links, so a link yields the state of the file it leads to. A missing file
// throws, which ends the test there instead of letting zeros be compared with zeros.
FileState file_state(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
    // the mode can be compared directly with an octal literal such as 0751.
    return {testing::read_file(path), info.st_ino, static_cast<mode_t>(info.st_mode & 07777)};
}

// Makes repeatable content: equal arguments give equal bytes, which lets a case compute the
// expected digest again without keeping the artifact. The pattern repeats every 251 bytes; with
// seed 'a' (97) the first two bytes are 97 and 97 + 31 = 128. As 16384 is no multiple of 251,
// neighbouring 16 KiB pieces differ, so pieces lost or swapped change the content.
std::string artifact_bytes(std::size_t size, char seed) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(seed + i * 31 % 251);
    return bytes;
}

// Public: the table of refusals arranges each case through the fixture.
class UpdateCommands : public ::testing::Test {
public:

    // Runs once for each test and again by hand for each case of the refusal table, so it has to
    // set anew whatever a case may alter: the program file, $APPIMAGE, the settings, the release
    // and what the feed serves. The recorded events and the feed's request count are not touched;
    // callers reset or subtract those themselves.
    void SetUp() override {
        appimage = dir / "Vantorel.AppImage";
        testing::write_file(appimage, "the running program");
        // An uncommon mode, so that a replacement created with ordinary default permissions cannot
        // pass for one that kept the old file's mode.
        fs::permissions(appimage, fs::perms(0751));
        ::setenv("APPIMAGE", appimage.c_str(), 1);
        settings = settings_with_key(testing::updater_test_key());
        // 200000 bytes served in pieces of 16384 make twelve full pieces and a rest of 3392,
        // enough for several progress reports. The download caps of 199999 and 100000 used below
        // are chosen against this size.
        release = testing::make_update_release(testing::updater_test_key(), feed.base_url(), "0.7.0", artifact_bytes(200000, 'a'));
        serve(release);
    }
    // The environment belongs to the whole process, so the variable has to go or a later test
    // would see a path in a deleted folder.
    void TearDown() override { ::unsetenv("APPIMAGE"); }

    // Each call makes a new key slot that has loaded nothing yet. The downgrade test depends on
    // that when it asks whether the slot was filled.
    UpdaterSettings settings_with_key(const MinisignKey& key) {
        UpdaterSettings out;
        out.endpoint = feed.endpoint();
        // The lambda owns a copy of the encoded key, so the slot can load it later without the
        // MinisignKey reference still being alive.
        out.key = std::make_shared<UpdaterKeySlot>([value = key.public_key_base64()] { return Result<std::string>(value); });
        // Lies between 0.6.0 and 0.7.0, so the tests can offer an older and a newer release
        // against the same running version.
        out.running_version = "0.6.1";
        return out;
    }

    // The release's own artifact in 16 KiB pieces with its length, unless another is given.
    void serve(const UpdateRelease& served, std::optional<FakeArtifact> artifact = std::nullopt) {
        feed.set_feed(served.feed_text());
        // Feed text and artifact are set separately. A case can thus keep a correctly signed feed
        // and put other bytes, another status or no length behind the artifact's path.
        feed.set_artifact(testing::linux_artifact_path(served.version),
                          artifact ? *artifact : FakeArtifact{served.artifact, 200, true, 16384});
    }

    // Calls the command function directly with an invocation built here and turns its callback
    // into a return value. A command that never answers would block the test in this method.
    Answer run(bool install, nlohmann::json args = nlohmann::json::object()) {
        Runtime runtime;
        std::promise<Answer> answered;
        const std::string name = install ? "install_app_update" : "check_app_update";
        Invocation invocation{name, std::move(args), Responder(name, [&](Answer a) { answered.set_value(std::move(a)); })};
        if (install) {
            install_app_update_command(settings, runtime, events, std::move(invocation));
        } else {
            check_app_update_command(settings, runtime, std::move(invocation));
        }
        // get() waits until the responder has stored the answer, so the promise that the lambda
        // captures by reference is still alive at that moment.
        return answered.get_future().get();
    }
    Answer check() { return run(false); }
    // Names the version the user agreed to, by default the one SetUp() serves. The command
    // compares it with what the feed offers at that time.
    Answer install(const std::string& version = "0.7.0") {
        // Nlohmann reads a braced list of string and value pairs as an object, so this gives
        // {"request":{"expectedVersion":"0.7.0"}}.
        return run(true, {{"request", {{"expectedVersion", version}}}});
    }

    TempDir dir;
    fs::path appimage;
    FakeUpdateFeed feed;
    UpdaterSettings settings;
    UpdateRelease release;
    RecordingEvents events;
};

// Takes the whole good path: the check only reads the feed, then the install fetches the artifact
// once, reports its progress and puts a new file with the old mode in place of the program.
TEST_F(UpdateCommands, ANewerVersionIsReportedAndInstalledOverTheAppImage) {
    const FileState before = file_state(appimage);
    Answer checked = check();
    ASSERT_TRUE(checked.ok) << checked.error;
    // Compared as text, so the order of the keys and the date format are checked along with the
    // values.
    EXPECT_EQ(checked.value_json,
              R"({"channelStatus":"published","update":{"currentVersion":"0.6.1","version":"0.7.0",)"
              R"("body":"Faster scans.","date":"2026-03-01T09:05:00Z"}})");
    EXPECT_EQ(feed.artifact_requests(), 0u);
    EXPECT_TRUE(events.payloads().empty());

    Answer installed = install();
    ASSERT_TRUE(installed.ok) << installed.error;
    EXPECT_EQ(installed.value_json, "null");

    const FileState after = file_state(appimage);
    EXPECT_EQ(after.bytes, release.artifact);
    // A different inode means the program was replaced by another file and not written over in
    // place. On Linux a process still running from the old file keeps the old content.
    EXPECT_NE(after.inode, before.inode);
    EXPECT_EQ(after.mode, 0751);
    EXPECT_EQ(testing::count_temp_files(dir.path()), 0);
    // The folder held only the AppImage before, so a count of one rules out leftovers under any
    // name, beyond the temporary files counted above.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    const auto payloads = events.payloads();
    // At least one progress report and the final one; without this the loop could be skipped and
    // back() would have nothing to return.
    ASSERT_GE(payloads.size(), 2u);
    std::uint64_t previous = 0;
    // Stops before the last payload, which is the finished one. As previous starts at 0 and each
    // count must exceed the one before, a report of zero bytes or a repeated count fails.
    for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
        EXPECT_EQ(payloads[i]["finished"], false);
        EXPECT_EQ(payloads[i]["total"], release.artifact.size());
        EXPECT_GT(payloads[i]["downloaded"].get<std::uint64_t>(), previous);
        previous = payloads[i]["downloaded"];
    }
    // The final event may not be the first to show the full size: the last unfinished report must
    // already have reached 200000.
    EXPECT_EQ(previous, release.artifact.size());
    EXPECT_EQ(payloads.back(), (nlohmann::json{{"downloaded", release.artifact.size()},
                                               {"total", release.artifact.size()},
                                               {"finished", true}}));

    const auto requests = feed.requests();
    ASSERT_EQ(feed.artifact_requests(), 1u);
    // The download is the last request of all, so the feed was not asked again after it.
    const auto& download = requests.back();
    EXPECT_EQ(download.path, testing::linux_artifact_path("0.7.0"));
    EXPECT_EQ(download.header_values("accept"), std::vector<std::string>{"application/octet-stream"});
    // The agent names the running version, not the one being installed.
    EXPECT_EQ(download.header_values("user-agent"), std::vector<std::string>{"Vantorel/0.6.1 updater"});
}

TEST_F(UpdateCommands, TheAppImageNamedThroughALinkIsReplacedAndTheLinkStays) {
    const fs::path link = dir / "vantorel-link";
    fs::create_symlink(appimage, link);
    ::setenv("APPIMAGE", link.c_str(), 1);
    Answer installed = install();
    ASSERT_TRUE(installed.ok) << installed.error;
    // Replacing the path as given would turn the link into a regular file and leave the old
    // program behind it, so the link and its target are checked separately.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testing::read_file(appimage), release.artifact);
}

// Each case changes one thing in a good setup, then runs a check and an install and compares both
// messages in full. Install gets its own expected text because it reads the feed again by itself:
// the same feed failure says "check" in one and "recheck" in the other. Whatever the cause, the
// program must keep its bytes and its inode.
TEST_F(UpdateCommands, EachRefusalNamesItsCauseAndLeavesTheProgramAlone) {
    const std::string file_name = "Vantorel_0.7.0_amd64.AppImage";
    const std::string download = "Could not securely download the Vantorel update: ";
    struct Case {
        std::string name;
        std::function<void(UpdateCommands&)> arrange;
        std::string check_error;    // empty: the check passes
        std::string install_error;
        // Compared as an exact count of one or zero, so a refusal that should come before the
        // download is caught if it comes after it.
        bool downloads = false;     // whether the install asks for the artifact
    };
    // Wraps a change to the release so that it is served again afterwards. Without the second
    // serve() the feed would go on sending the text set by SetUp(). The inner lambda copies the
    // change, since it runs long after this call returns.
    auto with_feed = [](std::function<void(UpdateRelease&)> change) {
        return [change](UpdateCommands& t) {
            change(t.release);
            t.serve(t.release);
        };
    };
    const std::string tampered = "The update attestation signature is invalid: The signature verification failed";
    const std::string other_key =
        "The update attestation signature is invalid: The signature was created with a different key than the one provided";
    const std::string legacy = "The update attestation signature is invalid: Unexpected signature algorithm";
    const std::string inexact = "The update manifest URL does not exactly identify linux-x86_64 artifact " + file_name;
    const std::string exact_set = "The update manifest does not contain the exact supported platform set";
    const std::vector<Case> cases = {
        {"tampered attestation",
         with_feed([](UpdateRelease& r) {
             std::string bytes = r.attestation_bytes;
             // The searched text is 10 characters long, so this is the first digit of the digest.
             // Flipping its lowest bit, for instance '4' to '5', leaves the attestation readable
             // while its signature, which stays as it was, no longer matches.
             bytes[bytes.find("\"sha256\":\"") + 10] ^= 1;
             r.linux_entry()["attestation"] = testing::base64(bytes);
         }),
         tampered, tampered},
        {"another key", [](UpdateCommands& t) { t.settings = t.settings_with_key(testing::other_test_key()); }, other_key, other_key},
        {"legacy attestation signature",
         with_feed([](UpdateRelease& r) { r.linux_entry()["attestation_signature"] = testing::updater_test_key().sign_base64(r.attestation_bytes, true); }),
         legacy, legacy},
        {"inexact URL",
         with_feed([](UpdateRelease& r) { r.linux_entry()["url"] = r.url + "?mirror=1"; }), inexact, inexact},
        {"three platforms", with_feed([](UpdateRelease& r) { r.feed["platforms"].erase("darwin-aarch64"); }),
         exact_set, exact_set},
        {"a changed version", [](UpdateCommands&) {}, "",
         "The available update changed from 0.6.9 to 0.7.0; review it before installing"},
        {"an artifact changed after signing",
         [](UpdateCommands& t) {
             // One bit differs and the length stays the same, while the feed still describes the
             // signed artifact. Only the signature check on the downloaded bytes can notice.
             std::string changed = t.release.artifact;
             changed[1000] ^= 1;
             t.serve(t.release, FakeArtifact{changed, 200, true, 16384});
         },
         "", download + "the artifact signature is invalid: The signature verification failed", true},
        {"an attested digest of other bytes",
         [](UpdateCommands& t) {
             // Here both signatures are good: the attestation is signed again with the right key,
             // but over the digest of other bytes. That leaves the comparison of digests as the
             // check that must refuse.
             testing::resign_attestation(t.release, testing::updater_test_key(),
                                         testing::attestation_bytes("0.7.0", "linux-x86_64", "Vantorel_0.7.0_amd64.AppImage",
                                                                    sha256_hex("other bytes")));
             t.serve(t.release);
         },
         "",
         "The downloaded Vantorel update failed signed SHA-256 verification (expected " + sha256_hex("other bytes") +
             ", received " + sha256_hex(artifact_bytes(200000, 'a')) + "); no update was installed",
         true},
        {"a download over the cap", [](UpdateCommands& t) { t.settings.max_bytes = 199999; }, "",
         download + "the update exceeds the 199999 byte download limit", true},
        {"a stream passing the cap",
         [](UpdateCommands& t) {
             // The artifact is sent without its length, so the excess shows only while bytes are
             // being counted: six pieces make 98304, the seventh would bring 114688. The case
             // above sends the length and is refused before any progress is reported.
             t.settings.max_bytes = 100000;
             t.serve(t.release, FakeArtifact{t.release.artifact, 200, false, 16384});
         },
         "", download + "the update exceeds the 100000 byte download limit", true},
        {"a missing artifact", [](UpdateCommands& t) { t.serve(t.release, FakeArtifact{"<h1>Not Found</h1>", 404, true, 0}); }, "",
         download + "`Download request failed with status: 404 Not Found`", true},
        {"an empty artifact", [](UpdateCommands& t) { t.serve(t.release, FakeArtifact{"", 200, true, 1}); }, "",
         download + "the artifact signature is invalid: The signature verification failed", true},
        {"no AppImage", [](UpdateCommands&) { ::unsetenv("APPIMAGE"); }, "",
         "The Vantorel update was verified but could not be installed: this copy of Vantorel was not started from its AppImage",
         true},
        {"a relative AppImage path", [](UpdateCommands&) { ::setenv("APPIMAGE", "Vantorel.AppImage", 1); }, "",
         "The Vantorel update was verified but could not be installed: the AppImage path Vantorel.AppImage is not absolute",
         true},
        {"no endpoint", [](UpdateCommands& t) { t.settings.endpoint.reset(); },
         "Could not initialize the Vantorel updater: this build has no update endpoint",
         "Could not initialize the Vantorel updater: this build has no update endpoint"},
        {"no key",
         [](UpdateCommands& t) {
             // The loader itself fails, since the configuration text has no updater entry, and its
             // message reaches the caller without a prefix.
             t.settings.key = std::make_shared<UpdaterKeySlot>([] { return updater_key_entry(R"({"productName":"Vantorel"})"); });
         },
         "The built-in configuration lacks the updater public key",
         "The built-in configuration lacks the updater public key"},
        {"a feed over 1 MiB",
         with_feed([](UpdateRelease& r) { r.feed["notes"] = std::string(1048576, 'n'); }),
         "Could not check for Vantorel updates: the update feed exceeds 1048576 bytes",
         "Could not recheck the Vantorel update: the update feed exceeds 1048576 bytes"},
        {"a feed that is not there", [](UpdateCommands& t) { t.feed.set_feed("gone", 503); },
         "Could not check for Vantorel updates: the update feed answered with status 503 Service Unavailable",
         "Could not recheck the Vantorel update: the update feed answered with status 503 Service Unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called this once; calling it again undoes what the previous
        // case did to the settings, the release, the feed and $APPIMAGE. It has to come before
        // arrange, which works on the fresh state.
        SetUp();
        c.arrange(*this);
        events.reset();
        const FileState before = file_state(appimage);
        // The feed counts over the whole test, so only the difference belongs to this case.
        const std::size_t downloads_before = feed.artifact_requests();

        Answer checked = check();
        if (c.check_error.empty()) {
            EXPECT_TRUE(checked.ok) << checked.error;
        } else {
            EXPECT_FALSE(checked.ok);
            EXPECT_EQ(checked.error, c.check_error);
        }
        // For the changed version the feed stays good and the request is what differs: it expects
        // 0.6.9 while 0.7.0 is on offer.
        Answer installed = install(c.name == "a changed version" ? "0.6.9" : "0.7.0");
        EXPECT_FALSE(installed.ok);
        EXPECT_EQ(installed.error, c.install_error);

        const FileState after = file_state(appimage);
        EXPECT_EQ(after.bytes, before.bytes);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(testing::count_temp_files(dir.path()), 0);
        EXPECT_EQ(feed.artifact_requests() - downloads_before, c.downloads ? 1u : 0u);

        const auto payloads = events.payloads();
        const auto finals = std::count_if(payloads.begin(), payloads.end(),
                                          [](const nlohmann::json& p) { return p["finished"] == true; });
        // The finished event marks the end of the download, not of the install. Refusals that come
        // after the whole body has arrived therefore still produce exactly one.
        if (c.name == "an artifact changed after signing" || c.name == "an attested digest of other bytes" ||
            c.name == "no AppImage" || c.name == "a relative AppImage path") {
            EXPECT_EQ(finals, 1);
        } else if (c.name == "an empty artifact") {
            // With no bytes there is no progress to report, so the final event stands alone with a
            // total of 0.
            EXPECT_EQ(payloads, std::vector<nlohmann::json>{nlohmann::json::parse(R"({"downloaded":0,"total":0,"finished":true})")});
        } else if (c.name == "a stream passing the cap") {
            // The transfer breaks off, so no finished event may appear, and no report may count
            // beyond the cap.
            EXPECT_EQ(finals, 0);
            for (const auto& p : payloads) EXPECT_LE(p["downloaded"].get<std::uint64_t>(), 100000u);
        } else {
            // These cases are refused before a body is accepted: by the settings, the feed, the
            // version, the announced length or the status.
            EXPECT_TRUE(payloads.empty());
        }
    }
}

TEST_F(UpdateCommands, ADowngradeIsNoUpdateAndLeavesTheKeySlotEmpty) {
    UpdateRelease older = testing::make_update_release(testing::updater_test_key(), feed.base_url(), "0.6.0", "old bytes");
    serve(older);
    Answer checked = check();
    ASSERT_TRUE(checked.ok) << checked.error;
    EXPECT_EQ(checked.value_json, R"({"channelStatus":"published","update":null})");
    Answer installed = install("0.6.0");
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(installed.error, "No Vantorel update is currently available");
    // The slot is still empty after a check and an install, which shows that the versions are
    // compared before the key is needed. The settings share the slot through a pointer, so filling
    // it through a copy would show here too.
    EXPECT_FALSE(settings.key->filled());
    EXPECT_EQ(feed.artifact_requests(), 0u);

    // A non-stable offer newer than the running version reaches the manifest check, not the service.
    UpdateRelease beta = testing::make_update_release(testing::updater_test_key(), feed.base_url(), "0.7.0-beta.1", "beta bytes");
    serve(beta);
    Answer refused = check();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "The update manifest contains an invalid stable version: 0.7.0-beta.1");
}

// Every emit() throws during this install. Progress is a courtesy to the page, so its failure must
// neither become the command's error nor keep the new program from being put in place.
TEST_F(UpdateCommands, AnEventThatCannotBeEmittedDoesNotStopTheInstall) {
    events.refuse = true;
    Answer installed = install();
    ASSERT_TRUE(installed.ok) << installed.error;
    EXPECT_EQ(testing::read_file(appimage), release.artifact);
}

TEST_F(UpdateCommands, TheRequestIsDecodedBeforeAnyWork) {
    Answer missing = run(true);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error,
              "command install_app_update missing required key request");
    // SetUp() only prepares the feed and sends it nothing, so an empty list proves the arguments
    // were refused before any network use.
    EXPECT_TRUE(feed.requests().empty());
    // A request given as an array is read by position: its single element takes the place of
    // expectedVersion, and the install goes through.
    Answer as_array = run(true, {{"request", nlohmann::json::array({"0.7.0"})}});
    EXPECT_TRUE(as_array.ok) << as_array.error;
    EXPECT_EQ(testing::read_file(appimage), release.artifact);
}

}  // namespace
}  // namespace vantorel
