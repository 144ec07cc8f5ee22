// The publish request the page sends after the user reviewed a secret scan, the result a publish
// answers with, the checks every request passes before anything happens, and two small pieces the
// publish sequence and the local preparation share: joining a clean-up failure onto an error, and
// picking the `origin` URLs out of a list of configured remotes.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "ipc/json_record.hpp"
#include "workspace/remotes.hpp"

namespace vantorel {

class FixedPattern;

struct PublishRequest {
    std::string root_id;
    std::string folder;
    std::string name;
    std::string description;
    bool is_private = false;
    bool use_existing_repository = false;
    bool override_risks = false;
    std::string scan_snapshot;
};

// All eight keys required (no null, no repeat); also the array of exactly eight values.
Decoded<PublishRequest> read_publish_request(const JsonNode& node);

struct PublishResult {
    bool ok = true;
    std::string url;
    std::vector<std::string> steps;
};

// {"ok","url","steps"} in this order.
OrderedJson to_json(const PublishResult& result);

// ^[A-Za-z0-9_.-]+$ and ^(?:commit|tree):[0-9a-f]{40,64}$, compiled once.
const FixedPattern& repository_name_pattern();
const FixedPattern& snapshot_id_pattern();

// The name (trimmed once more here), the description's length in characters, the snapshot id's
// form; the first failure only.
Status validate_publish_request(const PublishRequest& request);

// The error alone after a clean clean-up; else "{error}. Cleanup also failed: {cleanup}".
std::string append_cleanup_failure(std::string error, Status cleanup);

// The URLs of the remote named exactly `origin`, in order.
std::vector<std::string> collect_origin_remotes(std::vector<GitRemote> remotes);

}  // namespace vantorel
