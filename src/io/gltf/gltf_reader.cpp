// The glTF reader's document parsing: construction, buffer and image references, the parse
// steps and element access.
#include "io/gltf/gltf_reader.h"

#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_image.h"
#include "io/gltf/gltf_json.h"
#include "io/model_folder.h"

#include <opencv2/imgcodecs.hpp>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvilan {
namespace {

namespace fs = std::filesystem;

// Parses a glTF document into records and hands out checked pointers to its data. Both
// constructors lead to init, which reads the JSON and runs the steps in order of dependence: views
// are checked against buffers, meshes and skins against nodes. resolve supplies the bytes behind a
// reference from a given stream, a data URI or a file in the document's folder, and shares them
// between equal references. A missing section leaves its list empty, whereas a reference to
// something that does not exist fails a check, at parsing or when the data is used. GetDataPointer
// is where accessors are finally held against their views.
std::string styled(const Json::Value& value) { return Json::StyledWriter().write(value); }

// The document's array `key`; anything else is logged at ERROR after `message` and gives null.
const Json::Value* documentArray(const Json::Value& root, const std::string& key, const char* message) {
    // Reading through a const reference matters: on a missing key jsoncpp then returns a null
    // value instead of adding a member. The returned pointer leads into `root` and holds only
    // while that is unchanged.
    const Json::Value& list = root[key];
    if (list.isArray()) return &list;
    LOG(ERROR) << message << styled(list);
    return nullptr;
}

// 0 marks an unknown type; GetDataPointer rejects it before dividing by the size.
int64_t componentSize(int32_t componentType) {
    switch (componentType) {
        case BYTE:
        case UNSIGNED_BYTE: return 1;
        case SHORT:
        case UNSIGNED_SHORT: return 2;
        case UNSIGNED_INT:
        case FLOAT: return 4;
        default: return 0;
    }
}

// Gives 0 for an unknown name. Multiplied by the component size it gives the element size: a VEC3
// of FLOAT takes 3 * 4 = 12 bytes.
int64_t componentsOf(const std::string& type) {
    static const std::map<std::string, int64_t> counts = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4},
                                                          {"MAT2", 4},   {"MAT3", 9}, {"MAT4", 16}};
    const auto it = counts.find(type);
    return it == counts.end() ? 0 : it->second;
}

// `count` floats of entry[key] when present and not null; missing elements read as 0.
void readFloats(const Json::Value& entry, const char* key, size_t count, std::vector<float>& out) {
    const Json::Value& value = entry[key];
    // `out` stays empty for an absent property, and the extraction code tells absent from given by
    // that size.
    if (value.isNull()) return;
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = value[static_cast<Json::ArrayIndex>(i)].asFloat();
}

// An absent list is a null value of size 0 and adds nothing.
void readInts(const Json::Value& list, std::vector<int32_t>& out) {
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) out.push_back(list[i].asInt());
}

// True when `path` lies below `folder` (both canonical).
bool isInside(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    // This compares path components without looking at the disk, which is why both paths must be
    // canonical. For folder /a/b, /a/b/c.bin gives "c.bin" and lies inside, while /a/x.bin gives
    // "../x.bin" and does not.
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Reads the whole stream from its start, wherever it stood. A stream that cannot seek, or that
// delivers fewer bytes than its length, gives false; an empty one succeeds with no bytes.
bool readStream(std::istream& stream, std::vector<char>& bytes) {
    // A stream read to its end earlier still carries its end or fail flags, and seeking would fail
    // with them.
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff length = stream.tellg();
    if (length < 0) return false;
    stream.seekg(0);
    bytes.resize(static_cast<size_t>(length));
    stream.read(bytes.data(), length);
    return static_cast<std::streamoff>(stream.gcount()) == length;
}

}  // namespace

// A file that does not open is only logged, and the reader is left without any records.
GltfReader::GltfReader(const std::string& file) {
    std::ifstream stream(file, std::ios::binary);
    // A bare file name lies in the working folder, "/name" in the root folder.
    const size_t separator = file.find_last_of("/\\");
    // The result must not be empty, because resolve takes an empty directory to mean that only
    // streams and data URIs are available.
    directory = separator == std::string::npos ? "." : separator == 0 ? file.substr(0, 1) : getDirectory(file);
    if (!stream.is_open()) {
        LOG(ERROR) << "Can't open gltf file!";
        return;
    }
    init(stream);
}

// The document is itself one of the streams and must be present and not null. No directory is set,
// so its references can be met only by the other streams or by data URIs.
GltfReader::GltfReader(const std::string& name, std::map<std::string, std::istream*>& streams)
    : namesStreams(streams) {
    const auto it = namesStreams.find(name);
    CHECK(it != namesStreams.end());
    CHECK_NOTNULL(it->second);
    init(*it->second);
}

void GltfReader::init(std::istream& stream) {
    CHECK(stream.good());
    bool parsed = false;
    try {
        Json::Reader reader;
        parsed = reader.parse(stream, root, true);
    } catch (const Json::Exception&) {  // nesting beyond jsoncpp's limit
        parsed = false;
    }
    if (!parsed) {
        LOG(ERROR) << "Could not parse gltf file!";
        // A failed parse may leave part of the document in `root`. With a null value each step
        // finds its section missing and leaves its list empty.
        root = Json::Value();
    }
    // The order is fixed: views need the buffers, and meshes and skins need the nodes. Run
    // earlier, a step would check its indices against an empty list.
    ReadBuffers();
    ParseBufferViews();
    ParseAccessors();
    ParseNodes();
    ParseMeshes();
    ParseSkins();
    ParseAnimations();
    ParseTextures();
    read_.clear();  // the buffers keep what they need
}

// Returns false if a file is missing, is not a regular file or cannot be read; references that are
// not allowed fail a check instead. `path` receives the location for the caller's message. Equal
// stream names or files yield the same shared bytes, which ParseTextures uses to decode an image
// once; each data URI gets bytes of its own.
bool GltfReader::resolve(const std::string& uri, std::shared_ptr<const std::vector<char>>& bytes, std::string& path) {
    path = uri;
    const auto it = namesStreams.find(uri);
    // A name registered with a null stream is treated as not given, and the search goes on.
    if (it != namesStreams.end() && it->second) {
        // The prefixes keep a stream name apart from a file path with the same text.
        std::shared_ptr<const std::vector<char>>& known = read_["stream:" + uri];
        if (!known) {
            auto read = std::make_shared<std::vector<char>>();
            CHECK(readStream(*it->second, *read)) << "cannot read glTF stream " << uri;
            known = std::move(read);
        }
        bytes = known;
        return true;
    }
    std::string decoded;
    if (DecodeDataUri(uri, decoded)) {
        bytes = std::make_shared<const std::vector<char>>(decoded.begin(), decoded.end());
        return true;
    }
    CHECK(!directory.empty()) << "glTF reference \"" << uri << "\" is not among the given streams";
    // This looks at the reference itself, before the file system is touched; isInside below judges
    // where links really lead.
    CHECK(staysInModelFolder(uri)) << "glTF reference \"" << uri << "\" leaves the document's folder";
    path = pathJoin(directory, uri);
    // Links are followed only as far as the folder; a folder, a device or a pipe is no data
    // (a pipe would block the open).
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    if (error || !fs::is_regular_file(target, error)) return false;
    // If the folder cannot be resolved, canonical gives an empty path, isInside returns false and
    // the check fails.
    CHECK(isInside(target, fs::canonical(directory, error))) << "glTF reference \"" << uri
                                                                << "\" leaves the document's folder";
    // The canonical path is the key, so a file reached under two names is read once. After a
    // failed read the entry stays null, and a later reference tries again.
    std::shared_ptr<const std::vector<char>>& known = read_["file:" + target.string()];
    if (!known) {
        std::ifstream file(target, std::ios::binary);
        auto read = std::make_shared<std::vector<char>>();
        if (!file.is_open() || !readStream(file, *read)) return false;
        known = std::move(read);
    }
    bytes = known;
    return true;
}

// Keeps buffers at their index in the document, since views refer to them by it. Here a buffer
// that cannot be had is fatal, while ParseTextures puts up with a lost image.
int GltfReader::ReadBuffers() {
    const GltfKeys& k = gltfKeys();
    const Json::Value* array = documentArray(root, k.buffers, "Unable to parse buffers: ");
    if (!array) return -1;
    const Json::Value& list = *array;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        std::shared_ptr<const std::vector<char>> bytes;
        std::string path;
        const bool found = resolve(list[i][k.uri].asString(), bytes, path);
        if (!found) LOG(FATAL) << "Check failed: ifs.is_open() " << path;
        buffers.push_back(std::move(bytes));
    }
    return 0;
}

// Each view that is kept lies wholly within its buffer, by the bytes really read. GetDataPointer
// relies on this and compares accessors only with the view's length. A missing "buffer" reads as
// -1 and fails the check.
int GltfReader::ParseBufferViews() {
    const GltfKeys& k = gltfKeys();
    const Json::Value* array = documentArray(root, k.bufferViews, "Unable to parse bufferViews: ");
    if (!array) return -1;
    const Json::Value& list = *array;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        GltfBufferView view;
        view.buffer = entry.get(k.buffer, -1).asInt();
        view.byteOffset = entry.get(k.byteOffset, 0).asInt();
        view.byteLength = entry.get(k.byteLength, 0).asInt();
        view.byteStride = entry.get(k.byteStride, 0).asInt();
        view.target = entry.get(k.target, 0).asInt();
        CHECK(view.buffer >= 0 && static_cast<size_t>(view.buffer) < buffers.size())
            << "glTF buffer view " << i << " names buffer " << view.buffer << " of " << buffers.size();
        // The sum is made in 64 bits: an offset and a length of 2,000,000,000 each would overflow
        // int.
        CHECK(view.byteOffset >= 0 && view.byteLength >= 0 &&
              int64_t(view.byteOffset) + view.byteLength <= int64_t(buffers[view.buffer]->size()))
            << "glTF buffer view " << i << " reaches beyond its buffer";
        bufferViews.push_back(view);
    }
    return 0;
}

// Records are taken as they stand; references, type and range are checked in GetDataPointer when
// an accessor is used. One that nobody reads therefore does no harm.
int GltfReader::ParseAccessors() {
    const GltfKeys& k = gltfKeys();
    const Json::Value* array = documentArray(root, k.accessors, "Unable to parse acessors: ");
    if (!array) return -1;
    const Json::Value& list = *array;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        GltfAccessor accessor;
        accessor.bufferView = entry.get(k.bufferView, -1).asInt();
        accessor.byteOffset = entry.get(k.byteOffset, 0).asInt();
        accessor.componentType = entry.get(k.componentType, 0).asInt();
        accessor.count = entry.get(k.count, 0).asInt();
        accessor.type = entry.get(k.type, "").asString();
        accessors.push_back(accessor);
    }
    return 0;
}

int GltfReader::ParseNodes() {
    const GltfKeys& k = gltfKeys();
    const Json::Value* array = documentArray(root, k.nodes, "Unable to parse nodes: ");
    if (!array) return -1;
    const Json::Value& list = *array;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        GltfNode node;
        node.name = entry.get(k.name, "").asString();
        node.mesh = entry.get(k.mesh, -1).asInt();
        node.skin = entry.get(k.skin, -1).asInt();
        readFloats(entry, k.translation.c_str(), 3, node.translation);
        readFloats(entry, k.rotation.c_str(), 4, node.rotation);
        readFloats(entry, k.scale.c_str(), 3, node.scale);
        readFloats(entry, k.matrix.c_str(), 16, node.matrix);
        readInts(entry[k.children], node.children);
        nodes.push_back(node);
    }
    // Parents are set in a second pass because a node may list children that come later in the
    // document. If two nodes list the same child, the one with the higher index becomes its
    // parent.
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (const int32_t child : nodes[i].children) {
            CHECK(child >= 0 && static_cast<size_t>(child) < nodes.size())
                << "glTF node " << i << " has child " << child << " of " << nodes.size() << " nodes";
            nodes[child].parent = static_cast<int32_t>(i);
        }
    }
    // Has to pass before bones are collected: addToBones climbs until it finds a node without a
    // parent and would not end in a cycle.
    checkHierarchy();
    return 0;
}

// Uses its own stack, so a deep hierarchy cannot exhaust the call stack, and looks at each node
// and child link once. With 0 > 1 > 2 > 0, node 0 is still on the path when 2 leads back to it,
// and the check fails. A node reached through two branches is already done the second time and
// passes.
void GltfReader::checkHierarchy() const {
    // Depth first along the children, whose lists the nodes hand on; a node met again while it is
    // still on the path is its own ancestor. That also covers cycles of the parents, which are
    // the children read backwards, and cycles through a node whose later parent lies outside.
    // 0: not seen, 1: on the current path, 2: done.
    std::vector<char> state(nodes.size(), 0);
    std::vector<std::pair<int32_t, size_t>> path;  // node, next child to visit
    // Every node serves as a start, since a cycle need not be reachable from a root.
    for (size_t start = 0; start < nodes.size(); ++start) {
        if (state[start] != 0) continue;
        state[start] = 1;
        path.emplace_back(static_cast<int32_t>(start), 0);
        while (!path.empty()) {
            const int32_t node = path.back().first;
            const std::vector<int32_t>& children = nodes[node].children;
            if (path.back().second == children.size()) {
                state[node] = 2;
                path.pop_back();
                continue;
            }
            // The position is advanced before the child is pushed: the push may move the entries
            // of `path`, and the node must resume with its next child afterwards.
            const int32_t child = children[path.back().second++];
            CHECK(state[child] != 1) << "glTF node " << child << " is its own ancestor";
            if (state[child] == 0) {
                state[child] = 1;
                path.emplace_back(child, 0);
            }
        }
    }
}

// Takes the first primitive of each mesh; accessors it does not name stay -1. A mesh without a
// list of primitives ends the step and keeps those read before it.
int GltfReader::ParseMeshes() {
    const GltfKeys& k = gltfKeys();
    const Json::Value* array = documentArray(root, k.meshes, "Unable to parse meshes: ");
    if (!array) return -1;
    const Json::Value& list = *array;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& primitives = list[i][k.primitives];
        if (!primitives.isArray()) {
            LOG(ERROR) << "Unable to parse primitives: " << styled(primitives);
            return -1;
        }
        if (primitives.size() >= 2) LOG(WARNING) << "Mesh contains several primitives. The first will be used";
        // An empty list gives a null value here, from which all the accessors below read as -1.
        const Json::Value& primitive = primitives[0];
        const Json::Value& attributes = primitive[k.attributes];
        GltfMesh mesh;
        mesh.indices = primitive.get(k.indices, -1).asInt();
        mesh.position = attributes.get(k.POSITION, -1).asInt();
        mesh.joints = attributes.get(k.JOINTS_0, -1).asInt();
        mesh.weights = attributes.get(k.WEIGHTS_0, -1).asInt();
        mesh.texcoord = attributes.get(k.TEXCOORD_0, -1).asInt();
        const Json::Value& targets = primitive["targets"];
        for (Json::ArrayIndex t = 0; t < targets.size(); ++t) {
            mesh.targets.push_back(targets[t].get(k.POSITION, -1).asInt());
        }
        meshes.push_back(mesh);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].mesh < 0) continue;
        CHECK(static_cast<size_t>(nodes[i].mesh) < meshes.size())
            << "glTF node " << i << " carries mesh " << nodes[i].mesh << " of " << meshes.size();
        // In glTF the node names the skin, so it is copied to the mesh, where the extraction looks
        // for it. If several nodes carry one mesh, the last decides. The skin index is checked
        // only on use, as the skins are not parsed yet.
        meshes[nodes[i].mesh].skin = nodes[i].skin;
    }
    return 0;
}

int GltfReader::ParseSkins() {
    const GltfKeys& k = gltfKeys();
    const Json::Value* array = documentArray(root, k.skins, "Unable to parse skins: ");
    if (!array) return -1;
    const Json::Value& list = *array;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        GltfSkin skin;
        skin.inverseBindMatrices = entry.get(k.inverseBindMatrices, -1).asInt();
        skin.skeleton = entry.get(k.skeleton, -1).asInt();
        readInts(entry[k.joints], skin.joints);
        // Checked here so that later code can use a joint as a node index without testing it
        // again.
        for (const int32_t joint : skin.joints) {
            CHECK(joint >= 0 && static_cast<size_t>(joint) < nodes.size())
                << "glTF skin " << i << " has joint " << joint << " of " << nodes.size() << " nodes";
        }
        skins.push_back(skin);
    }
    return 0;
}

// Resolves each channel's sampler at once, so a target holds its accessors and interpolation
// directly. The accessor indices are checked when their data is read. Animations are optional, so
// their absence is not logged.
int GltfReader::ParseAnimations() {
    const GltfKeys& k = gltfKeys();
    // The cast selects the const lookup, which does not add a null member to `root`.
    const Json::Value& list = static_cast<const Json::Value&>(root)[k.animations];
    if (!list.isArray()) return -1;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& entry = list[i];
        GltfAnimation animation;
        animation.name = entry.get(k.name, "").asString();
        const Json::Value& channels = entry[k.channels];
        const Json::Value& samplers = entry[k.samplers];
        for (Json::ArrayIndex c = 0; c < channels.size(); ++c) {
            const Json::Value& channel = channels[c];
            GltfAnimationTarget target;
            target.node = channel[k.target][k.node].asInt();
            target.path = channel[k.target][k.path].asString();
            const int sampler = channel[k.sampler].asInt();
            CHECK(samplers.isArray() && sampler >= 0 && static_cast<Json::ArrayIndex>(sampler) < samplers.size())
                << "glTF animation " << i << " names sampler " << sampler;
            target.input = samplers[sampler][k.input].asInt();
            target.output = samplers[sampler][k.output].asInt();
            target.interpolation = samplers[sampler][k.interpolation].asString();
            animation.targets.push_back(target);
        }
        animations.push_back(animation);
    }
    return 0;
}

// Adds one entry per image, even when it cannot be loaded, so positions match the document's image
// list.
int GltfReader::ParseTextures() {
    const GltfKeys& k = gltfKeys();
    const Json::Value& list = static_cast<const Json::Value&>(root)[k.images];
    if (!list.isArray()) return -1;
    // Images naming one file share its pixels, decoded once.
    std::map<std::shared_ptr<const std::vector<char>>, cv::Mat> decoded;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& textureJson = list[i];
        CHECK(textureJson.isObject());
        const std::string name = textureJson.get(k.name, "").asString();
        const std::string uri = textureJson.get(k.uri, "").asString();
        cv::Mat image;
        std::shared_ptr<const std::vector<char>> bytes;
        std::string path;
        bool found = false;
        try {
            found = resolve(uri, bytes, path);
            // Comes before decoding, so an image refused here is not unpacked.
            if (found) checkEncodedImageSize("glTF image " + std::to_string(i), bytes->data(), bytes->size());
        } catch (const CheckFailure&) {  // logged; an image that cannot be had stays empty
            found = false;
        }
        // The encoded bytes become one matrix row, whose length is an int.
        if (found && !bytes->empty() && bytes->size() <= static_cast<size_t>(INT_MAX)) {
            // Keys compare by address, so this works through the sharing in resolve. The map also
            // holds the bytes, which keeps an address from being reused for another image
            // meanwhile.
            const auto known = decoded.find(bytes);
            if (known != decoded.end()) {
                image = known->second;
            } else {
                // Wraps the bytes without copying. The constructor wants a non-const pointer, but
                // imdecode only reads from it.
                const cv::Mat encoded(1, static_cast<int>(bytes->size()), CV_8UC1,
                                      const_cast<char*>(bytes->data()));
                // Keeps the alpha channel and bit depth. Data that cannot be decoded gives an
                // empty image, which is remembered like any other.
                image = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
                decoded.emplace(bytes, image);
            }
        }
        textures.emplace_back(name, image);
    }
    return 0;
}

// Returns the address of the accessor's first element within the reader's buffer. A component or
// element type other than the expected one is logged and gives null, so the caller can decide; a
// broken reference or range fails a check. Elements are tightly packed from there, which lets
// callers index them as a plain array.
const char* GltfReader::GetDataPointer(int accessor, ComponentType componentType, std::string type) {
    CHECK(accessor >= 0 && static_cast<size_t>(accessor) < accessors.size())
        << "glTF accessor " << accessor << " does not exist";
    const GltfAccessor& a = accessors[accessor];
    if (a.componentType != componentType) {
        LOG(ERROR) << "Invalid component type: " << a.componentType << ". Expected: " << int(componentType);
        return nullptr;
    }
    if (a.type != type) {
        LOG(ERROR) << "Invalid data type: " << a.type << ". Expected: " << type;
        return nullptr;
    }
    // Its view would give the values before the sparse ones replace some.
    CHECK(!static_cast<const Json::Value&>(root)[gltfKeys().accessors][accessor].isMember("sparse"))
        << "glTF accessor " << accessor << " is sparse, which is not read";
    CHECK(a.bufferView >= 0 && static_cast<size_t>(a.bufferView) < bufferViews.size())
        << "glTF accessor " << accessor << " names buffer view " << a.bufferView;
    const GltfBufferView& view = bufferViews[a.bufferView];
    const int64_t size = componentSize(componentType);
    const int64_t element = size * componentsOf(type);
    CHECK(element > 0) << "unknown glTF accessor type " << type;
    CHECK(view.byteStride == 0 || view.byteStride == element)
        << "glTF accessor " << accessor << ": interleaved data is not read";
    // An offset of 12 and ten VEC3 of FLOAT need 12 + 120 = 132 bytes in the view. `element` is 64
    // bits wide, so the product cannot overflow for any int count.
    CHECK(a.count >= 0 && a.byteOffset >= 0 && int64_t(a.byteOffset) + element * a.count <= view.byteLength)
        << "glTF accessor " << accessor << " reaches beyond its buffer view";
    const int64_t start = int64_t(view.byteOffset) + a.byteOffset;
    // Callers cast the pointer to the component type, and reading a float or integer at an
    // unaligned address is undefined.
    CHECK(start % size == 0) << "glTF accessor " << accessor << " is not aligned to its components";
    // An empty buffer may have no storage at all; its empty accessors still get an address.
    alignas(16) static const char nothing[16] = {};
    const std::vector<char>& buffer = *buffers[view.buffer];
    return buffer.empty() ? nothing : buffer.data() + start;
}

}  // namespace korvilan
