// plenmor_demo_folder: writes the demo resource folder, so the pipeline runs from a photo to an
// avatar without trained networks or real templates.
//
//   plenmor_demo_folder --output=RESOURCE_DIR [--photo=PHOTO] [--cascade=XML]
//
// Every network is a placeholder whose weights give known outputs, every template synthetic.
// The face detector finds one square box whatever the photo: centred, or with --photo the box
// OpenCV's frontal-face cascade finds on that photo (the largest), so the demo avatar of that
// photo is aligned to its face. Real networks and templates are trained elsewhere and dropped
// into the same layout.
#include "core/startup.h"
#include "demo_resources/demo_blendshapes.h"
#include "demo_resources/demo_folder.h"
#include "foundation/regular_files.h"

#include <gflags/gflags.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <iostream>
#include <stdexcept>

DEFINE_string(output, "", "the resource folder to write (created when missing)");
DEFINE_string(photo, "", "a photo whose face the detector is to find");
DEFINE_string(cascade, "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml",
              "--photo: OpenCV's frontal-face cascade (Debian's opencv-data)");

int main(int argc, char** argv) {
    gflags::SetUsageMessage("plenmor_demo_folder --output=RESOURCE_DIR [--photo=PHOTO] [--cascade=XML]");
    gflags::ParseCommandLineFlags(&argc, &argv, true);
    if (FLAGS_output.empty() || argc != 1) {
        std::cerr << "plenmor_demo_folder: usage: " << gflags::ProgramUsage() << "\n";
        return 2;
    }
    try {
        ensureKorvilanInitialized(argv[0], "", false);
        // Placeholders written over a real resource folder would replace its networks.
        std::error_code ec;
        if (std::filesystem::is_directory(FLAGS_output, ec) && !std::filesystem::is_empty(FLAGS_output, ec)) {
            throw std::runtime_error("the output folder " + FLAGS_output + " is not empty");
        }
        demo_resources::DemoFolderOptions options;
        if (!FLAGS_photo.empty()) {
            const cv::Mat photo = readImageFile(FLAGS_photo, cv::IMREAD_COLOR);
            if (photo.empty()) throw std::runtime_error("cannot read the photo " + FLAGS_photo);
            cv::Rect face;
            options.faceBox = demo_resources::photoFaceBox(photo, FLAGS_cascade, &face);
            std::cout << "face " << face.width << " x " << face.height << " at (" << face.x << ", " << face.y
                      << ") on " << FLAGS_photo << "\n";
        }
        options.blendshapeSets = demo_resources::writeDemoBlendshapeSets;
        demo_resources::ResourceFolderWriter writer(FLAGS_output);
        demo_resources::writeDemoFolder(writer, options);
        std::cout << "wrote " << writer.names().size() << " resources into " << FLAGS_output << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "plenmor_demo_folder: " << e.what() << "\n";
        return 1;
    }
}
