// Writes the seed inputs of the OBJ, VRML, STL, SMD and glTF fuzz targets, one sub-folder per
// reader, with the library's own writers, plus an OBJ, an SMD and a glTF in the forms other
// tools write.
#include "io/gltf/gltf_writer.h"
#include "io/model_file.h"

#include "foundation/file_system.h"

#include <cstdio>
#include <fstream>

namespace {

// Builds small models in memory, saves them through the library's writers, and adds hand-written
// text for syntax those writers need not produce. One quad of two triangles, made in main, is
// shared by the writer calls, and writeGltfSeeds extends it with a skeleton, a blendshape and an
// animation. The sub-folders are made before anything is saved, since opening an output stream
// does not create directories.
void writeText(const std::string& path, const std::string& text) {
    // Binary mode keeps line endings as the strings spell them, so a seed can mix \n and \r\n on
    // every platform.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A skinned, textured, morphing quad from the writer with its buffer embedded, and a hand-made
// document with what the reader tolerates beyond that: matrix and short TRS nodes, 16-bit
// indices, a second primitive, accessors without bounds, a non-linear sampler.
void writeGltfSeeds(const std::string& folder, const std::vector<cv::Point3f>& v,
                    const std::vector<std::vector<size_t>>& f, const std::vector<std::vector<cv::Point2d>>& uv) {
    korvilan::GltfWriter writer;
    // The returned mesh index ties the texture, blendshapes, skeleton and animations added below
    // to this model.
    const int mesh = writer.AddModel(&v, &f, &uv);
    writer.AddTexture(mesh, cv::Mat(4, 4, CV_8UC3, cv::Scalar(20, 120, 220)));
    // One blendshape, with one vector for each of the quad's four vertices.
    writer.AddBlendshapes(mesh, std::vector<std::vector<cv::Point3f>>{{{0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}}});
    std::vector<korvilan::Node> nodes(3);
    for (korvilan::Node& node : nodes) {
        // -1 stands for no mesh and no skin; only node 0 replaces both, which leaves nodes 1 and 2
        // as plain joints.
        node.mesh = -1;
        node.skin = -1;
        node.scale = {1, 1, 1};
        node.isJoint = true;
    }
    nodes[0].mesh = mesh;
    nodes[0].skin = 0;
    nodes[0].isJoint = false;
    nodes[1].children = {2};
    nodes[2].pose.setTvec(0, 1, 0);
    // Undoes the joint's bind position: node 2 sits at (0, 1, 0) under node 1, which is not moved,
    // so its inverse is (0, -1, 0).
    nodes[2].inverseBindPose.setTvec(0, -1, 0);
    korvilan::BonesData bones;
    bones.joints = {1, 2};
    // Each vertex has four links, the number the glTF fuzz target requires back. Unused slots have
    // weight 0 and the weights of a vertex add up to 1, as in 0.5 + 0.5 for the second vertex.
    bones.links = {{{0, 1}, {0, 0}, {0, 0}, {0, 0}},
                   {{0, 0.5f}, {1, 0.5f}, {0, 0}, {0, 0}},
                   {{1, 1}, {0, 0}, {0, 0}, {0, 0}},
                   {{1, 1}, {0, 0}, {0, 0}, {0, 0}}};
    writer.AddSkeleton(mesh, nodes, bones);
    korvilan::Animation animation;
    animation.name = "seed";
    // Two key times, 0 and 1, so each animated property below holds two keys.
    animation.timeframes = {{0, 1}};
    // One entry per node, in node order; the entry of node 1 stays empty.
    animation.nodesAnimation.resize(3);
    animation.nodesAnimation[0].blendshapesCoeffs = {{0}, {1}};
    // Two quaternions laid end to end with w last: the identity, then a turn about y, of unit
    // length because 0.36 + 0.64 = 1.
    animation.nodesAnimation[2].quaternions = {0, 0, 0, 1, 0, 0.6f, 0, 0.8f};
    animation.nodesAnimation[2].poses.resize(2);
    animation.nodesAnimation[2].poses[1].setTvec(0, 2, 0);
    writer.AddAnimations(mesh, {animation});
    writer.WriteToFile(folder + "/model.gltf", "");
    // Positions (0,0,0) (1,0,0) (0,1,0), indices 0 1 2 as 16-bit, times 0 1, translations.
    writeText(folder + "/nodes.gltf",
              "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0, 1]}],\n"
              "\"buffers\": [{\"byteLength\": 76, \"uri\": \"data:application/octet-stream;base64,"
              "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAIAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"
              "AAAAAA==\"}],\n"
              "\"bufferViews\": [{\"buffer\": 0, \"byteLength\": 36}, {\"buffer\": 0, \"byteOffset\": 36, "
              "\"byteLength\": 6}, {\"buffer\": 0, \"byteOffset\": 44, \"byteLength\": 8}, "
              "{\"buffer\": 0, \"byteOffset\": 52, \"byteLength\": 24}],\n"
              "\"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": 3, \"type\": \"VEC3\"}, "
              "{\"bufferView\": 1, \"componentType\": 5123, \"count\": 3, \"type\": \"SCALAR\"}, "
              "{\"bufferView\": 2, \"componentType\": 5126, \"count\": 2, \"type\": \"SCALAR\"}, "
              "{\"bufferView\": 3, \"componentType\": 5126, \"count\": 2, \"type\": \"VEC3\"}],\n"
              "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": 0}, \"indices\": 1}, {}]}],\n"
              "\"nodes\": [{\"mesh\": 0, \"children\": [1], \"matrix\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1]},"
              " {\"name\": \"trs\", \"rotation\": [0, 0, 0.6, 0.8], \"scale\": [2, 2, 2], \"translation\": [1]}],\n"
              "\"animations\": [{\"name\": \"move\", \"samplers\": [{\"input\": 2, \"output\": 3}],"
              " \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 1, \"path\": \"translation\"}}]},"
              " {\"samplers\": [{\"input\": 2, \"output\": 3, \"interpolation\": \"STEP\"}],"
              " \"channels\": [{\"sampler\": 0, \"target\": {\"node\": 0, \"path\": \"scale\"}}]}],\n"
              "\"images\": []}\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_model_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const char* reader : {"obj", "vrml", "stl", "smd", "gltf"}) makeDirectoryWithParents(folder + "/" + reader);
    // The fourth vertex is raised by 0.5, so the two triangles do not lie in one plane.
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
    // The triangles run along their shared edge in opposite directions, 1 to 2 and 2 to 1, which
    // gives both the same winding.
    const std::vector<std::vector<size_t>> f = {{0, 1, 2}, {2, 1, 3}};
    // Coordinates are listed per face corner in the order of f; vertices 1 and 2 get the same pair
    // in both faces, so there is no seam.
    const std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {1, 1}}};
    // One entry per face: the first uses names[0], while -1 on the second is no index into names.
    const std::vector<int> materials = {0, -1};
    const std::vector<std::string> names = {"skin.png"};
    const std::vector<std::string> comments = {"seed"};
    morvane::saveModelToOBJ(folder + "/obj/model.obj", &v, &v, &f, &uv, "", nullptr, &comments, PHYSICAL_UNITS_METERS,
                            false, nullptr, nullptr, &names, &materials);
    // The three faces describe the same triangle in different notations. Negative indices count
    // back from the latest element, so with three vertices -3 is vertex 1. Double spaces, a tab
    // and a single \r\n ending vary the separators.
    writeText(folder + "/obj/foreign.obj",
              "mtllib model.obj.mtl\no x\nv 0 0 0\nv  1 0 0\nv 0\t1 0\nvn 0 0 1\nvt 0 0\nvt 1 0\nvt 0 1\n"
              "usemtl material_0\ns 1\nf 1//1 2//1 3//1\nf -3/-3/1 -2/-2/1 -1/-1/1\nf 1/1 2/2 3/3\r\n");
    morvane::saveModelToVRML(folder + "/vrml/model.wrl", &v, &f, &uv, "skin.png", nullptr, &comments,
                             PHYSICAL_UNITS_INCHES, false);
    morvane::saveModelToBinSTL(folder + "/stl/model.stl", &v, nullptr, &f);
    korvilan::BonesData bones;
    // The quotation marks are part of the stored name.
    bones.bones[0].name = "\"root\"";
    bones.bones[1].name = "\"spine\"";
    bones.bones[1].parent = 0;
    // The number of links varies by vertex: one, two, none and one, so the third vertex is saved
    // without a bone.
    bones.links = {{{0, 1}}, {{0, 0.5f}, {1, 0.5f}}, {}, {{1, 1}}};
    korvilan::MaterialData smdMaterials;
    smdMaterials.names = {"skin", "eyes"};
    smdMaterials.faceMaterials = {0, 1};
    const std::string skeleton = "skeleton\r\ntime 0\r\n  0 0 0 0 0 0 0\r\nend\r\n";
    morvane::saveModelToSMD(folder + "/smd/model.smd", &v, &v, &f, &uv, &smdMaterials, &bones, &skeleton, false);
    // A vertex line holds a bone, position, normal, texture coordinates, a link count and then
    // bone and weight pairs. The three lines have one, zero and two links, and the last one refers
    // to bone 2, which the nodes section does not list.
    writeText(folder + "/smd/blender.smd",
              "version 1\n// comment\nnodes\n0 blender_implicit -1\n1 \"root\" -1\nend\nskeleton\ntime 0\nend\n"
              "triangles\nm\n1 0 0 0 0 0 1 0 0 1 1 1\n1 1 0 0 0 0 1 1 0 0\n1 0 1 0 0 0 1 0 1 2 1 0.5 2 0.5\nend\n");
    writeGltfSeeds(folder + "/gltf", v, f, uv);
    // The exit status depends on the last seed written: 0 if nodes.gltf exists, otherwise 1.
    return doesFileExist(folder + "/gltf/nodes.gltf") ? 0 : 1;
}
