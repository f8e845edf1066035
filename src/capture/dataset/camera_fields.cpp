// The capture folder (Path), the two cameras and the depth-to-colour extrinsics.
#include "capture/dataset/checked_core_readers.h"
#include "capture/dataset/field_access.h"

namespace field {

// Path has no file of its own: its value arrives through set. This specialisation exists because
// get<Path> instantiates fetch<Path>, which names a reader, so a read that gets this far on an
// empty slot fails.
template <>
void read<Path>(const std::string&, std::string&) {
    CHECK(false) << "not implemented";
}

template <>
void read<BgrCamera>(const std::string& fileName, PinholeCamera& value) {
    readCheckedCamera(fileName, value);
}

template <>
bool write<BgrCamera>(const std::string& fileName, const PinholeCamera& value) {
    // A failure can show only as an exception from the camera's own writer, which
    // CachedDatasetAccess::write turns into kNotWritten; the returned true just means that nothing
    // was raised.
    value.write(fileName);
    return true;
}

template <>
void read<DepthCamera>(const std::string& fileName, PinholeCamera& value) {
    readCheckedCamera(fileName, value);
}

template <>
bool write<DepthCamera>(const std::string& fileName, const PinholeCamera& value) {
    value.write(fileName);
    return true;
}

template <>
void read<Extrinsics_depth2bgr>(const std::string& fileName, PoseRT& value) {
    readCheckedRigidPose(fileName, value);
}

template <>
bool write<Extrinsics_depth2bgr>(const std::string& fileName, const PoseRT& value) {
    value.write(fileName);
    return true;
}

}  // namespace field

// Path is instantiated by hand because it needs set and has no writer: write and writeAll would
// require a field::write<Path>.
template void CachedDataset::get<field::Path>(size_t, std::string&, bool);
template void CachedDataset::get<field::Path>(std::string&);
template void CachedDataset::set<field::Path>(size_t, const std::string&, bool);
template void CachedDataset::set<field::Path>(const std::string&);
template void CachedDataset::release<field::Path>(size_t, bool);
PLENMOR_CACHED_FIELD(field::BgrCamera);
PLENMOR_CACHED_FIELD(field::DepthCamera);
PLENMOR_CACHED_FIELD(field::Extrinsics_depth2bgr);
