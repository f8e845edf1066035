// JSON documents kept as files (an avatar folder's lists and description), and the member
// merge that folds one list into another.
#pragma once

#include <json/json.h>

#include <string>

namespace plenmor {

// The document of the file at `path`, comments allowed. A path that does not exist, or a file
// holding only white space, gives a null value. Anything else that cannot be read whole
// raises std::runtime_error naming the path: a path that is not a regular file (a FIFO would
// block, a folder never parses), a file that does not open, text that does not parse (logged
// first with the parser's messages). Callers that rewrite the file thus never take a broken
// one for an empty one.
Json::Value readJsonFile(const std::string& path);

// Replaces the file at `path` with jsoncpp's styled text of `value` (a null value as "null"
// and a newline), never leaving it half-written. False, after the ERROR "cannot open JSON file
// for writing <path>", when it could not be written: the file is then as it was.
bool writeJsonFile(const std::string& path, const Json::Value& value);

}  // namespace plenmor

namespace Json {

// Copies every member of `other` into `value`, in `other`'s member order: a member `value`
// lacks is created, one it has is replaced whole (nested objects are not merged); members
// only `value` has stay. A null `value` becomes an object at the first copy; a null `other`
// changes nothing. Either of any other kind than object or null raises jsoncpp's
// Json::LogicError. A free function: jsoncpp's value class cannot gain a member.
void add(Value& value, const Value& other);

}  // namespace Json
