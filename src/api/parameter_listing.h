// Reading a subtype's parameter listing: a JSON object whose "haircuts", "blendshapes" and
// "additional_textures" are objects of groups, each an array of names. Pure functions over the
// listing text; the cached entry points over them are in subtype_listings.h.
#pragma once

#include <json/value.h>

#include <initializer_list>
#include <istream>
#include <string>
#include <vector>

namespace plenmor {

// Json::Reader with comments: what was read before a syntax error stays in `root`. False with
// the reader's messages in `errors` (when given) for a syntax error or nesting past jsoncpp's
// limit.
bool parseJsonKeepingPartial(std::istream& stream, Json::Value& root, std::string* errors = nullptr);

// "group/name;" for every element of every array group under `key`, groups in byte order of
// their names, elements in array order; non-array groups add nothing. A listing that does not
// parse logs "Cannot parse json parameters file." and "error: ..." and gives the empty text,
// as does one of another shape than the above (logged): a non-object where groups are looked
// for, or an array or object as a name. Never throws for any text.
std::string listingEntriesText(const std::string& listing, const std::string& key);

// The names under `key` of the given groups in that order, each "group\\name" when
// `withGroup`, else the name alone. What parsed before a syntax error is used. A failed parse
// sets the last-error text "Unable to parse model info file", then an empty document (also the
// empty text) sets "Model info file is empty"; a listing of another shape gives no names
// (logged). Never throws for any text.
std::vector<std::string> listingGroupNames(const std::string& listing, const char* key,
                                           std::initializer_list<const char*> groups, bool withGroup);

}  // namespace plenmor
