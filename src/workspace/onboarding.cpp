/*
 * Loads, repairs, checks and saves the state of the first-run setup. Loading creates the file when
 * it is missing, and copies a damaged one aside before putting a fresh state in its place. What
 * counts as fresh depends on whether data files of an earlier installation lie in the same folder.
 * Later changes go through validate_onboarding_transition, which compares the wanted state with
 * the current one and stores it only if the step is allowed. The warning exists in memory only and
 * is stripped before each write.
 */
#include "workspace/onboarding.hpp"

#include <array>

#include "platform/atomic_file.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace {

// The names are looked up by the numeric value of the enum when writing, and a position found when
// reading is cast back to the enum. Both arrays must therefore keep the order of OnboardingStep
// and OnboardingGitHubMode.
constexpr std::array<std::string_view, 4> step_names{"welcome", "workspace", "github", "done"};
constexpr std::array<std::string_view, 3> mode_names{"connected", "local", "migrated"};
// The order matches the case numbers in read_onboarding_state, with the warning handled by its
// default branch.
constexpr std::array<RecordField, 5> onboarding_fields{{{"schemaVersion"},
                                                    {"step"},
                                                    {"completed"},
                                                    {"githubMode", true},
                                                    {"warning", true}}};
constexpr std::array<const char*, 6> earlier_data_files{
    "workspace.json", "workspace.backup.json", "catalog.json",
    "agent-tools.json", "metadata.json",       "metadata-local.json"};

// An existing installation skips the setup. All three fields have to be set together, because
// validate_onboarding_state accepts a completed state only with the done step and a recorded mode.
OnboardingState fresh_state(const std::filesystem::path& path) {
    OnboardingState state;
    if (detect_existing_installation(path)) {
        state.step = OnboardingStep::done;
        state.completed = true;
        state.github_mode = OnboardingGitHubMode::migrated;
    }
    return state;
}

}  // namespace

// Checks each field by itself only. Whether the version is supported and the fields agree with
// each other is left to validate_onboarding_state, which the loader calls next.
Decoded<OnboardingState> read_onboarding_state(const JsonNode& node) {
    OnboardingState state;
    auto done = read_record(
        node, RecordShape{"OnboardingState", onboarding_fields, 4},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0: {
                    auto version = read_u32(value);
                    if (!version) return tl::unexpected(version.error());
                    state.schema_version = *version;
                    return {};
                }
                case 1: {
                    auto step = read_variant(value, "OnboardingStep", step_names);
                    if (!step) return tl::unexpected(step.error());
                    state.step = static_cast<OnboardingStep>(*step);
                    return {};
                }
                case 2: {
                    auto completed = read_bool(value);
                    if (!completed) return tl::unexpected(completed.error());
                    state.completed = *completed;
                    return {};
                }
                case 3: {
                    auto mode = read_variant(value, "OnboardingGitHubMode", mode_names);
                    if (!mode) return tl::unexpected(mode.error());
                    state.github_mode = static_cast<OnboardingGitHubMode>(*mode);
                    return {};
                }
                default: {
                    auto warning = read_string(value);
                    if (!warning) return tl::unexpected(warning.error());
                    state.warning = std::move(*warning);
                    return {};
                }
            }
        });
    if (!done) return tl::unexpected(done.error());
    return state;
}

OrderedJson to_json(const OnboardingState& state) {
    OrderedJson out = OrderedJson::object();
    out["schemaVersion"] = state.schema_version;
    out["step"] = std::string(step_names[static_cast<std::size_t>(state.step)]);
    out["completed"] = state.completed;
    out["githubMode"] = state.github_mode
                            ? OrderedJson(std::string(
                                  mode_names[static_cast<std::size_t>(*state.github_mode)]))
                            : OrderedJson(nullptr);
    out["warning"] = optional_json(state.warning);
    return out;
}

// Both comparisons work in two directions: completed requires the done step and a mode, and an
// unfinished state may have neither. For example, step "github" with completed false and a mode
// already set is refused by the last check.
Status validate_onboarding_state(const OnboardingState& state) {
    if (state.schema_version != onboarding_schema_version) {
        return fail("Unsupported onboarding schema version " + std::to_string(state.schema_version) +
                    "; expected " + std::to_string(onboarding_schema_version));
    }
    if (state.completed != (state.step == OnboardingStep::done)) {
        return fail("Completed onboarding must use the done step");
    }
    if (state.completed != state.github_mode.has_value()) {
        return fail("Completed onboarding must record the GitHub setup choice");
    }
    return {};
}

bool detect_existing_installation(const std::filesystem::path& onboarding_path) {
    std::filesystem::path folder = onboarding_path.parent_path();
    // A bare file name has no parent folder, and joining it with the names below would search the
    // current working directory instead.
    if (folder.empty()) return false;
    for (const char* name : earlier_data_files) {
        auto exists = platform::path_exists(folder / name);
        // An entry that exists but cannot be examined is still earlier data.
        if (!exists || *exists) return true;
    }
    return false;
}

Status write_onboarding_state_file(const std::filesystem::path& path, const OnboardingState& state) {
    // The warning describes a single load, so it is removed from a copy; the caller's state keeps
    // it for display.
    OnboardingState stored = state;
    stored.warning.reset();
    auto text = to_document_text(to_json(stored));
    if (!text) return fail("Could not serialize onboarding state: " + text.error().message);
    return write_file_atomically(path, *text, "onboarding state");
}

// A missing file and a damaged one both end in a usable state. An error is returned only when the
// fresh state cannot be written; every other problem is reported through the state's warning.
Result<OnboardingState> load_onboarding_state_file(const std::filesystem::path& path) {
    auto exists = platform::path_exists(path);
    // Only a definite "does not exist" counts as a first start. If the check itself failed, the
    // file may well be there, so that case goes on to the repair path below, where it is treated
    // as a read failure.
    if (exists && !*exists) {
        OnboardingState state = fresh_state(path);
        if (auto written = write_onboarding_state_file(path, state); !written) {
            return tl::unexpected(written.error());
        }
        return state;
    }

    std::string problem;
    auto text = exists ? platform::read_file_bounded(path, onboarding_read_limit)
                       : tl::expected<std::string, platform::ReadFailure>(
                             tl::unexpected(platform::ReadFailure{exists.error().message}));
    // The chain stops at the first problem, each test relying on the one before it: text that was
    // read, is valid UTF-8, parses, and passes the cross-field rules. Only a state that passes
    // them all is returned, unchanged and without a write.
    if (!text) {
        problem = "Could not read onboarding state: " + text.error().cause;
    } else if (!is_valid_utf8(*text)) {
        problem = "Could not read onboarding state: stream did not contain valid UTF-8";
    } else if (auto parsed = decode_text<OnboardingState>(*text, read_onboarding_state); !parsed) {
        problem = "Could not parse onboarding state: " + parsed.error().message;
    } else if (auto valid = validate_onboarding_state(*parsed); !valid) {
        problem = valid.error().message;
    } else {
        return std::move(*parsed);
    }

    std::filesystem::path invalid = path.parent_path() / "onboarding.invalid.json";
    AtomicWriteMessages preserve_messages = AtomicWriteMessages::labelled("invalid onboarding state");
    preserve_messages.open_source.clear();  // a failed read reports the system's text alone
    // The copy has to come before the write below, which replaces the original. The target name is
    // fixed, so only one invalid file is kept at a time.
    auto preserved = copy_file_atomically(path, invalid, preserve_messages);
    OnboardingState state = fresh_state(path);
    if (!preserved) {
        // Never replace a file that could not be copied aside first.
        state.warning = "Vantorel repaired invalid onboarding state (" + problem +
                        "), but could not preserve the invalid file: " + preserved.error().message;
        // Nothing has been written at this point, so the damaged file stays in place and the next
        // load attempts the repair again.
        return state;
    }
    if (auto written = write_onboarding_state_file(path, state); !written) {
        return tl::unexpected(written.error());
    }
    // Set after the write and for this result only. The file on disk is now valid, so the next
    // load returns it without a warning.
    state.warning = "Vantorel repaired invalid onboarding state (" + problem +
                    "). The invalid file was preserved at " + invalid.string() + ".";
    return state;
}

// Despite its name this also saves: a state that passes is written to `path` and returned as
// stored, without a warning. When a check or the write fails, the caller gets the error and should
// go on using `current`.
Result<OnboardingState> validate_onboarding_transition(const std::filesystem::path& path,
                                                       OnboardingState next,
                                                       const OnboardingState& current) {
    next.warning.reset();
    if (auto valid = validate_onboarding_state(next); !valid) return tl::unexpected(valid.error());
    // Once completed, only a state identical to the current one passes, which makes repeating the
    // last save harmless.
    if (current.completed) {
        // The current warning takes part: a state loaded with a repair notice cannot be saved
        // over until the next start, which loads the repaired file without one.
        if (next != current) return fail("Completed onboarding cannot be restarted automatically");
    } else {
        // The numbers follow the order of step_names, so staying on a step or moving on by one is
        // allowed. From "workspace" (1) the next may be 1 or 2; "done" (3) skips a step and
        // "welcome" (0) goes back, and both are refused.
        auto from = static_cast<int>(current.step);
        auto to = static_cast<int>(next.step);
        if (to != from && to != from + 1) return fail("Onboarding steps must advance in order");
    }
    if (auto written = write_onboarding_state_file(path, next); !written) {
        return tl::unexpected(written.error());
    }
    return next;
}

}  // namespace vantorel
