// Sets the host's cancel flag when a given message is logged, to cancel in the middle of a call.
#pragma once

#include "foundation/cancel.h"

#include <glog/logging.h>

#include <string>

namespace testing_support {

class CancelOnLog : public google::LogSink {
public:
    explicit CancelOnLog(std::string part) : part_(std::move(part)) { google::AddLogSink(this); }
    ~CancelOnLog() override { google::RemoveLogSink(this); }
    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
              size_t length) override {
        if (std::string(message, length).find(part_) != std::string::npos) cancelRequestHandler(0);
    }

private:
    std::string part_;
};

}  // namespace testing_support
