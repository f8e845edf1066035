/*
 * Runs named stages on threads of their own and brings their failures back to the driver. A stage
 * body fails by returning an exception pointer or by throwing; either way its slot gets the
 * pointer and a number from a shared counter. The driver reads a slot only after joining its
 * thread, then rethrows the failure with the lowest number and logs those of the other stages.
 */
#include "pipeline/animated_face/stage_threads.h"

#include "foundation/check.h"

#include <memory>
#include <utility>

namespace korvilan {

namespace {

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

}  // namespace

// Must not throw, so failures nobody collected are only logged, and not again once fail() has
// reported them.
StageThreads::~StageThreads() {
    joinAll();
    if (failing_) return;
    for (const auto& stage : stages_) {
        if (stage->failure) LOG(ERROR) << "The " << stage->name << " failed: " << describe(stage->failure);
    }
}

size_t StageThreads::start(const std::string& name, Body body) {
    auto stage = std::make_unique<Stage>();
    stage->name = name;
    // The slot lives on the heap, so this pointer stays valid when stages_ grows.
    Stage* slot = stage.get();
    // The slot is in place before its thread can write it.
    stages_.push_back(std::move(stage));
    try {
        slot->thread = std::thread([this, slot, body = std::move(body)] {
            std::exception_ptr failure;
            try {
                failure = body();
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                slot->order = failures_.fetch_add(1) + 1;
                slot->failure = failure;
            }
        });
    } catch (...) {
        // No thread was started, so the slot goes away and the next stage gets its index.
        stages_.pop_back();
        throw;
    }
    return stages_.size() - 1;
}

void StageThreads::join(size_t stage) {
    CHECK_LT(stage, stages_.size()) << "no such stage thread";
    Stage& s = *stages_[stage];
    if (s.thread.joinable()) s.thread.join();
    // May rethrow another stage's failure if that one came earlier.
    if (s.failure) fail(nullptr);
}

void StageThreads::fail(std::exception_ptr driverFailure) {
    if (failing_) std::rethrow_exception(driverFailure ? driverFailure : std::current_exception());
    // Stages that fail from now on come after the driver's failure.
    const unsigned long driverOrder = driverFailure ? failures_.fetch_add(1) + 1 : 0;
    failing_ = true;
    // All threads must have ended before the slots are compared.
    joinAll();
    rethrowFirst(driverFailure, driverOrder);
}

void StageThreads::joinAll() noexcept {
    for (const auto& stage : stages_) {
        if (!stage->thread.joinable()) continue;
        try {
            stage->thread.join();
        } catch (const std::exception& e) {
            LOG(ERROR) << "Cannot join the " << stage->name << ": " << e.what();
        }
    }
}

void StageThreads::rethrowFirst(std::exception_ptr driverFailure, unsigned long driverOrder) {
    std::exception_ptr first = driverFailure;
    unsigned long firstOrder = driverOrder;
    for (const auto& stage : stages_) {
        // With the driver's failure numbered 2 and stages numbered 1 and 3, stage 1 is rethrown
        // and stage 3 logged.
        if (stage->failure && (!first || stage->order < firstOrder)) {
            first = stage->failure;
            firstOrder = stage->order;
        }
    }
    CHECK(first) << "a failure to report";
    for (const auto& stage : stages_) {
        if (stage->failure && stage->failure != first) {
            LOG(ERROR) << "The " << stage->name << " failed too: " << describe(stage->failure);
        }
    }
    std::rethrow_exception(first);
}

}  // namespace korvilan
