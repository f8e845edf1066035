// Writes the seed inputs of the OBJ, VRML, STL and SMD fuzz targets, one sub-folder per reader,
// with the library's own writers, plus an OBJ and an SMD in the forms other tools write.
#include "io/model_file.h"

#include "foundation/file_system.h"

#include <cstdio>
#include <fstream>

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_model_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const char* reader : {"obj", "vrml", "stl", "smd"}) makeDirectoryWithParents(folder + "/" + reader);
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
    const std::vector<std::vector<size_t>> f = {{0, 1, 2}, {2, 1, 3}};
    const std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {1, 1}}};
    const std::vector<int> materials = {0, -1};
    const std::vector<std::string> names = {"skin.png"};
    const std::vector<std::string> comments = {"seed"};
    morvane::saveModelToOBJ(folder + "/obj/model.obj", &v, &v, &f, &uv, "", nullptr, &comments, PHYSICAL_UNITS_METERS,
                            false, nullptr, nullptr, &names, &materials);
    writeText(folder + "/obj/foreign.obj",
              "mtllib model.obj.mtl\no x\nv 0 0 0\nv  1 0 0\nv 0\t1 0\nvn 0 0 1\nvt 0 0\nvt 1 0\nvt 0 1\n"
              "usemtl material_0\ns 1\nf 1//1 2//1 3//1\nf -3/-3/1 -2/-2/1 -1/-1/1\nf 1/1 2/2 3/3\r\n");
    morvane::saveModelToVRML(folder + "/vrml/model.wrl", &v, &f, &uv, "skin.png", nullptr, &comments,
                             PHYSICAL_UNITS_INCHES, false);
    morvane::saveModelToBinSTL(folder + "/stl/model.stl", &v, nullptr, &f);
    korvilan::BonesData bones;
    bones.bones[0].name = "\"root\"";
    bones.bones[1].name = "\"spine\"";
    bones.bones[1].parent = 0;
    bones.links = {{{0, 1}}, {{0, 0.5f}, {1, 0.5f}}, {}, {{1, 1}}};
    korvilan::MaterialData smdMaterials;
    smdMaterials.names = {"skin", "eyes"};
    smdMaterials.faceMaterials = {0, 1};
    const std::string skeleton = "skeleton\r\ntime 0\r\n  0 0 0 0 0 0 0\r\nend\r\n";
    morvane::saveModelToSMD(folder + "/smd/model.smd", &v, &v, &f, &uv, &smdMaterials, &bones, &skeleton, false);
    writeText(folder + "/smd/blender.smd",
              "version 1\n// comment\nnodes\n0 blender_implicit -1\n1 \"root\" -1\nend\nskeleton\ntime 0\nend\n"
              "triangles\nm\n1 0 0 0 0 0 1 0 0 1 1 1\n1 1 0 0 0 0 1 1 0 0\n1 0 1 0 0 0 1 0 1 2 1 0.5 2 0.5\nend\n");
    return doesFileExist(folder + "/smd/blender.smd") ? 0 : 1;
}
