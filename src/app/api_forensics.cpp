// Handlers of the forensic runs and matching. Each reads its request, calls
// one function of src/forensics and shapes the reply.
#include "app/handlers.h"
#include "forensics/isolated_run.h"
#include "forensics/matching.h"
#include "forensics/run.h"

namespace quill {

void api_forensics_run(Call& call) {
    // The analyses run in a worker process when the service has workers.
    ItemRun run = run_forensics(call.settings, call.run_locks, call.id, isolated_forensic_run);
    switch (run.outcome) {
        case RunOutcome::no_such_item:
            throw ClientError(404, "Not found");
        case RunOutcome::no_stored_file:
            throw ClientError(404, "File not found on disk");
        case RunOutcome::done:
            break;
    }
    reply_json(call.response, run.reply);
}

void api_forensics_results(Call& call) {
    reply_json(call.response, stored_forensic_results(call.settings.db_path, call.id));
}

void api_forensics_batch(Call& call) {
    reply_json(call.response, run_forensic_batch(call.settings, call.run_locks, isolated_forensic_run));
}

void api_forensics_scene_matches(Call& call) { reply_json(call.response, scene_matches(call.settings.db_path)); }

void api_forensics_audio_matches(Call& call) { reply_json(call.response, audio_matches(call.settings.db_path)); }

}  // namespace quill
