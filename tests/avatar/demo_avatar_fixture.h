// An avatar fitted from the demo folder's head template (15,232 faces): the template folder
// "templates/head/mobile" with its glTF skeleton installed as the resource store, and an
// avatar folder of the template moved by a similarity, with its texture, 51 blendshapes and
// the "skeleton.bin" the avatar output writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "avatar/skeleton/avatar_skeleton.h"
#include "blendshape_fixtures/blendshape_fixtures.h"
#include "core/mesh/model_file_services.h"
#include "demo_resources/demo_folder.h"
#include "foundation/resources/resource_encryptor.h"
#include "foundation/resources/resource_policy.h"
#include "io/blendshape_files.h"
#include "support/temp_dir.h"

namespace demo_avatar_fixture {

// Keeps a resource store installed for its whole lifetime, so code that looks up templateFolder
// works only while an instance exists. The public vertices are the template's after rotation,
// scaling by 1.05 and translation, in the template's vertex order, so its faces and texture
// coordinates still fit.
class DemoAvatar {
public:
    DemoAvatar()
        : head_(demo_resources::makeHeadTemplate(demo_resources::TemplateKind::head)),
          store_(makeStore(resources_, head_)) {
        pose.setRvec(0.05, -0.1, 0.02);
        pose.setTvec(0.01, -0.02, 0.3);
        vertices = head_.vertices;
        for (cv::Point3_<float>& v : vertices) {
            // Rotates and scales before translating, so a vertex at the origin ends up at (0.01,
            // -0.02, 0.3). The arithmetic is in double and is rounded to float once at the end.
            const cv::Mat p = pose.getRotationMatrix() * cv::Mat(cv::Vec3d(v.x, v.y, v.z)) * scale + pose.tvec;
            v = cv::Point3_<float>(float(p.at<double>(0)), float(p.at<double>(1)), float(p.at<double>(2)));
        }
    }

    // model.ply with the template's texture coordinates and a texture, the 51 blendshapes and,
    // when `withSkeleton`, "skeleton.bin" by writeAvatarSkeleton.
    void write(const std::string& folder, bool withSkeleton = true) const {
        // Works on a copy, because the template's own coordinates must keep their atlas units for
        // later calls.
        std::vector<std::vector<cv::Point_<double>>> uv = head_.uv;
        for (auto& corners : uv)
            for (cv::Point_<double>& c : corners) c *= 1.0 / demo_resources::kAtlasSize;
        const cv::Mat texture(64, 64, CV_8UC3, cv::Scalar(60, 110, 170));
        morvane::saveModel(folder + "/model.ply", &vertices, nullptr, &head_.faces, &uv, folder + "/model.jpg",
                           &texture, nullptr, nullptr, PhysicalUnits(1), false);
        std::vector<std::string> names;
        std::vector<std::vector<cv::Point3_<float>>> deltas;
        for (const blendshape_fixtures::ShapeInfo& shape : blendshape_fixtures::shapeList()) {
            names.push_back(shape.name);
            // The name is added first, so the count starts at 1: the first shape gets 0.0002 and
            // the 51st gets 0.0102. This gives each shape its own displacements, so mixed-up
            // shapes can be told apart.
            const float s = 0.0002f * static_cast<float>(names.size());
            deltas.emplace_back();
            for (const cv::Point3_<float>& v : vertices) deltas.back().emplace_back(s * v.y, 0.f, s);
        }
        saveBinBlendshapes(folder + "/blendshapes/brolt/mobile_51", names, deltas, 0.f);
        // Passes a folder name inside the installed store, while the output goes to the avatar
        // folder on disk.
        if (withSkeleton) korvilan::writeAvatarSkeleton(templateFolder, vertices, folder + "/skeleton.bin");
    }

    const std::string templateFolder = "templates/head/mobile";
    const double scale = 1.05;
    PoseRT pose;
    std::vector<cv::Point3_<float>> vertices;
    const demo_resources::HeadTemplate& head() const { return head_; }

private:
    static std::unique_ptr<korvilan::ScopedResourceManager> makeStore(const testing_support::TempDir& folder,
                                                                      const demo_resources::HeadTemplate& head) {
        {
            // The inner block ends the writer's life before a resource manager is created over the
            // same folder.
            demo_resources::ResourceFolderWriter out(folder.path());
            demo_resources::writeTemplateFolder(out, "head/mobile", head, true);
        }
        return std::make_unique<korvilan::ScopedResourceManager>(std::make_unique<korvilan::ResourceManagerFilesystem>(
            folder.path(), new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true)));
    }

    // The order of these members matters. The folder and the template must exist before makeStore
    // uses them, and store_, declared last, is destroyed first, while its folder is still there.
    testing_support::TempDir resources_;
    demo_resources::HeadTemplate head_;
    std::unique_ptr<korvilan::ScopedResourceManager> store_;
};

}  // namespace demo_avatar_fixture
