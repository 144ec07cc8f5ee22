// publish_to_github: the whole publish behind publish_repo. GitHub receives exactly what the user
// reviewed and nothing is destroyed on failure: the scan runs again and must yield the reviewed
// snapshot; the local preparation makes the reviewed commit (or a generated initial commit with
// the reviewed tree); the commit goes from an isolated repository over SSH without force, and
// GitHub must then report the branch at that commit. Nothing is deleted on GitHub; once the
// preparation succeeded, its generated commit is rolled back only when GitHub confirms, after a
// failed creation, that the repository does not exist; every other failure after that keeps the
// local commit and says so.
//
// Runs on a command's worker; each file-system and Git step is one blocking step, the GitHub
// requests run on the task. The folder's operation guard is held from the folder's resolution to
// the end. A quit stops the sequence at its next step, which then ends it as a failure there
// would: rolled back before the repository exists, with origin set up for recovery once it does.
// Those steps, and the tracking set-up after a verified push, run to their end whenever GitHub
// answered, their Git runs being closing runs; a preparation the quit cut short is settled by
// its rollback.
#pragma once

#include "base/result.hpp"
#include "publish/request.hpp"

namespace vantorel {

class AppState;
class Runtime;

Result<PublishResult> publish_to_github(AppState& state, Runtime& runtime, PublishRequest request);

}  // namespace vantorel
