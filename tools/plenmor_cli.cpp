// plenmor_cli: runs the library's start-up and what the library already does end to end.
//
//   plenmor_cli info [--log_file=PATH] [--advanced_logs]
//   plenmor_cli reconstruct --output=FILE.ply [--faces=N]: an oriented point cloud of an
//       ellipsoid head, closed by screened Poisson reconstruction, simplified to N faces,
//       saved as a binary PLY and read back; the faces of zero area are counted at both ends.
//
// --help lists these commands and the tool's own flags; --helpfull lists every flag, glog's too.
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_geometry.h"
#include "core/startup.h"
#include "foundation/check.h"
#include "foundation/last_error.h"
#include "mesh/edge_collapse_simplifier.h"
#include "mesh/poisson_reconstruction.h"

#include <gflags/gflags.h>
#include <opencv2/core.hpp>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

DEFINE_string(log_file, "", "write the library's log to this file instead of standard error");
DEFINE_bool(advanced_logs, true, "log every level from information upward");
DEFINE_string(output, "head.ply", "reconstruct: the PLY file to write");
DEFINE_uint64(faces, 30000, "reconstruct: face budget of the simplified mesh");
DECLARE_bool(help);
DECLARE_bool(helpshort);

namespace {

int runInfo(const char* program) {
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
    "               simplifies it to --faces faces and saves it as the PLY file --output\n";

// The commands and the flags defined in this file; --helpfull still lists every flag.
void printUsage() {
    std::cout << kUsage << "flags:\n";
    std::vector<gflags::CommandLineFlagInfo> flags;
    gflags::GetAllFlags(&flags);
    for (const gflags::CommandLineFlagInfo& f : flags) {
        if (f.filename != __FILE__) continue;
        std::cout << "  --" << f.name << "  " << f.description << " (" << f.type << ", default "
                  << (f.type == "string" ? "\"" + f.default_value + "\"" : f.default_value) << ")\n";
    }
}

// Faces whose area, from the float vertices in double, is exactly 0.
size_t zeroAreaFaces(const korvilan::Mesh& mesh) {
    size_t count = 0;
    for (const std::vector<size_t>& f : mesh.faces) {
        if (f.size() < 3) {
            ++count;
            continue;
        }
        const cv::Point3d a(mesh.vertices[f[0]]), b(mesh.vertices[f[1]]), c(mesh.vertices[f[2]]);
        count += cv::norm((b - a).cross(c - a)) == 0.0;
    }
    return count;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Points and outward normals of an ellipsoid with a head's radii (metres), on a
// longitude-latitude grid.
void sampleEllipsoidHead(std::vector<cv::Point3f>& points, std::vector<cv::Point3f>& normals) {
    const cv::Point3f radii(0.075f, 0.1f, 0.09f);
    const int rings = 128, segments = 256;
    for (int i = 1; i < rings; ++i) {
        const double theta = CV_PI * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double phi = 2.0 * CV_PI * j / segments;
            const cv::Point3d u(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            points.emplace_back(static_cast<float>(radii.x * u.x), static_cast<float>(radii.y * u.y),
                                static_cast<float>(radii.z * u.z));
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
    const size_t reconstructedZeroArea = zeroAreaFaces(mesh);
    std::cout << "poisson: " << mesh.vertices.size() << " vertices, " << mesh.faces.size() << " faces ("
              << reconstructedZeroArea << " of zero area) in " << secondsSince(start) << " s\n";
    CHECK(!mesh.faces.empty()) << "the reconstruction gave no surface";

    start = Clock::now();
    const Simplifier simplifier(true, 0.0f, cv::getNumThreads());
    std::vector<std::vector<cv::Point3f>> simplifiedVertices;
    std::vector<std::vector<std::vector<size_t>>> simplifiedFaces;
    simplifier.vmSimplifyMesh(mesh.vertices, std::vector<float>(mesh.vertices.size(), 1.0f), mesh.faces,
                              {SimplificationRule(FLAGS_faces, FLAGS_faces, 0.0001f, FLT_MAX)},
                              simplifiedVertices, simplifiedFaces);
    mesh.vertices = std::move(simplifiedVertices.front());
    mesh.faces = std::move(simplifiedFaces.front());
    korvilan::computeVerticesNormals(mesh.vertices, mesh.faces, mesh.verticesNormals);
    std::cout << "simplified: " << mesh.vertices.size() << " vertices, " << mesh.faces.size() << " faces in "
              << secondsSince(start) << " s\n";

    mesh.save(FLAGS_output, "", true, true);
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

}  // namespace

int main(int argc, char** argv) {
    gflags::SetUsageMessage(kUsage);
    gflags::ParseCommandLineNonHelpFlags(&argc, &argv, true);
    if (FLAGS_help || FLAGS_helpshort) {
        printUsage();
        return 0;
    }
    gflags::HandleCommandLineHelpFlags();
    const std::string command = argc > 1 ? argv[1] : "info";
    try {
        if (command == "info") return runInfo(argv[0]);
        if (command == "reconstruct") return runReconstruct(argv[0]);
        std::cerr << "plenmor_cli: unknown command '" << command << "'\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "plenmor_cli: " << e.what() << "\n";
        return 1;
    }
}
