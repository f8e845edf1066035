// plenmor_cli: runs the library's start-up and what the library already does end to end.
//
//   plenmor_cli info [--log_file=PATH] [--advanced_logs]
//   plenmor_cli reconstruct --output=FILE.ply [--faces=N]: an oriented point cloud of an
//       ellipsoid head, closed by screened Poisson reconstruction, simplified to N faces,
//       saved as a binary PLY and read back; the faces of zero area are counted at both ends.
//   plenmor_cli head --output_dir=DIR [--network=FILE] [--crop=IMAGE] [--faces=N]
//       [--watertight] [--hair_color=B,G,R]: runs the head network (the demo network of the
//       network-fixture writer, or FILE) on a 512 x 512 crop (IMAGE, or a drawn one), rebuilds
//       head and generated haircut and writes both as textured PLY files into DIR.
//   plenmor_cli avatar --photo=IMAGE --resources=DIR --output_dir=DIR [--subtype=head/mobile]
//       [--preview=PNG]: generates through the exported interface from the photo with the
//       resource folder DIR and leaves the avatar folder; --preview renders the avatar as the
//       getters hand it out (front and back) into PNG; --blendshapes=SET creates that set;
//       --gltf converts the finished folder to model.gltf.
//   plenmor_cli haircuts --resources=DIR --output_dir=DIR [--subtype=head/mobile]
//       [--add_haircut=NAME]: lists the haircuts the subtype offers and those the avatar folder
//       DIR holds; with --add_haircut carries NAME onto the folder's avatar and lists them again.
//
// --help lists these commands and the tool's own flags; --helpfull lists every flag, glog's too.
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_geometry.h"
#include "core/mesh/plenmor_model.h"
#include "core/params/head_pipeline_parameters.h"
#include "core/params/resource_names.h"
#include "core/startup.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/last_error.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/resources/resource_policy.h"
#include "foundation/safe_path.h"
#include "mesh/edge_collapse_simplifier.h"
#include "mesh/poisson_reconstruction.h"
#include "mesh/rendering/mesh_renderer.h"
#include "network_fixtures/head_network_fixture.h"
#include "nn/manager/dnn_manager.h"
#include "pipeline/cylinder/cylinder_mesh_reconstruction.h"
#include "pipeline/haircut/generated_haircut.h"
#include "pipeline/head_network/head_network_inference.h"
#include "plenmor_2/listings.h"
#include "plenmor_2/model_converters.h"
#include "plenmor_2/plenmor_2.h"

#include <gflags/gflags.h>
#include <json/json.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

DEFINE_string(log_file, "", "write the library's log to this file instead of standard error");
DEFINE_bool(advanced_logs, true, "log every level from information upward");
DEFINE_string(output, "head.ply", "reconstruct: the PLY file to write");
// reconstruct passes this as both of the first two values of its simplification rule. head passes
// it to the head mesh and, through the parameters, to the haircut.
DEFINE_uint64(faces, 30000, "reconstruct, head: face budget of the simplified mesh");
// The empty default only marks the flag as not given: head, avatar and haircuts all stop when it
// is empty.
DEFINE_string(output_dir, "",
              "head: the folder for head.ply, haircut.ply and their textures; avatar: the avatar "
              "folder to make; haircuts: the avatar folder to add to");
DEFINE_string(network, "", "head: a head network file; empty runs the demo network");
DEFINE_string(crop, "", "head: a 512 x 512 face crop image; empty draws one");
// Used twice in runHead, in the pipeline parameters and as an argument of reconstructMesh, so that
// both follow the same choice.
DEFINE_bool(watertight, true, "head: cap the bottom and rebuild the surfaces by Poisson reconstruction");
DEFINE_string(hair_color, "40,60,90", "head: the hair colour as blue,green,red (0..255)");
DEFINE_string(photo, "", "avatar: the photo");
DEFINE_string(resources, "", "avatar: the resource folder (plenmor_demo_folder writes a demo one)");
// haircuts reads this flag too, but accepts only head/mobile and bust/mobile.
DEFINE_string(subtype, "head/mobile", "avatar: the pipeline subtype (head/mobile, bust/mobile, bust/static)");
DEFINE_string(preview, "", "avatar: a PNG file to render the avatar into");
DEFINE_string(blendshapes, "", "avatar: a blendshape set of the resource folder to create, e.g. brolt/mobile_51");
DEFINE_string(add_haircut, "", "haircuts: a haircut the subtype offers to add to the avatar folder, e.g. brolt\\short");
DEFINE_bool(gltf, false, "avatar: also convert the avatar folder to model.gltf (head subtypes, with --blendshapes=brolt/mobile_51)");
// gflags defines these two itself. They are declared here so that main can read them and print its
// own usage text.
DECLARE_bool(help);
DECLARE_bool(helpshort);

namespace {

int runInfo(const char* program) {
    // Start-up comes first, so the thread count printed below is the one in force after it.
    ensureKorvilanInitialized(program, FLAGS_log_file, FLAGS_advanced_logs);
    std::cout << "build: " << korvilanBuildId() << "\n"
              << "threads: " << cv::getNumThreads() << "\n"
              << "cpus: " << cv::getNumberOfCPUs() << "\n"
              << "executable directory: " << getAbsoluteExecutableDirectory() << "\n";
    return 0;
}

constexpr const char* kUsage =
    "usage: plenmor_cli COMMAND [FLAGS]\n"
    "commands:\n"
    "  info         runs the library's start-up and prints the build, threads and CPUs\n"
    "  reconstruct  closes an ellipsoid head's point cloud by screened Poisson reconstruction,\n"
    "               simplifies it to --faces faces and saves it as the PLY file --output\n"
    "  head         runs the head network on a 512 x 512 crop and writes the head and its\n"
    "               generated haircut as textured PLY files into --output_dir\n"
    "  avatar       turns --photo into an avatar folder --output_dir with the resource folder\n"
    "               --resources (pipeline --subtype); --preview renders it into a PNG,\n"
    "               --blendshapes creates a set, --gltf converts the folder to glTF\n"
    "  haircuts     lists the haircuts the --subtype offers and those the avatar folder\n"
    "               --output_dir holds; --add_haircut adds one to it\n";

// The commands and the flags defined in this file; --helpfull still lists every flag.
void printUsage() {
    std::cout << kUsage << "flags:\n";
    // gflags keeps one registry for the whole program, which includes the flags of linked
    // libraries.
    std::vector<gflags::CommandLineFlagInfo> flags;
    gflags::GetAllFlags(&flags);
    for (const gflags::CommandLineFlagInfo& f : flags) {
        // gflags stores the source file of each definition, so comparing it with __FILE__ keeps
        // just the flags defined above. Moving a DEFINE line to another file removes it from this
        // list.
        if (f.filename != __FILE__) continue;
        // String defaults are put in quotes so that an empty one shows as "" and not as nothing.
        std::cout << "  --" << f.name << "  " << f.description << " (" << f.type << ", default "
                  << (f.type == "string" ? "\"" + f.default_value + "\"" : f.default_value) << ")\n";
    }
}

// Faces whose area, from the float vertices in double, is exactly 0 (a mesh or a model).
template <typename Model>
size_t zeroAreaFaces(const Model& mesh) {
    size_t count = 0;
    for (const std::vector<size_t>& f : mesh.faces) {
        // A face with fewer than three corners has no area and no third index to read, so it is
        // counted before the vertices are looked up.
        if (f.size() < 3) {
            ++count;
            continue;
        }
        const cv::Point3d a(mesh.vertices[f[0]]), b(mesh.vertices[f[1]]), c(mesh.vertices[f[2]]);
        // The cross product of two edges has twice the triangle's area as its length. Corners
        // (0,0,0), (1,0,0) and (2,0,0) give 0 and add one to the count. Just the first three
        // corners are used, so a larger face is judged by its first triangle.
        count += cv::norm((b - a).cross(c - a)) == 0.0;
    }
    return count;
}

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time cannot spoil a
// measurement.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Points and outward normals of an ellipsoid with a head's radii (metres), on a
// longitude-latitude grid.
void sampleEllipsoidHead(std::vector<cv::Point3f>& points, std::vector<cv::Point3f>& normals) {
    const cv::Point3f radii(0.075f, 0.1f, 0.09f);
    const int rings = 128, segments = 256;
    // The rings run from 1 to 127 and leave out both poles, where all 256 points of a ring would
    // fall together. The cloud has 127 * 256 = 32,512 points.
    for (int i = 1; i < rings; ++i) {
        const double theta = CV_PI * i / rings;
        for (int j = 0; j < segments; ++j) {
            // j stops before segments, so the angle never reaches a full turn and the first column
            // is not repeated.
            const double phi = 2.0 * CV_PI * j / segments;
            const cv::Point3d u(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            points.emplace_back(static_cast<float>(radii.x * u.x), static_cast<float>(radii.y * u.y),
                                static_cast<float>(radii.z * u.z));
            // An ellipsoid's normal is the unit direction divided by the radii, not the direction
            // itself. For u = (0.6, 0.8, 0) this gives (8, 8, 0), which normalises to about (0.71,
            // 0.71, 0). The reconstruction takes these normals together with the points, so the
            // two lists must stay in step.
            const cv::Point3d n(u.x / radii.x, u.y / radii.y, u.z / radii.z);
            normals.emplace_back(cv::Point3f(n / cv::norm(n)));
        }
    }
}

int runReconstruct(const char* program) {
    ensureKorvilanInitialized(program, FLAGS_log_file, FLAGS_advanced_logs);
    std::vector<cv::Point3f> points, normals;
    sampleEllipsoidHead(points, normals);
    std::cout << "cloud: " << points.size() << " oriented points\n";

    auto start = Clock::now();
    korvilan::Mesh mesh;
    korvilan::computeMesh_cuttingEdge(points, normals, &mesh.vertices, &mesh.faces, cv::getNumThreads());
    // Counted now because the simplified mesh replaces this one below, and the last report
    // compares both.
    const size_t reconstructedZeroArea = zeroAreaFaces(mesh);
    std::cout << "poisson: " << mesh.vertices.size() << " vertices, " << mesh.faces.size() << " faces ("
              << reconstructedZeroArea << " of zero area) in " << secondsSince(start) << " s\n";
    // The check follows the report, so the vertex and face counts are printed even when there is
    // no surface.
    CHECK(!mesh.faces.empty()) << "the reconstruction gave no surface";

    start = Clock::now();
    const Simplifier simplifier(true, 0.0f, cv::getNumThreads());
    std::vector<std::vector<cv::Point3f>> simplifiedVertices;
    std::vector<std::vector<std::vector<size_t>>> simplifiedFaces;
    // Every vertex gets the same weight of 1. One rule is passed in, and its result is taken from
    // the front of the output lists.
    simplifier.vmSimplifyMesh(mesh.vertices, std::vector<float>(mesh.vertices.size(), 1.0f), mesh.faces,
                              {SimplificationRule(FLAGS_faces, FLAGS_faces, 0.0001f, FLT_MAX)},
                              simplifiedVertices, simplifiedFaces);
    mesh.vertices = std::move(simplifiedVertices.front());
    mesh.faces = std::move(simplifiedFaces.front());
    // Simplification has replaced the vertices, so the normals are computed afresh before saving.
    korvilan::computeVerticesNormals(mesh.vertices, mesh.faces, mesh.verticesNormals);
    std::cout << "simplified: " << mesh.vertices.size() << " vertices, " << mesh.faces.size() << " faces in "
              << secondsSince(start) << " s\n";

    mesh.save(FLAGS_output, "", true, true);
    // The mesh is loaded again from the file, so the counts, the box and the closed or open state
    // printed below describe what is on disk.
    const korvilan::Mesh saved(FLAGS_output);
    cv::Point3f low, high;
    korvilan::computeBBox(saved.vertices, &low, &high);
    std::cout << "saved: " << FLAGS_output << ", read back " << saved.vertices.size() << " vertices, "
              << saved.faces.size() << " faces, " << (saved.isWatertight ? "closed" : "open")
              << ", box " << (high - low) << " m\n"
              << "zero-area faces: reconstructed " << reconstructedZeroArea << ", saved " << zeroAreaFaces(saved)
              << "\n";
    return 0;
}

// The demo head network: the crop carried to the texture, constant geometry images (bald
// radius 0.1, hair 2 cm thick under a mask of 0.8) and multipliers of 0.9.
std::string demoHeadNetwork() {
    // Width 3 is the smallest that setHeadWiring accepts, since it carries three colour channels
    // through block 54. It keeps the demo network small.
    network_fixtures::Network net = network_fixtures::headNetwork(network_fixtures::uniformHeadWidths(3));
    // The network ends in tanh and atanh undoes it, so planes 3 to 6 come out as -0.1, 0.6, -0.8
    // and -0.95, in the order multipliers, mask, bald and full geometry. New values must lie
    // strictly between -1 and 1, where atanh is finite.
    const float geometry[4] = {std::atanh(-0.1f), std::atanh(0.6f), std::atanh(-0.8f), std::atanh(-0.95f)};
    network_fixtures::setHeadWiring(net, geometry);
    // Mode 0 writes the weights as floats, so the wired ones are stored exactly.
    return network_fixtures::networkBytes(net, 0);
}

// A face-coloured crop with darker hair over its top and a lighter oval face.
cv::Mat drawnCrop() {
    // Colours are in OpenCV's blue, green, red order.
    cv::Mat crop(512, 512, CV_8UC3, cv::Scalar(120, 150, 190));
    cv::ellipse(crop, cv::Point(256, 300), cv::Size(150, 190), 0, 0, 360, cv::Scalar(150, 180, 220), cv::FILLED);
    // The oval reaches from row 110 to row 490. Painting rows 0 to 119 last lets the hair cover
    // the top of the face.
    crop.rowRange(0, 120).setTo(cv::Scalar(30, 45, 70));
    return crop;
}

cv::Scalar parseColour(const std::string& text) {
    cv::Scalar colour(0, 0, 0, 0);
    std::istringstream in(text);
    char comma = 0;
    // Reading the last number may already hit the end of the text, which still counts as success,
    // and peek then returns EOF. Anything left over, as in "40,60,90x", fails the check.
    CHECK(in >> colour[0] >> comma >> colour[1] >> comma >> colour[2] && in.peek() == EOF)
        << "--hair_color wants blue,green,red, not \"" << text << "\"";
    // Both ends of the range are allowed. The scalar's fourth element stays 0.
    for (int k = 0; k < 3; ++k) CHECK(colour[k] >= 0 && colour[k] <= 255) << "--hair_color channels lie in 0..255";
    return colour;
}

// A private plain resource folder holding only the head network, removed when it ends.
class NetworkFolder {
public:
    // The network is put where the resource names expect it, and the resource manager is created
    // last, once the file is in place.
    explicit NetworkFolder(const std::string& networkFile) {
        // mkdtemp requires the six X characters at the end and overwrites them with the name it
        // chose. The pattern is therefore a modifiable string, and root_ is taken from it only
        // after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "plenmor_cli_XXXXXX").string();
        CHECK(mkdtemp(pattern.data()) != nullptr) << "cannot create a temporary folder";
        root_ = pattern;
        const std::filesystem::path target = root_ / resourceNames::deepLearningFolder / resourceNames::headNetwork;
        std::filesystem::create_directories(target.parent_path());
        if (networkFile.empty()) {
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the resource manager is made.
            std::ofstream(target, std::ios::binary) << demoHeadNetwork();
        } else {
            CHECK(std::filesystem::is_regular_file(networkFile)) << "no network file " << networkFile;
            // The copy takes the name the resources use, whatever the given file is called.
            std::filesystem::copy_file(networkFile, target);
        }
        store_ = std::make_unique<korvilan::ScopedResourceManager>(
            std::make_unique<korvilan::ResourceManagerFilesystem>(root_.string(), new korvilan::ResourcePolicyPlain));
    }
    ~NetworkFolder() {
        // The manager goes first, so nothing it holds still refers to the folder when that is
        // deleted.
        store_.reset();
        // With an error code remove_all reports a failed deletion there instead of throwing, which
        // matters because an exception leaving a destructor ends the program.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
    // Keeps the scoped manager alive for as long as this object exists. The destructor resets it
    // by hand, because members would otherwise be destroyed only after the destructor's body, when
    // the folder is already gone.
    std::unique_ptr<korvilan::ScopedResourceManager> store_;
};

// The folder must exist already. The texture is written beside the mesh under the same base name,
// and loading the PLY again shows whether both can be read back.
void saveTextured(const korvilan::Mesh& mesh, const std::string& folder, const std::string& name) {
    const std::string ply = folder + "/" + name + ".ply", png = folder + "/" + name + ".png";
    mesh.save(ply, png, true, false);
    const korvilan::Mesh saved(ply, false, false, true);
    std::cout << name << ": " << mesh.vertices.size() << " vertices, " << mesh.faces.size() << " faces, texture "
              << mesh.parametrization.texture.cols << " x " << mesh.parametrization.texture.rows << "; " << ply
              << " read back with " << saved.faces.size() << " faces and a " << saved.parametrization.texture.cols
              << " x " << saved.parametrization.texture.rows << " texture\n";
}

int runHead(const char* program) {
    ensureKorvilanInitialized(program, FLAGS_log_file, FLAGS_advanced_logs);
    CHECK(!FLAGS_output_dir.empty()) << "head needs --output_dir";
    std::filesystem::create_directories(FLAGS_output_dir);
    // The colour and the crop are checked before the temporary folder is made and the network
    // runs, so a bad flag fails early.
    const cv::Scalar hairColour = parseColour(FLAGS_hair_color);
    // imread reports an unreadable file by returning an empty image, not by throwing, hence the
    // check that follows.
    cv::Mat crop = FLAGS_crop.empty() ? drawnCrop() : cv::imread(FLAGS_crop, cv::IMREAD_COLOR);
    CHECK(!crop.empty()) << "cannot read the crop " << FLAGS_crop;
    CHECK(crop.size() == cv::Size(512, 512)) << "the crop must be 512 x 512, not " << crop.cols << " x " << crop.rows;
    // Not mentioned again, but it must stay in scope: the inference call below is given no network
    // path and depends on the resource folder this object provides. Written as an unnamed
    // temporary it would be gone before the call.
    const NetworkFolder network(FLAGS_network);

    auto start = Clock::now();
    cv::Mat hairTexture, fullGeometry, baldTexture, baldGeometry, hairMask;
    // Fills the five images that the two mesh steps below share. They are used only when the
    // status is 0.
    const int status = runHeadPipelineInference(crop, hairColour, hairTexture, fullGeometry, baldTexture, baldGeometry,
                                                hairMask, cv::Size(256, 256), "", "");
    if (status != 0) {
        std::cerr << "plenmor_cli: the head network failed with " << status << "\n";
        return 1;
    }
    std::cout << "network: " << secondsSince(start) << " s\n";

    HeadPipelineParameters parameters;
    parameters.maxMeshFaces = FLAGS_faces;
    parameters.usePoissonReconstruction = FLAGS_watertight;
    start = Clock::now();
    korvilan::Mesh head;
    // The head is built from the bald texture and bald geometry alone.
    reconstructMesh(baldTexture, baldGeometry, head, nullptr, nullptr, parameters.cylinderPipelineParameters, true,
                    false, FLAGS_watertight, FLAGS_faces);
    std::cout << "head mesh: " << secondsSince(start) << " s\n";
    start = Clock::now();
    korvilan::Mesh haircut;
    // The haircut takes the hair texture and mask with both geometries, full and bald, so it
    // depends on the same inference result as the head.
    generateHaircut(hairTexture, hairMask, fullGeometry, baldGeometry, parameters, haircut);
    std::cout << "haircut mesh: " << secondsSince(start) << " s\n";
    saveTextured(head, FLAGS_output_dir, "head");
    saveTextured(haircut, FLAGS_output_dir, "haircut");
    return 0;
}

}  // namespace

// The avatar from two sides (turned about the vertical axis), side by side.
cv::Mat renderPreview(const korvilan::PlenmorModel& avatar) {
    korvilan::Mesh mesh;
    mesh.vertices = avatar.vertices;
    mesh.faces = avatar.faces;
    mesh.parametrization.uvMapping = avatar.uvMapping;
    mesh.parametrization.texture = avatar.texture;
    // Takes the texture as well as the coordinates, so it has to come after both have been
    // assigned.
    korvilan::denormalizeMapping(mesh.parametrization.uvMapping, mesh.parametrization.texture);
    // The limits start at the opposite extremes, so the first vertex sets both of them.
    cv::Point3f low(FLT_MAX, FLT_MAX, FLT_MAX), high(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const cv::Point3f& v : mesh.vertices) {
        low = {std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z)};
        high = {std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z)};
    }
    const cv::Point3f centre = (low + high) * 0.5f;
    const cv::Size size(512, 512);
    const PinholeCamera camera(30.f, size);
    // CV_PI / 12 is 15 degrees, half of the 30 given to the camera, so the two numbers must change
    // together. The largest extent sets the distance: for 0.2 m it is 0.8 * 0.2 / 0.268, about 0.6
    // m.
    const double distance = 0.8 * std::max({high.x - low.x, high.y - low.y, high.z - low.z}) / std::tan(CV_PI / 12);
    cv::Mat preview(size.height, 2 * size.width, CV_8UC3, cv::Scalar(60, 60, 60));
    for (int side = 0; side < 2; ++side) {
        // A half turn about the y axis for the second view, and none for the first.
        const cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.0, side * CV_PI, 0.0);
        cv::Mat R;
        cv::Rodrigues(rvec, R);
        const cv::Mat c = (cv::Mat_<double>(3, 1) << centre.x, centre.y, centre.z);
        const cv::Mat ahead = (cv::Mat_<double>(3, 1) << 0.0, 0.0, distance);
        // With this translation the box centre c lands on R * c + t = (0, 0, distance) in both
        // views, so the model turns about its own middle and stays centred.
        const cv::Mat t = ahead - R * c;
        cv::Rect rect;
        cv::Mat mask, texture;
        renderMesh(mesh, camera, PoseRT(R, t), rect, &mask, nullptr, nullptr, &texture);
        // Nothing was drawn for this side, so its half keeps the grey background.
        if (rect.empty()) continue;
        // The second view is shifted right by 512 pixels. The mask limits the copy to pixels the
        // mesh covers, so the background stays visible around it.
        texture.copyTo(preview(rect + cv::Point(side * size.width, 0)), mask);
    }
    return preview;
}

// The progress callback receives only a number, so its start time has to live outside it.
// runAvatar sets this just before the generation begins.
Clock::time_point avatarStart;
void reportAvatarProgress(float value) {
    std::cout << "progress " << value << " at " << secondsSince(avatarStart) << " s\n";
}

// The avatar of `folder` as the exported getters hand it out.
korvilan::PlenmorModel avatarFromGetters(const std::string& folder) {
    // The getters return plain arrays and report their counts through the first argument.
    // Everything is copied into the model, so the result does not point into those arrays.
    int vertexCount = 0, faceCount = 0, uvCount = 0, width = 0, height = 0;
    const float* vertices = plenmor_2::getAvatarVertices(vertexCount, folder.c_str());
    const int* faces = plenmor_2::getAvatarFaces(faceCount, folder.c_str());
    const double* uv = plenmor_2::getAvatarUVMapping(uvCount, folder.c_str());
    const unsigned char* texture = plenmor_2::getAvatarTexture(width, height, folder.c_str());
    // Vertices, faces and texture coordinates are required, with one set of coordinates per face.
    // A null texture is accepted and leaves the model without one.
    CHECK(vertices && faces && uv && faceCount == uvCount) << "no avatar in " << folder;
    korvilan::PlenmorModel avatar;
    for (int i = 0; i < vertexCount; ++i) avatar.vertices.emplace_back(vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]);
    // Each face has three vertex indexes and six texture values, a pair per corner. Face 2
    // therefore reads faces[6] to faces[8] and uv[12] to uv[17].
    for (int f = 0; f < faceCount; ++f) {
        avatar.faces.push_back({size_t(faces[3 * f]), size_t(faces[3 * f + 1]), size_t(faces[3 * f + 2])});
        avatar.uvMapping.push_back({{uv[6 * f], uv[6 * f + 1]}, {uv[6 * f + 2], uv[6 * f + 3]}, {uv[6 * f + 4], uv[6 * f + 5]}});
    }
    // The folder's texture is its JPEG: three 8-bit channels, rows without gaps.
    if (texture) avatar.texture = cv::Mat(height, width, CV_8UC3, const_cast<unsigned char*>(texture)).clone();
    return avatar;
}

// Through the exported interface, as a host runs it: start-up, generation into the folder,
// and the preview from the getters' arrays.
int runAvatar(const char* program) {
    CHECK(!FLAGS_photo.empty() && !FLAGS_resources.empty() && !FLAGS_output_dir.empty())
        << "avatar needs --photo, --resources and --output_dir";
    CHECK(doesDirectoryExist(FLAGS_resources)) << FLAGS_resources;
    // The name is converted to the enumeration and back. One that does not return unchanged is
    // rejected, so the JSON below is built only from names that pass this test.
    CHECK(headPipelineSubtype2string(string2headPipelineSubtype(FLAGS_subtype)) == FLAGS_subtype)
        << "unknown subtype " << FLAGS_subtype;
    // The log settings are made before initPlenmor, so that they are already in place when
    // start-up runs.
    if (!FLAGS_log_file.empty()) plenmor_2::setLoggingFile(FLAGS_log_file.c_str());
    plenmor_2::setAdvancedLogs(FLAGS_advanced_logs);
    CHECK(plenmor_2::initPlenmor(program, FLAGS_resources.c_str()) == 0) << getLibraryError();
    plenmor_2::PlenmorParams params;
    // rfind with position 0 looks only at the start of the string, so this is a test for the
    // prefix "bust/".
    params.pipelineSubtype = FLAGS_subtype.rfind("bust/", 0) == 0 ? plenmor_2::PIPELINE_SUBTYPE_BUST
                                                                   : plenmor_2::PIPELINE_SUBTYPE_HEAD;
    // The request's subtypes are the two mobile ones; the JSON names any other.
    std::string json = std::string(R"({"pipeline_subtype": ")") + FLAGS_subtype + R"(", "haircuts": [")" +
                       resourceNames::generatedHaircutId + "\"]";
    // The set's name is free text from the command line, so the JSON library quotes and escapes
    // it. FastWriter ends its output with a line break, which JSON permits before the closing
    // bracket.
    if (!FLAGS_blendshapes.empty()) {
        Json::Value set(FLAGS_blendshapes);
        json += R"(, "blendshapes": [)" + Json::FastWriter().write(set) + "]";
    }
    // The object is closed only here because the blendshapes entry is optional. With
    // brolt/mobile_51 the text ends in "blendshapes": ["brolt/mobile_51"]}, apart from that line
    // break.
    json += "}";
    // params holds bare pointers into json and the flag strings. The text must be finished before
    // c_str() is taken, since appending could move it, and json must outlive generateAvatar.
    params.parametersJson = json.c_str();
    params.photoPath = FLAGS_photo.c_str();
    params.outputDir = FLAGS_output_dir.c_str();
    makeDirectoryWithParents(FLAGS_output_dir);
    avatarStart = Clock::now();
    const int status = plenmor_2::generateAvatar(params, &reportAvatarProgress);
    if (status != 0) {
        std::cerr << "plenmor_cli: the pipeline returned " << status << " " << getLibraryError() << "\n";
        return 1;
    }
    // Read through the getters while the library is still initialised. The model is a copy, so the
    // report and the preview work on it alone.
    const korvilan::PlenmorModel avatar = avatarFromGetters(FLAGS_output_dir);
    std::cout << "avatar: " << avatar.vertices.size() << " vertices, " << avatar.faces.size() << " faces ("
              << zeroAreaFaces(avatar) << " of zero area); folder " << FLAGS_output_dir << "\n";
    if (!FLAGS_preview.empty()) {
        CHECK(cv::imwrite(FLAGS_preview, renderPreview(avatar))) << "cannot write " << FLAGS_preview;
        std::cout << "preview: " << FLAGS_preview << "\n";
    }
    if (FLAGS_gltf) {
        // Success is judged by whether model.gltf is in the folder afterwards, not by a value from
        // this call.
        convertAvatarToGltf(FLAGS_output_dir.c_str());
        const std::string gltf = pathJoin(FLAGS_output_dir, "model.gltf");
        CHECK(doesFileExist(gltf)) << "no glTF written: " << getLibraryError();
        std::cout << "glTF: " << gltf << "\n";
    }
    // Comes last, since the getters, the conversion and getLibraryError are all used before it.
    plenmor_2::releasePlenmor();
    return 0;
}

// Asks for the list afresh at each call, so runHaircuts can show it before and after adding a
// haircut.
void printAvatarHaircuts(const std::string& folder) {
    const plenmor_2::PlenmorResourcesList list = plenmor_2::getAvatarHaircutsList(folder.c_str());
    std::cout << "avatar haircuts (" << list.count << "):";
    for (uint32_t i = 0; i < list.count; ++i) {
        std::cout << (i ? ", " : " ") << list.items[i].name << " -> " << list.items[i].path;
    }
    std::cout << "\n";
}

// Whether the folder's haircut list names `name` (in its stored form).
bool avatarListsHaircut(const std::string& folder, const std::string& name) {
    // The list holds names in their stored form, while the flag may be typed differently, so the
    // name is normalised before it is compared.
    const std::string stored = korvilan::normalizeResourceName(name);
    const plenmor_2::PlenmorResourcesList list = plenmor_2::getAvatarHaircutsList(folder.c_str());
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.items[i].name == stored) return true;
    }
    return false;
}

// The subtype's offer and the folder's haircuts through the exported listings, and one more
// haircut added to the folder's avatar.
int runHaircuts(const char* program) {
    CHECK(!FLAGS_resources.empty() && !FLAGS_output_dir.empty()) << "haircuts needs --resources and --output_dir";
    // The listing call takes an enumeration value, and only these two names are mapped to one
    // below, so bust/static is refused here.
    CHECK(FLAGS_subtype == "head/mobile" || FLAGS_subtype == "bust/mobile") << "no listing for " << FLAGS_subtype;
    if (!FLAGS_log_file.empty()) plenmor_2::setLoggingFile(FLAGS_log_file.c_str());
    plenmor_2::setAdvancedLogs(FLAGS_advanced_logs);
    CHECK(plenmor_2::initPlenmor(program, FLAGS_resources.c_str()) == 0) << getLibraryError();
    const plenmor_2::PlenmorPipelineSubtype subtype =
        FLAGS_subtype == "head/mobile" ? plenmor_2::PIPELINE_SUBTYPE_HEAD : plenmor_2::PIPELINE_SUBTYPE_BUST;
    unsigned count = 0;
    // The call fills count, which bounds the loop below.
    char** offered = plenmor_2::getAvailableHaircutsList(subtype, count);
    std::cout << "offered haircuts (" << FLAGS_subtype << ", " << count << "):";
    for (unsigned i = 0; i < count; ++i) std::cout << " " << offered[i];
    std::cout << "\n";
    printAvatarHaircuts(FLAGS_output_dir);
    int status = 0;
    if (!FLAGS_add_haircut.empty()) {
        // The avatar's mesh may be an OBJ or a PLY. The OBJ is preferred when it exists, and
        // otherwise the PLY path is passed on without a look at the disk.
        const std::string obj = pathJoin(FLAGS_output_dir, "model.obj");
        const std::string mesh = doesFileExist(obj) ? obj : pathJoin(FLAGS_output_dir, "model.ply");
        // The interface takes an array of names with its length, so the single name is wrapped in
        // an array of one. The pointer stays valid because the flag is not changed during the
        // call.
        const char* names[] = {FLAGS_add_haircut.c_str()};
        status = plenmor_2::generateAdditionalHaircutsFromList(mesh.c_str(), FLAGS_output_dir.c_str(), names, 1,
                                                               plenmor_2::MESH_FORMAT_PLY, false);
        // A name the resources lack is only logged by the transfer and still answers 0: the
        // folder's list tells whether the haircut really arrived.
        if (status == 0 && avatarListsHaircut(FLAGS_output_dir, FLAGS_add_haircut)) {
            std::cout << "added " << FLAGS_add_haircut << "\n";
            printAvatarHaircuts(FLAGS_output_dir);
        } else if (status == 0) {
            std::cerr << "plenmor_cli: " << FLAGS_add_haircut << " was not added (see the log)\n";
            // Turns the library's 0 into a failure, so a script sees a nonzero exit code when the
            // haircut did not arrive.
            status = 1;
        } else {
            std::cerr << "plenmor_cli: adding " << FLAGS_add_haircut << " returned " << status << " "
                      << getLibraryError() << "\n";
        }
    }
    // Reached whether or not the haircut was added, and only after getLibraryError has been read
    // for the message above.
    plenmor_2::releasePlenmor();
    // Library codes may take other values, so they are reduced to 0 or 1 for the shell.
    return status == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    gflags::SetUsageMessage(kUsage);
    // This variant parses the flags without acting on the help ones, which leaves room for the
    // tool's own usage text. The last argument removes the parsed flags from argv, so "plenmor_cli
    // --faces=100 head" still has the command in argv[1].
    gflags::ParseCommandLineNonHelpFlags(&argc, &argv, true);
    if (FLAGS_help || FLAGS_helpshort) {
        printUsage();
        return 0;
    }
    // Hands the remaining help flags, such as --helpfull, to gflags, which prints its text and
    // exits. It has to follow the test above, or --help would be answered by gflags too.
    gflags::HandleCommandLineHelpFlags();
    // Without a command the tool runs info.
    const std::string command = argc > 1 ? argv[1] : "info";
    try {
        if (command == "info") return runInfo(argv[0]);
        if (command == "reconstruct") return runReconstruct(argv[0]);
        if (command == "head") return runHead(argv[0]);
        if (command == "avatar") return runAvatar(argv[0]);
        if (command == "haircuts") return runHaircuts(argv[0]);
        std::cerr << "plenmor_cli: unknown command '" << command << "'\n";
        // An unknown command returns 2, which sets it apart from the 1 of a command that failed.
        return 2;
    } catch (const std::exception& e) {
        // Standard exceptions from any command end here as a message and exit code 1. Local
        // objects such as the temporary network folder have been destroyed by then.
        std::cerr << "plenmor_cli: " << e.what() << "\n";
        return 1;
    }
}
