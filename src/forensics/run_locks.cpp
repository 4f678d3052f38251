#include "forensics/run_locks.h"

namespace quill {

RunLocks::Hold::Hold(RunLocks& locks, std::int64_t evidence_id) : locks_(locks), evidence_id_(evidence_id) {
    std::unique_lock lock(locks_.mutex_);
    if (locks_.held_.contains(evidence_id_)) {
        const auto waiting = locks_.waiting_.insert(evidence_id_);
        locks_.released_.wait(lock, [&] { return !locks_.held_.contains(evidence_id_); });
        locks_.waiting_.erase(waiting);
    }
    locks_.held_.insert(evidence_id_);
}

RunLocks::Hold::~Hold() {
    {
        std::lock_guard lock(locks_.mutex_);
        locks_.held_.erase(evidence_id_);
    }
    // Waiters for other items wake too and go back to sleep; the table is
    // small and runs are long, so one condition for all is enough.
    locks_.released_.notify_all();
}

bool RunLocks::is_held(std::int64_t evidence_id) {
    std::lock_guard lock(mutex_);
    return held_.contains(evidence_id);
}

int RunLocks::waiting(std::int64_t evidence_id) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(waiting_.count(evidence_id));
}

}  // namespace quill
