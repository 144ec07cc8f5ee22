/*
 * Decides which single program stands behind the first word of a project command, or why the word
 * is refused. resolve_project_command_program checks the name and the shape of the word, then
 * takes one of two ways. A word without a slash is searched for in the given directories and
 * handed to classify, which reads the head of the file and sends a script's interpreter through
 * accepted_interpreter. A word with a slash is joined to the canonical folder and must still lie
 * below it once links are resolved. No state is kept between calls.
 */
#include "tools/command_programs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "platform/fs.hpp"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

// Entries must be lower case, because is_refused_name compares them with a lower-cased component.
// The array size must match the list: a size left too large would pad it with empty names, and
// those would match a word whose last component is empty.
constexpr std::array<std::string_view, 18> refused_names{
    "sh",   "bash",     "dash",       "fish",           "csh", "ksh",     "tcsh",    "zsh",
    "pwsh", "pwsh.exe", "powershell", "powershell.exe", "cmd", "cmd.exe", "wscript", "wscript.exe",
    "cscript", "cscript.exe"};

const std::string kRefusedProgram =
    "Project commands cannot launch shell interpreters or shell scripts; use a direct executable "
    "with literal arguments";
const std::string kOutside = "Project command executable paths must stay inside the project folder";

std::string script_refusal(std::string_view word) {
    return "Project command \"" + std::string(word) +
           "\" resolves to a shell script; use a direct executable with literal arguments";
}

std::string slashed(std::string_view word) {
    std::string copy(word);
    for (char& c : copy) {
        if (c == '\\') c = '/';
    }
    return copy;
}

// Looks only at the last component, with backslashes read as slashes and letters lower-cased:
// "tools\Run.PS1" becomes "run.ps1" and is refused by its ending, "/usr/bin/BASH" becomes "bash"
// and is refused by the list.
bool is_refused_name(std::string_view word) {
    const std::string copy = slashed(word);
    const std::size_t slash = copy.rfind('/');
    std::string last = slash == std::string::npos ? copy : copy.substr(slash + 1);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view name : refused_names) {
        if (last == name) return true;
    }
    // Without this guard the unsigned subtraction below would wrap for short names and substr
    // would throw.
    if (last.size() < 4) return false;
    const std::string_view ending = std::string_view(last).substr(last.size() - 4);
    return ending == ".bat" || ending == ".cmd" || ending == ".ps1";
}

// The components of a relative word, "." and empty ones dropped; none when it leaves the folder.
std::optional<std::vector<std::string>> inside_components(std::string_view word) {
    const std::string copy = slashed(word);
    // Backslashes are already slashes here, so a leading one counts as absolute too. An empty word
    // is refused as well, and so is a colon anywhere, as in "C:tool".
    if (copy.find(':') != std::string::npos || copy.empty() || copy.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes size() so that a trailing slash ends cleanly: for "bin/" the second turn
    // starts at 4, finds an empty part, drops it and stops. "./bin//tool" yields "bin" and "tool".
    while (start <= copy.size()) {
        const std::size_t slash = copy.find('/', start);
        const std::string part =
            copy.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Refused wherever it stands, even in "a/../b", which would stay inside: with links on the
        // way, the text alone cannot tell where ".." leads.
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// stat follows links, so a link to a regular file passes; where the link leads is the caller's
// concern.
bool regular_file(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The first bytes of a file, as the kernel looks at them to choose a loader.
std::string file_head(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    char buffer[256];
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // A file that cannot be opened or read looks like an empty one, so callers take it for neither
    // ELF nor script and refuse it.
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The literal is split because a hex escape takes as many hex digits as follow, and the "E" of
// "ELF" would be read as one of them.
bool is_elf(const fs::path& path) { return file_head(path).starts_with("\x7f" "ELF"); }

// The first directory with a match wins. The path returned is not canonical yet; callers resolve
// it themselves.
std::optional<fs::path> search(std::string_view name, const std::vector<fs::path>& directories) {
    for (const fs::path& directory : directories) {
        if (platform::is_executable_regular_file(directory / name)) return directory / name;
    }
    return std::nullopt;
}

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// An absolute ELF interpreter that is no refused name, canonical; none otherwise.
std::optional<fs::path> accepted_interpreter(const fs::path& candidate) {
    if (!candidate.is_absolute() || is_refused_name(candidate.string())) return std::nullopt;
    auto canonical = platform::canonical_path(candidate);
    // The name is tested again after links are resolved, so an interpreter with a harmless name
    // that links to "bash" is refused. The ELF test also rules out an interpreter that is itself a
    // script.
    if (!canonical || canonical->is_directory || is_refused_name(canonical->path.string()) ||
        !platform::is_executable_regular_file(canonical->path) || !is_elf(canonical->path)) {
        return std::nullopt;
    }
    return canonical->path;
}

// The program that runs a canonical file found for `word`.
Result<ResolvedProgram> classify(const fs::path& file, std::string_view word,
                                 const std::vector<fs::path>& directories) {
    const std::string head = file_head(file);
    if (head.starts_with("\x7f" "ELF")) return ResolvedProgram{file, {}};
    if (!head.starts_with("#!")) return fail(script_refusal(word));
    const std::size_t end = head.find('\n');
    // The head holds at most 256 bytes, so a "#!" line without a newline within them is refused
    // rather than used cut short.
    if (end == std::string::npos) return fail(script_refusal(word));
    std::string_view line = std::string_view(head).substr(2, end - 2);
    while (!line.empty() && is_blank_char(line.front())) line.remove_prefix(1);
    while (!line.empty() && (is_blank_char(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    // For "#!/usr/bin/python3 -u" the trimmed line has 19 characters and split stops at 16, giving
    // "/usr/bin/python3" and the argument "-u". Whatever follows the interpreter stays one
    // argument, inner blanks included.
    std::size_t split = 0;
    while (split < line.size() && !is_blank_char(line[split])) ++split;
    const std::string interpreter(line.substr(0, split));
    std::string_view argument = line.substr(split);
    while (!argument.empty() && is_blank_char(argument.front())) argument.remove_prefix(1);

    if (fs::path(interpreter).filename() == "env" && fs::path(interpreter).is_absolute()) {
        // "/usr/bin/env NAME": NAME alone, no options, looked up as a bare project program.
        const std::string name(argument);
        // "#!/usr/bin/env python3" passes with the name "python3". "env -S python3" fails on the
        // leading dash and "env python3 -u" on the blank, since neither is a lone program name.
        if (name.empty() || name.front() == '-' || name.find_first_of(" \t/") != std::string::npos ||
            is_refused_name(name)) {
            return fail(script_refusal(word));
        }
        auto found = search(name, directories);
        if (!found) return fail(script_refusal(word));
        auto program = accepted_interpreter(*found);
        if (!program) return fail(script_refusal(word));
        // env itself is not run; the program it would have looked up takes its place, with the
        // script as its first argument.
        return ResolvedProgram{*program, {file.string()}};
    }
    auto program = accepted_interpreter(interpreter);
    if (!program) return fail(script_refusal(word));
    ResolvedProgram resolved{*program, {}};
    // The order matters: the interpreter expects its own option before the script path, so "-u"
    // and "/opt/tool" become leading arguments in that order.
    if (!argument.empty()) resolved.leading.emplace_back(argument);
    resolved.leading.push_back(file.string());
    return resolved;
}

// Compares whole components, so "/work/app2" is not inside "/work/app", as a plain text prefix
// would suggest. The folder itself does not count as inside, because something must remain after
// its last component.
bool inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end();
}

}  // namespace

Result<ResolvedProgram> resolve_project_command_program(std::string_view word,
                                                        const fs::path& folder,
                                                        const std::vector<fs::path>& directories) {
    // Tested before the shape, so "/bin/sh" is reported as a shell while "/usr/bin/python3" is
    // reported as outside the folder.
    if (is_refused_name(word)) return fail(kRefusedProgram);
    auto components = inside_components(word);
    if (!components) return fail(kOutside);

    // Backslashes count as separators here too, so "bin\tool" is taken as a path in the project
    // and is not searched for on PATH.
    if (word.find_first_of("/\\") == std::string_view::npos) {
        auto found = search(word, directories);
        if (!found) {
            return fail("Project command executable \"" + std::string(word) + "\" was not found on PATH");
        }
        auto canonical = platform::canonical_path(*found);
        if (!canonical) {
            return fail("Could not resolve project command executable " + found->string() + ": " +
                        canonical.error().message);
        }
        return classify(canonical->path, word, directories);
    }

    auto canonical_folder = platform::canonical_path(folder);
    if (!canonical_folder) {
        return fail("Could not resolve the project folder: " + canonical_folder.error().message);
    }
    // Starts from the canonical folder so that the containment test below compares two canonical
    // paths. A word such as "./" has no components, leaves the folder itself and fails as not a
    // regular file.
    fs::path joined = canonical_folder->path;
    for (const std::string& part : *components) joined /= part;
    if (!regular_file(joined)) {
        return fail("Project command executable \"" + std::string(word) +
                    "\" was not found inside the project folder");
    }
    auto canonical = platform::canonical_path(joined);
    if (!canonical) {
        return fail("Could not resolve project command executable \"" + std::string(word) +
                    "\": " + canonical.error().message);
    }
    // The shape check saw only the text of the word; a link inside the project can still lead
    // elsewhere, and that shows only in the canonical path.
    if (!inside(canonical->path, canonical_folder->path)) return fail(kOutside);
    if (!is_elf(canonical->path)) {
        return fail("Relative Windows project commands must resolve to a direct .exe or .com "
                    "executable");
    }
    return ResolvedProgram{canonical->path, {}};
}

}  // namespace vantorel
