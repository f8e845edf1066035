// Raises the host's cancel flag the moment a given message is logged, so that tests reach the
// checkpoints that lie between two log lines of a running call.
#pragma once

#include "foundation/cancel.h"

#include <glog/logging.h>

#include <string>

namespace mesh_fixtures {

class CancelOnLog : public google::LogSink {
public:
    explicit CancelOnLog(std::string trigger) : trigger_(std::move(trigger)), savedMinLogLevel_(FLAGS_minloglevel) {
        FLAGS_minloglevel = 0;
        google::AddLogSink(this);
    }
    ~CancelOnLog() override {
        google::RemoveLogSink(this);
        FLAGS_minloglevel = savedMinLogLevel_;
    }

    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
              size_t length) override {
        if (std::string(message, length).find(trigger_) != std::string::npos) die_morvane_die = 1;
    }

private:
    std::string trigger_;
    int savedMinLogLevel_;
};

}  // namespace mesh_fixtures
