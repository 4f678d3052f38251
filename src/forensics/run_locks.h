// Keeps the forensic runs of one evidence item apart: a single run and a
// batch, or two single runs, never work on the same item at the same time,
// so they never share the audio analysis' temporary file nor interleave
// their rows. Runs of different items go side by side. The table belongs to
// the running service and is handed to every run; nothing here is global.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace quill {

class RunLocks {
public:
    // Holds one item from construction to destruction; waits while another
    // run holds the same item.
    class Hold {
    public:
        Hold(RunLocks& locks, std::int64_t evidence_id);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        RunLocks& locks_;
        std::int64_t evidence_id_;
    };

    // True while some run holds the item, and the number of runs waiting
    // for it (for tests and diagnostics).
    bool is_held(std::int64_t evidence_id);
    int waiting(std::int64_t evidence_id);

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::int64_t> held_;
    std::multiset<std::int64_t> waiting_;
};

}  // namespace quill
