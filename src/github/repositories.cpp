/*
 * Carries out the GitHub REST calls on repositories, issues, READMEs and pushed branches, and
 * turns each reply into a small record or a worded error. A network call builds its request with
 * the caller's token, sends it through send_checked, sorts the HTTP status and, where the reply
 * matters, decodes its JSON with read_reply. Statuses that are an answer in themselves, such as
 * 404 for a README or a free repository name, have to be picked out before ensure_github_success
 * sees the response. Nothing is kept between calls; only the deletion touches stored state, by
 * dropping a rejected deletion token from the credentials.
 */
#include "github/repositories.hpp"

#include <curl/curl.h>

#include "base/text.hpp"
#include "github/credentials.hpp"
#include "ipc/json_record.hpp"
#include "workspace/repository_names.hpp"

namespace vantorel {

namespace {

// Both parts are joined as they are, without percent-encoding, so callers must pass an owner and a
// name that were already checked: a slash or question mark in either would address something else.
// "octo" and "demo" give "/repos/octo/demo".
std::string repository_path(std::string_view owner, std::string_view name) {
    return "/repos/" + std::string(owner) + "/" + std::string(name);
}

// A transport failure, or a reply past its bound, worded by the operation.
Result<HttpResponse> send_checked(const GithubClient& client, HttpRequest request,
                                  std::string_view transport_sentence,
                                  std::string_view invalid_sentence) {
    // Copied first because the next line moves the request away, and the too-large message still
    // needs the bound.
    const std::size_t limit = request.response_limit;
    auto response = client.send(std::move(request));
    if (!response) {
        // A reply past its bound did arrive, so it is worded as an invalid reply and not as a
        // failure to reach GitHub. HTTP error statuses are not judged here: a 404 or 500 comes
        // back as an ordinary response for the caller to sort.
        if (is_http_response_too_large(response.error())) {
            return fail(std::string(invalid_sentence) + reply_too_large_description(limit));
        }
        return fail(std::string(transport_sentence) + response.error().message);
    }
    return response;
}

// T appears only in the result, so callers have to name it, while the decoder's type is deduced.
// The status must be settled before this runs, since an error reply's body would not fit the
// success record.
template <class T, class Decode>
Result<T> read_reply(const HttpResponse& response, std::string_view invalid_sentence, Decode decode) {
    // Replies of these records are read as UTF-8 whatever their charset says.
    auto value = decode_text<T>(response.body, decode);
    if (!value) return fail(std::string(invalid_sentence) + value.error().message);
    return value;
}

// The JSON reader can deliver a whole number as either of two kinds, so both are accepted as long
// as the value fits an unsigned count. 7 passes in either kind; -1 fails the second test and ends
// as an invalid type error.
Decoded<std::uint64_t> read_count(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::unsigned_integer) return node.unsigned_integer;
    if (node.kind == JsonNode::Kind::integer && node.integer >= 0) {
        return static_cast<std::uint64_t>(node.integer);
    }
    return tl::unexpected(invalid_type(node, "u64"));
}

// A record of required fields only, each read by `read_field`.
template <std::size_t N, class ReadField>
Decoded<void> read_required(const JsonNode& node, std::string_view name,
                            const RecordField (&fields)[N], ReadField read_field) {
    // N is deduced from the array, so the field count in the shape cannot drift from the table
    // when a field is added.
    const RecordShape shape{name, fields, N};
    return read_record(node, shape, read_field);
}

// In the tables below a field's position is the index its reader receives. The readers for issues
// and created repositories test for index 0, so swapping "number" and "html_url", or "html_url"
// and "owner", would send each value to the wrong branch.
constexpr RecordField user_fields[] = {{"login", false}};
constexpr RecordField archived_fields[] = {{"archived", false}};
constexpr RecordField issue_fields[] = {{"number", false}, {"html_url", false}};
constexpr RecordField created_fields[] = {{"html_url", false}, {"owner", false}};
constexpr RecordField owner_fields[] = {{"login", false}};
constexpr RecordField reference_fields[] = {{"object", false}};
constexpr RecordField object_fields[] = {{"sha", false}};

// The parameter accepts only a table of exactly one field. That lets the reader below ignore the
// index, because every value it receives belongs to that field.
Decoded<std::string> read_single_string(const JsonNode& node, std::string_view name,
                                        const RecordField (&fields)[1]) {
    std::string out;
    auto done = read_required(node, name, fields, [&](std::size_t, const JsonNode& value) -> Decoded<void> {
        auto text = read_string(value);
        if (!text) return tl::unexpected(text.error());
        out = std::move(*text);
        return {};
    });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// Covers the C0 range, DELETE and the C1 range: a line feed (0x0a) and U+0085 count as controls, a
// no-break space (U+00A0) does not.
bool is_text_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Decodes well-formed UTF-8 (the text came through replace_invalid_utf8).
template <class Visit>
void for_each_scalar(std::string_view text, Visit visit) {
    // The lead byte alone decides how far to step, which holds only for well-formed input. For
    // "é", bytes C3 A9, the lead gives length 2 and the bits 3; then (3 << 6) | 0x29 makes 0xE9.
    // The inner bound on i + k keeps reads inside the text even if a sequence were cut short at
    // the end.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        }
        visit(c);
        i += length;
    }
}

// GitHub's messages often end with a full stop of their own ("Must have admin rights to
// Repository."); the sentence that follows one adds none after it.
std::string deletion_sentence_then(std::string sentence, std::string_view next) {
    // "Not Found" gets ". " before the next sentence, while a message already ending in a full
    // stop gets only the space.
    sentence += sentence.ends_with('.') ? " " : ". ";
    sentence += next;
    return sentence;
}

}  // namespace

// Invalid UTF-8 is replaced first because trimming, decoding and counting all work on scalars.
// Trimming comes before the checks, so white space around the title is forgiven: "  Crash\n"
// becomes "Crash" and passes, while "a\nb" keeps its line feed and is refused.
Result<IssueText> validate_issue_text(std::string_view title, std::string_view body) {
    const std::string trimmed_title = trim_unicode_whitespace(replace_invalid_utf8(title));
    if (trimmed_title.empty()) return fail("Issue title cannot be empty");
    bool control = false;
    // The visitor cannot stop the walk early, so the flag is combined with its old value; plain
    // assignment would report only the last character.
    for_each_scalar(trimmed_title, [&](char32_t c) { control = control || is_text_control(c); });
    // Lengths are counted in scalars, not bytes: a title of 200 "é" takes 400 bytes but counts as
    // 200.
    if (control || scalar_count(trimmed_title) > issue_title_limit) {
        return fail("Issue title must contain at most 256 characters on one line");
    }
    std::string trimmed_body = trim_unicode_whitespace(replace_invalid_utf8(body));
    // Only the length is checked for the body. Line breaks and tabs are ordinary content there, so
    // the control test of the title is not applied.
    if (scalar_count(trimmed_body) > issue_body_limit) {
        return fail("Issue body must contain at most 65,536 characters");
    }
    IssueText text{trimmed_title, std::nullopt};
    // A body that is blank after trimming stays absent instead of becoming an empty string, and
    // create_repository_issue then leaves the field out of its JSON.
    if (!trimmed_body.empty()) text.body = std::move(trimmed_body);
    return text;
}

// Asks GitHub whose token this is, so success shows both that the token is accepted and which
// account it belongs to.
Result<std::string> fetch_github_login(const GithubClient& client, const std::string& token) {
    constexpr std::string_view invalid = "GitHub returned an invalid user response: ";
    auto request = github_rest_request(client, "GET", HttpEffect::reads, "/user", token);
    if (!request) return tl::unexpected(request.error());
    auto response = send_checked(client, std::move(*request), "Could not contact GitHub: ", invalid);
    if (!response) return tl::unexpected(response.error());
    // The response is moved in here; from this point on only the value held by `success` may be
    // read.
    auto success = ensure_github_success(std::move(*response), "GitHub authentication");
    if (!success) return tl::unexpected(success.error());
    auto login = read_reply<std::string>(*success, invalid, [](const JsonNode& node) {
        return read_single_string(node, "UserResponse", user_fields);
    });
    if (!login) return login;
    // The login goes into request paths and remote URLs unescaped.
    if (!is_valid_repository_owner(*login)) {
        return fail(std::string(invalid) + "the login is not a valid GitHub account name");
    }
    return login;
}

// `body` must already be serialized JSON, as it is sent unchanged. The content of a successful
// reply is not decoded; the status alone decides the result.
Status update_github_repository(const GithubClient& client, const std::string& token,
                                std::string_view owner, std::string_view name, std::string body) {
    auto request = github_rest_request(client, "PATCH", HttpEffect::changes, repository_path(owner, name), token);
    if (!request) return tl::unexpected(request.error());
    set_json_body(*request, std::move(body));
    auto response = send_checked(client, std::move(*request), "Could not contact GitHub: ",
                                 "GitHub returned an invalid repository response: ");
    if (!response) return tl::unexpected(response.error());
    auto success = ensure_github_success(std::move(*response), "GitHub repository update");
    if (!success) return tl::unexpected(success.error());
    return {};
}

// Has three outcomes: the text, an empty optional when GitHub answers 404, and an error for the
// rest. Callers must test the inner optional as well as the result.
Result<std::optional<std::string>> fetch_repository_readme(const GithubClient& client,
                                                           const std::string& token,
                                                           std::string_view owner,
                                                           std::string_view name) {
    auto request = github_rest_request(client, "GET", HttpEffect::reads, repository_path(owner, name) + "/readme",
                                       token);
    if (!request) return tl::unexpected(request.error());
    // Selects GitHub's HTML rendering of the README. Without this media type the endpoint
    // describes the file in JSON with its content in base64, and the body could not be returned as
    // it is.
    request->headers.emplace_back("accept", "application/vnd.github.html+json");
    // Has to be set before send_checked, which both enforces the bound through the client and
    // quotes it in the message.
    request->response_limit = readme_reply_limit;
    auto response = send_checked(client, std::move(*request), "Could not fetch the README: ",
                                 "Could not read the README response: ");
    if (!response) return tl::unexpected(response.error());
    // Tested ahead of the general status check so that a repository without a README is not
    // reported as an error. GitHub also answers 404 for a repository the token may not see, so an
    // empty result does not prove that the repository exists.
    if (response->status == 404) return std::optional<std::string>();
    auto success = ensure_github_success(std::move(*response), "README fetch");
    if (!success) return tl::unexpected(success.error());
    return std::optional<std::string>(decode_response_text(*success));
}

// Takes the title and body as they stand in `text`, without checking them again, so the text
// should come from validate_issue_text. The reply is decoded after GitHub has accepted the
// request: an "invalid issue response" error can therefore mean that the issue exists, and blindly
// trying again could create a second one.
Result<CreatedIssueResponse> create_repository_issue(const GithubClient& client,
                                                     const std::string& token,
                                                     std::string_view owner, std::string_view name,
                                                     const IssueText& text) {
    constexpr std::string_view invalid = "GitHub returned an invalid issue response: ";
    auto request = github_rest_request(client, "POST", HttpEffect::changes,
                                       repository_path(owner, name) + "/issues", token);
    if (!request) return tl::unexpected(request.error());
    OrderedJson body = OrderedJson::object();
    body["title"] = text.title;
    if (text.body) body["body"] = *text.body;
    set_json_body(*request, body.dump());
    auto response = send_checked(client, std::move(*request), "Could not create the GitHub issue: ",
                                 invalid);
    if (!response) return tl::unexpected(response.error());
    auto success = ensure_github_success(
        std::move(*response), "GitHub issue creation (requires Issues: read and write permission)");
    if (!success) return tl::unexpected(success.error());
    return read_reply<CreatedIssueResponse>(*success, invalid, [](const JsonNode& node) -> Decoded<CreatedIssueResponse> {
        CreatedIssueResponse out;
        auto done = read_required(node, "CreatedIssueResponse", issue_fields,
                                  [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            // Index 0 is "number" in issue_fields; the only other index is "html_url", which falls
            // through to the string reader below.
            if (index == 0) {
                auto number = read_count(value);
                if (!number) return tl::unexpected(number.error());
                out.number = *number;
                return {};
            }
            auto url = read_string(value);
            if (!url) return tl::unexpected(url.error());
            out.html_url = std::move(*url);
            return {};
        });
        if (!done) return tl::unexpected(done.error());
        return out;
    });
}

// Decides whether a new authorization could help. A 401 means the token itself was refused. A 403
// counts only when the scope header is readable and lacks "delete_repo": with "repo" the answer is
// true, while with "repo, delete_repo" the token has the scope, the refusal has another cause, and
// the answer is false.
bool deletion_requires_reauthorization(long status, const std::string* scopes) {
    if (status == 401) return true;
    // Without the header there is no evidence of a missing scope, so a 403 stays an ordinary
    // failure.
    if (status != 403 || scopes == nullptr) return false;
    for (unsigned char c : *scopes) {
        // A header with any other byte cannot be read as a scope list, so nothing is concluded
        // from it.
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    // Only visible ASCII and tabs remain, so ASCII white space is the Unicode white space here.
    std::string piece;
    // Compares whole names, so a longer name that merely contains "delete_repo" does not match. It
    // also empties the piece for the next name.
    auto flush = [&]() {
        const bool found = piece == "delete_repo";
        piece.clear();
        return found;
    };
    for (char c : *scopes) {
        // In "repo, delete_repo" the comma closes "repo" and the space closes an empty piece,
        // which matches nothing and does no harm.
        if (c == ',' || c == ' ' || c == '\t') {
            if (flush()) return false;
        } else {
            piece.push_back(c);
        }
    }
    // The last name has no separator after it, so it is compared here; in "repo, delete_repo" this
    // is where the scope is found.
    return !flush();
}

// A rejected deletion token is reported as a value with its own status, not as an error, so the
// caller can offer a new authorization. Other refusals, and a failure to remove the token, come
// back as errors.
Result<RepositoryDeletion> delete_github_repository(const GithubClient& client,
                                                    GitHubCredentials& credentials,
                                                    const GitHubDeletionCredential& credential,
                                                    std::string_view owner, std::string_view name) {
    auto request = github_rest_request(client, "DELETE", HttpEffect::changes, repository_path(owner, name),
                                       credential.token);
    if (!request) return tl::unexpected(request.error());
    auto response = send_checked(client, std::move(*request), "Could not contact GitHub: ",
                                 "GitHub returned an invalid repository response: ");
    if (!response) return tl::unexpected(response.error());
    if (response->status >= 200 && response->status <= 299) return RepositoryDeletion{};
    // The header lookup gives a pointer, which the callee accepts as null when GitHub sent no
    // scope list.
    const bool reauthorize =
        deletion_requires_reauthorization(response->status, response->header("x-oauth-scopes"));
    const std::string sentence = "GitHub repository deletion failed (" +
                                 github_status_text(response->status) +
                                 "): " + github_error_message(*response);
    // The primary token is never removed here, even when it was refused for lack of the scope: in
    // that case the caller just gets the error. Only a separate deletion token goes on to be
    // discarded.
    if (!reauthorize || credential.primary_token) return fail(sentence);
    // The token must be gone before a new authorization is requested, or a later attempt could
    // pick up the same rejected one. If the removal fails, the message carries both GitHub's
    // refusal and the storage error.
    if (auto removed = credentials.remove_github_deletion_token(); !removed) {
        return fail(deletion_sentence_then(
            sentence, "Vantorel could not invalidate the rejected deletion authorization: " + removed.error().message));
    }
    return RepositoryDeletion{RepositoryDeletionStatus::reauthorization_required,
                              deletion_sentence_then(sentence, "Authorize repository deletion again to continue.")};
}

// A 404 means the name is free as far as this token can see, and a 200 means it is taken, with the
// archived flag read from the reply. Any other status gives an error, so an outage or a refused
// token is not mistaken for a free name.
Result<RepositoryAvailability> check_repository_name(const GithubClient& client,
                                                     const std::string& token,
                                                     std::string_view owner, std::string_view name) {
    constexpr std::string_view invalid = "GitHub returned an invalid repository response: ";
    auto request = github_rest_request(client, "GET", HttpEffect::reads, repository_path(owner, name), token);
    if (!request) return tl::unexpected(request.error());
    auto response = send_checked(client, std::move(*request), "Could not check the repository name: ",
                                 invalid);
    if (!response) return tl::unexpected(response.error());
    if (response->status == 404) return RepositoryAvailability{};
    if (response->status == 200) {
        auto archived = read_reply<bool>(*response, invalid, [](const JsonNode& node) -> Decoded<bool> {
            bool flag = false;
            auto done = read_required(node, "RepositoryState", archived_fields,
                                      [&](std::size_t, const JsonNode& value) -> Decoded<void> {
                auto read = read_bool(value);
                if (!read) return tl::unexpected(read.error());
                flag = *read;
                return {};
            });
            if (!done) return tl::unexpected(done.error());
            return flag;
        });
        if (!archived) return tl::unexpected(archived.error());
        return RepositoryAvailability{true, *archived};
    }
    auto success = ensure_github_success(std::move(*response), "Repository availability check");
    if (!success) return tl::unexpected(success.error());
    // Reached when the status counts as a success without being 200. Such a reply says neither
    // that the name is free nor that it is taken, so it is refused too.
    return fail("GitHub returned an unexpected repository response");
}

// The path names no owner: GitHub creates the repository under the account of the token, and the
// owner is learned from the reply. The name is sent unchanged, while the description is cleaned
// here.
Result<CreatedRepository> create_github_repository(const GithubClient& client,
                                                   const std::string& token, std::string_view name,
                                                   std::string_view description, bool is_private) {
    constexpr std::string_view invalid = "GitHub returned an invalid repository response: ";
    auto request = github_rest_request(client, "POST", HttpEffect::changes, "/user/repos", token);
    if (!request) return tl::unexpected(request.error());
    OrderedJson body = OrderedJson::object();
    body["name"] = std::string(name);
    // A blank description is still sent, as an empty string, unlike the issue body, which is left
    // out.
    body["description"] = trim_unicode_whitespace(replace_invalid_utf8(description));
    body["private"] = is_private;
    set_json_body(*request, body.dump());
    auto response = send_checked(client, std::move(*request), "Could not create the GitHub repository: ",
                                 invalid);
    if (!response) return tl::unexpected(response.error());
    auto success = ensure_github_success(std::move(*response), "GitHub repository creation");
    if (!success) return tl::unexpected(success.error());
    return read_reply<CreatedRepository>(*success, invalid, [](const JsonNode& node) -> Decoded<CreatedRepository> {
        CreatedRepository out;
        auto done = read_required(node, "CreatedRepository", created_fields,
                                  [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            if (index == 0) {
                auto url = read_string(value);
                if (!url) return tl::unexpected(url.error());
                out.html_url = std::move(*url);
                return {};
            }
            // "owner" is an object inside the reply, so it is read as a record of its own and only
            // its login is kept.
            auto login = read_single_string(value, "CreatedOwner", owner_fields);
            if (!login) return tl::unexpected(login.error());
            // The owner goes into remote URLs and Git arguments unescaped.
            if (!is_valid_repository_owner(*login)) {
                // Failing inside the decoder lets read_reply add the "invalid repository response"
                // prefix; fetch_github_login checks after decoding and has to add its prefix
                // itself.
                return decode_fail("the owner login is not a valid GitHub account name");
            }
            out.owner_login = std::move(*login);
            return {};
        });
        if (!done) return tl::unexpected(done.error());
        return out;
    });
}

// Splits the branch at its slashes and escapes each piece separately, so slashes remain path
// separators while other special characters are encoded: "feature/a#1" ends as
// "/git/ref/heads/feature/a%231". Escaping the whole name at once would turn its slashes into %2F.
Result<std::string> branch_reference_url(const GithubClient& client, std::string_view owner,
                                         std::string_view name, std::string_view branch) {
    std::vector<std::string> segments{"repos", std::string(owner), std::string(name), "git", "ref", "heads"};
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = branch.find('/', start);
        // After a trailing slash, `start` equals the length and the piece is empty, so "a/" is
        // refused, as are "a//b" and an empty branch name.
        std::string_view segment = branch.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Empty and dot segments would be collapsed by URL normalisation and address another path.
        if (segment.empty() || segment == "." || segment == "..") {
            return fail("Invalid Git branch name for GitHub verification");
        }
        segments.emplace_back(segment);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Every segment brings its own leading slash, so the base is expected to end without one.
    std::string url = client.hosts().api_base;
    for (const std::string& segment : segments) {
        // libcurl allocates the escaped text, so it is copied into the URL and then released with
        // curl_free, not with free or delete.
        char* escaped = curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size()));
        if (escaped == nullptr) return fail("Invalid Git branch name for GitHub verification");
        url += "/";
        url += escaped;
        curl_free(escaped);
    }
    return url;
}

// Confirms after a push that GitHub's branch points at the expected commit. It succeeds only on an
// exact match; a branch GitHub does not know is an error, not an empty result.
Status verify_pushed_branch(const GithubClient& client, const std::string& token,
                            std::string_view owner, std::string_view name, std::string_view branch,
                            std::string_view expected_commit) {
    constexpr std::string_view invalid = "GitHub returned an invalid branch reference: ";
    auto url = branch_reference_url(client, owner, name, branch);
    if (!url) return tl::unexpected(url.error());
    // Filled in by hand because branch_reference_url gives a complete URL, whereas
    // github_rest_request takes a path. Method, effect, reply bound and headers therefore all have
    // to be set here.
    HttpRequest request;
    request.method = "GET";
    request.effect = HttpEffect::reads;
    request.url = std::move(*url);
    request.response_limit = github_reply_limit;
    if (auto applied = apply_github_headers(request, token); !applied) return applied;
    auto response = send_checked(client, std::move(request),
                                 "Could not verify the pushed GitHub branch: ", invalid);
    if (!response) return tl::unexpected(response.error());
    auto success = ensure_github_success(std::move(*response), "GitHub branch verification");
    if (!success) return tl::unexpected(success.error());
    auto sha = read_reply<std::string>(*success, invalid, [](const JsonNode& node) -> Decoded<std::string> {
        std::string out;
        // The commit id sits one level down, as in {"object": {"sha": "..."}}, so the outer record
        // hands its single field to a second record reader.
        auto done = read_required(node, "GitReference", reference_fields,
                                  [&](std::size_t, const JsonNode& value) -> Decoded<void> {
            auto text = read_single_string(value, "GitReferenceObject", object_fields);
            if (!text) return tl::unexpected(text.error());
            out = std::move(*text);
            return {};
        });
        if (!done) return tl::unexpected(done.error());
        return out;
    });
    if (!sha) return tl::unexpected(sha.error());
    // Exact: the reviewed commit id is lower-case hexadecimal, and any other spelling is not the
    // answer of a GitHub that stored that very commit.
    if (*sha != expected_commit) {
        return fail("GitHub branch verification returned " + *sha + ", expected " +
                    std::string(expected_commit));
    }
    return {};
}

}  // namespace vantorel
