// A cache of values read from the installed resource folder, for entry points that hand out
// pointers into their cache and promise them valid until the library is unloaded.
//
//   static ResourceFolderCache<int, std::string> texts;
//   std::string& text = texts[subtype];
//   if (text.empty()) text = readListing(subtype);
//   return text.c_str();
#pragma once

#include "api/plenmor_vars.h"

#include <map>
#include <memory>
#include <vector>

namespace plenmor {

// Entries are never freed before the cache itself, so pointers into them stay valid; but an
// entry read before the latest initPlenmor or releasePlenmor is never served again: the first
// lookup after such a change retires every entry and starts afresh.
template <typename Key, typename Value>
class ResourceFolderCache {
public:
    // The entry of `key` for the current folder, inserted value-initialised when absent.
    Value& operator[](const Key& key) {
        const uint64_t generation = PlenmorVars::instance().resourceFolderGeneration;
        if (generation != generation_) {
            if (!current_->empty()) {
                auto fresh = std::make_unique<std::map<Key, Value>>();
                retired_.push_back(std::move(current_));
                current_ = std::move(fresh);
            }
            generation_ = generation;
        }
        return (*current_)[key];
    }

private:
    uint64_t generation_ = 0;
    std::unique_ptr<std::map<Key, Value>> current_ = std::make_unique<std::map<Key, Value>>();
    std::vector<std::unique_ptr<std::map<Key, Value>>> retired_;
};

}  // namespace plenmor
