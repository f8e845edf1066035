#include "pipeline/head_pipeline/haircut_task.h"

#include "foundation/check.h"

#include <utility>

namespace korvilan {

HaircutTask::~HaircutTask() {
    if (thread_.joinable()) thread_.join();
}

void HaircutTask::start(std::function<void()> body) {
    CHECK(!thread_.joinable());
    failure_ = nullptr;
    thread_ = std::thread([this, body = std::move(body)] {
        try {
            body();
        } catch (...) {
            failure_ = std::current_exception();
        }
    });
}

void HaircutTask::join() {
    if (!thread_.joinable()) return;
    thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace korvilan
