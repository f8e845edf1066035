// Small documents that name their data many times over: the reader refuses, before it
// allocates, what would grow far beyond the document, and reads data named twice once.
#include "io/gltf/gltf_files.h"
#include "io/gltf/gltf_fixtures.h"
#include "io/gltf/gltf_json.h"
#include "io/gltf/gltf_reader.h"
#include "support/hostile_images.h"
#include "support/matchers.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <functional>
#include <sstream>

using testing_support::outcomeUnderLimit;
using testing_support::TempDir;

namespace {

// 256 MB, the memory allowance handed to outcomeUnderLimit. The expansions below are sized to need
// far more, so a reader that allocated first could not pass.
constexpr size_t kHeadroom = size_t(256) << 20;
// Stops before the number, so the match does not depend on the default bound.
const char* const kBeyond = "glTF output beyond the limit of";

using BoneFrames = std::vector<std::map<float, std::map<int, korvilan::Bone>>>;

// A document whose one buffer, a data URI, holds `floats` behind one view.
Json::Value withFloats(const std::vector<float>& floats) {
    Json::Value root;
    root["asset"]["version"] = "2.0";
    const int bytes = static_cast<int>(floats.size() * sizeof(float));
    root["buffers"][0]["byteLength"] = bytes;
    // Embedding the data keeps the document in one string, which lets a test read it from a stream
    // without any other file.
    root["buffers"][0]["uri"] = korvilan::MakeDataUri("application/octet-stream", floats.data(), bytes);
    root["bufferViews"][0]["buffer"] = 0;
    root["bufferViews"][0]["byteLength"] = bytes;
    return root;
}

// Every accessor refers to view 0, the single view made by withFloats, so byteOffset alone selects
// the data within it.
Json::Value accessor(int byteOffset, int componentType, int count, const char* type) {
    Json::Value a;
    a["bufferView"] = 0;
    a["byteOffset"] = byteOffset;
    a["componentType"] = componentType;
    a["count"] = count;
    a["type"] = type;
    return a;
}

// Lowers the bound for its lifetime.
class LimitScope {
public:
    // The old bound is saved in the initialiser, before the body replaces it. The setting is
    // shared by the whole process, so leaving it lowered would affect later reads.
    explicit LimitScope(int64_t values) : saved_(korvilan::gltfOutputLimit()) { korvilan::setGltfOutputLimit(values); }
    ~LimitScope() { korvilan::setGltfOutputLimit(saved_); }

private:
    int64_t saved_;
};

std::string text(const Json::Value& root) { return Json::FastWriter().write(root); }

// `joints` nodes below a skinned mesh without vertices, every one moved by its own channel of
// one animation, all channels sharing one sampler of `keys` distinct times.
std::string channelsSharingASampler(int joints, int keys) {
    // The first quarter holds the times and the rest the translations, three floats per key. For
    // 2000 keys that is 8000 floats, with the translations starting at byte 8000, which is the 4 *
    // keys offset of accessor 1.
    std::vector<float> floats(4 * size_t(keys));
    // The times have to differ, because frames are keyed by time and equal ones would fall
    // together. The translations stay 0, as their values do not matter here.
    for (int k = 0; k < keys; ++k) floats[k] = static_cast<float>(k);
    Json::Value root = withFloats(floats);
    root["accessors"][0] = accessor(0, korvilan::FLOAT, keys, "SCALAR");
    root["accessors"][1] = accessor(4 * keys, korvilan::FLOAT, keys, "VEC3");
    // The next three accessors have a count of 0: the mesh gets the attributes of a skinned mesh
    // while adding nothing to the output, so the bone states alone reach the bound.
    root["accessors"][2] = accessor(0, korvilan::FLOAT, 0, "VEC3");
    root["accessors"][3] = accessor(0, korvilan::UNSIGNED_SHORT, 0, "VEC4");
    root["accessors"][4] = accessor(0, korvilan::FLOAT, 0, "VEC4");
    root["meshes"][0] = gltf_fixtures::parseJson(
        R"({"primitives": [{"attributes": {"POSITION": 2, "JOINTS_0": 3, "WEIGHTS_0": 4}}]})");
    root["nodes"][0]["mesh"] = 0;
    root["nodes"][0]["skin"] = 0;
    Json::Value& animation = root["animations"][0];
    animation["samplers"][0]["input"] = 0;
    animation["samplers"][0]["output"] = 1;
    // Starts at 1 because node 0 carries the mesh, so j serves as node index and joint reference
    // alike.
    for (int j = 1; j <= joints; ++j) {
        // An explicit empty object, so that the node is written as {} and not as null.
        root["nodes"][j] = Json::Value(Json::objectValue);
        root["skins"][0]["joints"].append(j);
        Json::Value channel;
        channel["sampler"] = 0;
        channel["target"]["node"] = j;
        channel["target"]["path"] = "translation";
        animation["channels"].append(channel);
    }
    return text(root);
}

}  // namespace

TEST(GltfOutputBound, SharedDataNamedManyTimesIsRefusedBeforeItIsExpanded) {
    // This style runs the test binary again for the child process, so the memory limit is applied
    // to a fresh process and does not touch the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> read;
    };
    const Case cases[] = {
        // 48 KB whose every animation holds an entry for every node: 6.5 GB.
        {"animations times nodes",
         [](const TempDir&) {
             // 8000 animations times 8000 nodes are 64 million entries, although every node and
             // animation in the document is an empty object.
             Json::Value root;
             for (int i = 0; i < 8000; ++i) {
                 root["nodes"][i] = Json::Value(Json::objectValue);
                 root["animations"][i] = Json::Value(Json::objectValue);
             }
             std::istringstream document(text(root));
             // The reader looks the document up by name among the streams, so the key must equal
             // the name passed to its constructor.
             std::map<std::string, std::istream*> streams = {{"doc.gltf", &document}};
             korvilan::GltfReader reader("doc.gltf", streams);
             std::vector<korvilan::Node> nodes;
             std::vector<korvilan::Animation> animations;
             reader.GetMesh(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nodes, &animations);
         }},
        // Bone states by time, through the exported loader: 4 million bones.
        {"channels sharing one sampler",
         [](const TempDir& tmp) {
             // The exported loader takes a path, so this document has to be a real file in the
             // temporary folder.
             const std::string path = tmp.write("bones.gltf", channelsSharingASampler(2000, 2000));
             BoneFrames frames;
             morvane::loadModelFromGLTFinFloat(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &frames);
         }},
        // 5000 meshes of the same 25000 vertices: 1.5 GB of coordinates.
        {"meshes sharing one accessor",
         [](const TempDir&) {
             // The buffer holds 75000 floats, 300 KB, once. Expanding them for 5000 meshes would
             // give 375 million floats.
             Json::Value root = withFloats(std::vector<float>(3 * 25000, 1.0f));
             root["accessors"][0] = accessor(0, korvilan::FLOAT, 25000, "VEC3");
             for (int m = 0; m < 5000; ++m) root["meshes"][m]["primitives"][0]["attributes"]["POSITION"] = 0;
             std::istringstream document(text(root));
             std::map<std::string, std::istream*> streams = {{"doc.gltf", &document}};
             korvilan::GltfReader reader("doc.gltf", streams);
             std::vector<float> vertices;
             // Vertices are the sole output requested, so the refusal must come from the
             // coordinates themselves.
             reader.GetMesh(&vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome becomes the child's exit code. Here 0 is expected, the refusal with the
        // given message; the tests below that expect the read to finish look for outcome 1.
        EXPECT_EXIT(
            {
                const TempDir tmp;
                std::_Exit(outcomeUnderLimit(kHeadroom, [&] { c.read(tmp); }, kBeyond));
            },
            testing::ExitedWithCode(0), "");
    }
}

// Many buffers and images naming one file cost that file once, not once per name.
TEST(GltfOutputBound, AFileNamedManyTimesIsReadOnce) {
    // Read once per name, the buffers would take 1000 MB and the decoded images 100 * 12 MB, and
    // either exceeds the headroom. Staying under it therefore proves that the data is shared.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const TempDir tmp;
            tmp.write("shared.bin", std::string(size_t(1) << 20, '\x5a'));
            cv::imwrite(tmp.file("shared.png"), cv::Mat(2048, 2048, CV_8UC3, cv::Scalar(1, 2, 3)));
            Json::Value root;
            for (int i = 0; i < 1000; ++i) root["buffers"][i]["uri"] = "shared.bin";
            for (int i = 0; i < 100; ++i) root["images"][i]["uri"] = "shared.png";
            const std::string path = tmp.write("doc.gltf", text(root));
            bool whole = false;
            const int outcome = outcomeUnderLimit(
                kHeadroom,
                [&] {
                    const korvilan::GltfReader reader(path);
                    // The names must still all be present: sharing the data must not shorten
                    // either list, since other parts of a document refer to buffers and images by
                    // index.
                    whole = reader.buffers.size() == 1000 && reader.textures.size() == 100;
                    // The loops stop at the first mismatch, and the size is tested before byte 7
                    // is read, so a short buffer is not indexed past its end.
                    for (size_t i = 0; whole && i < reader.buffers.size(); ++i)
                        whole = reader.buffers[i]->size() == size_t(1) << 20 && (*reader.buffers[i])[7] == '\x5a';
                    for (size_t i = 0; whole && i < reader.textures.size(); ++i)
                        whole = reader.textures[i].second.size() == cv::Size(2048, 2048);
                },
                "");
            std::_Exit(outcome == 1 && whole ? 0 : 10 + outcome);
        },
        testing::ExitedWithCode(0), "");
}

// An embedded image claiming 30000 x 30000 pixels stays empty, as one that cannot be had.
TEST(GltfOutputBound, AnImageClaimingAHugeSizeStaysEmpty) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 900 million pixels would need 2.7 GB at three bytes each, so decoding at the claimed size
    // cannot fit the headroom.
    const std::string png = testing_support::imageClaiming(".png", 30000, 30000);
    Json::Value root;
    root["images"][0]["uri"] = korvilan::MakeDataUri("image/png", png.data(), png.size());
    const std::string document = text(root);
    EXPECT_EXIT(
        {
            bool empty = false;
            const int outcome = outcomeUnderLimit(
                kHeadroom,
                [&] {
                    std::istringstream in(document);
                    std::map<std::string, std::istream*> streams = {{"doc.gltf", &in}};
                    const korvilan::GltfReader reader("doc.gltf", streams);
                    // The entry must remain in the list, just without pixels, so that the indices
                    // of other images do not shift. The read as a whole still succeeds.
                    empty = reader.textures.size() == 1 && reader.textures[0].second.empty();
                },
                "");
            std::_Exit(outcome == 1 && empty ? 0 : 10 + outcome);
        },
        testing::ExitedWithCode(0), "");
}

// The bound is a setting: a real avatar reads under the default, and not under a bound lower
// than what it holds.
TEST(GltfOutputBound, TheBoundIsASetting) {
    korvilan::GltfWriter writer;
    gltf_fixtures::Avatar().write(writer);
    // The writer keeps its binary data apart from its JSON. The buffer entry, embedded because the
    // file name is empty, has to be added to the root before GetJson turns it into text.
    Json::Value buffer = korvilan::CreateBuffer(writer.buffer.data(), static_cast<int>(writer.buffer.size()), "");
    korvilan::InsertToJsonArray(writer.root["buffers"], buffer);
    const std::string document = writer.GetJson();
    // Builds a new stream and reader on every call, because a stream is used up by reading. Every
    // output except the texture is requested, so they all count towards the bound.
    const auto readAll = [&] {
        std::istringstream in(document);
        std::map<std::string, std::istream*> streams = {{"doc.gltf", &in}};
        korvilan::GltfReader reader("doc.gltf", streams);
        std::vector<float> vertices, uv;
        std::vector<std::vector<size_t>> faces;
        std::vector<std::vector<float>> blendshapes;
        korvilan::BonesData bones;
        BoneFrames frames;
        std::vector<korvilan::Node> nodes;
        std::vector<korvilan::Animation> animations;
        reader.GetMesh(&vertices, &faces, &uv, nullptr, &blendshapes, &bones, &frames, &nodes, &animations);
        return vertices.size();
    };
    // Four vertices of three floats.
    EXPECT_EQ(readAll(), 12u);
    {
        // The block limits how long the lower bound applies. The last read shows that the former
        // bound is back and that the refused read left nothing behind that disturbs a later one.
        const LimitScope lowered(100);
        EXPECT_CHECK_FAILURE(readAll(), "glTF output beyond the limit of 100 values");
    }
    EXPECT_EQ(readAll(), 12u);
}
