/*
 * Maps pipeline subtypes and reconstruction configurations to their names and back by position in
 * four tables. The public functions only choose a table, its length and a message; the shared
 * helpers do the range check, the search and the logging. The two directions fail differently: a
 * bad value becomes an empty name, while a bad name becomes value 0, the first entry of its table.
 */
#include "core/params/pipeline_subtypes.h"

#include "foundation/check.h"

const char* const staticPipelineSubtypeNames[kStaticPipelineSubtypeCount] = {"brolt/legacy"};
// Entries stand in the order of their enumeration, because the position is the value. A new
// subtype needs its enumerator, its name and the count changed together: too many names do not
// compile, while too few leave null pointers at the end, which the string comparison in indexOf
// must not meet.
const char* const animatedFacePipelineSubtypeNames[kAnimatedFacePipelineSubtypeCount] = {
    "brolt/legacy",
    "korvilan/legacy_styled",
    "morra/legacy_styled",
    "tavrel/tavrel_v3",
    "mellavor/legacy_with_body",
    "mellavor/legacy_with_female_body",
    "mellavor/legacy_with_male_body",
    "pelkin/male",
    "pelkin/female",
    "qv/qv_v1",
    "oruk/male_v1",
};
// The kinds have separate tables although some names occur in more than one. "pelkin/male" is 7
// among the animated face subtypes but unknown here, so as a head subtype it is logged and becomes
// 0, "bust/static".
const char* const headPipelineSubtypeNames[kHeadPipelineSubtypeCount] = {
    "bust/static",
    "bust/mobile",
    "head/mobile",
    "head/legacy",
    "qv/qv_v2",
    "mellavor/legacy_with_female_body",
    "mellavor/legacy_with_male_body",
};
const char* const pipelineConfigNames[kPipelineConfigCount] = {"default", "fast"};

namespace {

// The value arrives as a plain int, so one helper serves all the enumerations, and a number cast
// to an enumeration without a matching entry is caught before it indexes the table. The message
// text must end in its own separator, as the value is appended directly.
std::string nameOf(int value, const char* const* names, int count, const char* invalidText) {
    if (value < 0 || value >= count) {
        LOG(ERROR) << invalidText << value;
        return std::string();
    }
    return names[value];
}

// Index of the first equal entry, or -1.
int indexOf(const std::string& name, const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (name == names[i]) return i;
    }
    return -1;
}

int subtypeOf(const std::string& name, const char* const* names, int count, const char* unknownText) {
    // An empty name means that no subtype was chosen, so it takes the first entry without an
    // error. A caller cannot tell this 0 from the one returned for an unknown name; only the log
    // differs.
    if (name.empty()) return 0;
    const int index = indexOf(name, names, count);
    if (index >= 0) return index;
    LOG(ERROR) << unknownText << name;
    return 0;
}

}  // namespace

std::string headPipelineSubtype2string(HeadPipelineSubtype subtype) {
    return nameOf(subtype, headPipelineSubtypeNames, kHeadPipelineSubtypeCount, "invalid head pipeline subtype: ");
}

HeadPipelineSubtype string2headPipelineSubtype(const std::string& name) {
    // The cast is valid because subtypeOf returns either a position inside this table or 0. For
    // example, "qv/qv_v2" is found at index 4, which is HEAD_PIPELINE_SUBTYPE_QV_V2.
    return static_cast<HeadPipelineSubtype>(
        subtypeOf(name, headPipelineSubtypeNames, kHeadPipelineSubtypeCount, "Unknown head pipeline subtype: "));
}

std::string animatedFacePipelineSubtype2string(AnimatedFacePipelineSubtype subtype) {
    return nameOf(subtype, animatedFacePipelineSubtypeNames, kAnimatedFacePipelineSubtypeCount,
                  "invalid animated face pipeline subtype: ");
}

AnimatedFacePipelineSubtype string2animatedFacePipelineSubtype(const std::string& name) {
    return static_cast<AnimatedFacePipelineSubtype>(subtypeOf(name, animatedFacePipelineSubtypeNames,
                                                              kAnimatedFacePipelineSubtypeCount,
                                                              "Unknown animated face pipeline subtype: "));
}

std::string staticPipelineSubtype2string(StaticPipelineSubtype subtype) {
    return nameOf(subtype, staticPipelineSubtypeNames, kStaticPipelineSubtypeCount,
                  "invalid static pipeline subtype: ");
}

StaticPipelineSubtype string2staticPipelineSubtype(const std::string& name) {
    return static_cast<StaticPipelineSubtype>(subtypeOf(name, staticPipelineSubtypeNames,
                                                        kStaticPipelineSubtypeCount,
                                                        "Unknown static pipeline subtype: "));
}

std::string pipelineConfig2string(PipelineConfig config) {
    return nameOf(config, pipelineConfigNames, kPipelineConfigCount, "invalid pipeline config: ");
}

PipelineConfig string2pipelineConfig(const std::string& name) {
    // Searches with indexOf directly instead of subtypeOf, since here an empty name must be
    // reported too and a second line announces the fallback.
    const int index = indexOf(name, pipelineConfigNames, kPipelineConfigCount);
    if (index >= 0) return static_cast<PipelineConfig>(index);
    LOG(ERROR) << "cannot recognize name of pipeline config: " << name;
    LOG(ERROR) << "fall back to default config";
    return PIPELINE_CONFIG_DEFAULT;
}
