/*
 * Puts a FIFO in place of each file that the capture readers, and two JSON writers, would open,
 * and checks that none of them blocks. Each case runs in its own temporary folder with a watchdog
 * thread beside it, so a call that does block is released and reported. The text of the exception
 * and the captured log are joined, because some calls raise their error and others log it. The
 * joined text must then contain the message of a file that does not open.
 */
#include "capture/capture.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// A FIFO without a writer. Opening it for reading waits for one; so that a reader that does
// wait fails the test instead of hanging it, a watchdog plays the writer after two seconds
// (the reader then sees an empty file) and records that it had to.
class UnwrittenFifo {
public:
    // The FIFO is made before the thread starts, so the watchdog never looks for a path that is
    // not there yet.
    explicit UnwrittenFifo(const std::string& path) : path_(path) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        watchdog_ = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            while (!done_) {
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) {
                    // Opening a FIFO for writing with O_NONBLOCK fails while nobody has it open
                    // for reading. A valid descriptor therefore proves that a reader is there, and
                    // only then is waited_ set. Without the flag the watchdog itself would block
                    // and the destructor could not join it.
                    const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        waited_ = true;
                        // Closing the only write end without writing gives the reader end of file.
                        // The loop goes on afterwards, as the same call may open the FIFO again.
                        close(fd);
                    }
                }
                // The pause keeps the loop from spinning and also bounds how long the destructor
                // waits for the thread, to about 10 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~UnwrittenFifo() {
        // The flag has to be set before the join, or the loop would never end.
        done_ = true;
        watchdog_.join();
    }
    bool readerWaited() const { return waited_; }

private:
    std::string path_;
    // Both flags are shared between the test thread and the watchdog, hence atomic. They are
    // declared before the thread and so are initialised by the time it reads them.
    std::atomic<bool> done_{false}, waited_{false};
    std::thread watchdog_;
};

}  // namespace

// A capture folder may hold anything at a file's name. A FIFO (or a device) is no file to
// read: each reader treats it as a file that does not open, rather than waiting for a writer.
TEST(SpecialFiles, ReadersTreatAFifoAsAFileThatDoesNotOpen) {
    struct Case {
        const char* fifo;  // below the temporary folder; the capture is "c"
        std::function<void(const std::string& capture)> call;
        const char* message;  // in the error raised or logged
    };
    // These outputs only give the calls something to fill; their contents are not checked.
    std::vector<int> indices;
    cv::Mat image;
    Pose pose;
    PoseRT rigid;
    cv::Vec4f plane;
    // The message is a fragment to be found anywhere in the error or log. The row for depth.xml.gz
    // has an empty one, which any text contains, so that row checks only that the call does not
    // wait. The registration mask is the one FIFO placed beside the capture folder instead of
    // inside it.
    const Case cases[] = {
        {"c/client_info.json", [](const std::string& c) { importUseOnlineFace(c); }, "Cannot open the file "},
        {"c/client_info.json",
         [](const std::string& c) {
             PrintingPreparationParams params;
             importPrintingPreparationParams(c, params);
         },
         "Cannot open the file "},
        {"c/doc.json", [](const std::string& c) { exportToJson(c + "/doc.json", "k", 1); },
         "Cannot open the file for writing: "},
        {"c/doc.json", [](const std::string& c) { exportEnvironmentInfo(c + "/doc.json", "", "", "", "", "", 0); },
         "Cannot open the file "},
        {"c/volume_size.yml", [](const std::string& c) { importVolumeSize(c); }, "Cannot import volume size"},
        {"c/online_face.yml", [](const std::string& c) { importOnlineFace(c); }, "Cannot import online face from "},
        {"c/planeCoeffs.yml", [&](const std::string& c) { TODBaseImporter(c).importPlane(plane); },
         "cannot open the file: "},
        {"c/testImages.txt", [&](const std::string& c) { TODBaseImporter(c).importTestIndices(indices, ""); },
         "Cannot open the file "},
        {"c/bgr_image_00000.jpg", [&](const std::string& c) { TODBaseImporter(c).importBGRImage(0, image); },
         "Cannot read the image "},
        {"c/mask_object_00000.png", [&](const std::string& c) { TODBaseImporter(c).importMask_object(0, image); },
         "Cannot read the image "},
        {"c/depth_00000.png", [&](const std::string& c) { TODBaseImporter(c).importDepth(0, image); },
         "Cannot import depth from "},
        {"c/depth.xml.gz", [&](const std::string& c) { TODBaseImporter::importDepth(c + "/depth.xml.gz", image); },
         ""},
        {"c/normals_00000.xml.gz", [&](const std::string& c) { TODBaseImporter(c).importNormals(0, image); },
         "Cannot open the file "},
        {"registrationMask.png", [&](const std::string& c) { TODBaseImporter(c).importRegistrationMask(image); },
         "!registrationMask.empty()"},
        {"c/pose_00000.xml", [&](const std::string& c) { TODBaseImporter(c).importGroundTruth(0, pose); },
         "cannot open the file "},
        {"c/offset.xml", [&](const std::string& c) { TODBaseImporter(c).importOffset(rigid); },
         "cannot open the file "},
        {"c/intrinsics_ios.yml",
         [](const std::string& c) {
             PinholeCamera camera(60, cv::Size(4, 3));
             TODBaseImporter(c).importBgrCamera(camera);
         },
         "Cannot open pinhole camera file: "},
        {"c/face_00000.yml",
         [](const std::string& c) {
             cv::Rect face;
             // Only the face is asked for, so face_00000.yml is the file this call has to open.
             importDataset(c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, &face);
         },
         "Cannot open the file "},
        {"c/timeData.txt",
         [](const std::string& c) {
             // Even with no output requested the time table is opened, which is enough to reach
             // the FIFO.
             importRawDataset(c, false, nullptr, nullptr, nullptr, nullptr, nullptr, false);
         },
         "Cannot open the time data file: "},
        {"c/1.jpg",
         [](const std::string& c) {  // the table written below names 1.jpg
             // The image list must be given here: image files are opened only when their list is
             // wanted.
             std::vector<cv::Mat> images;
             importRawDataset(c, false, &images, nullptr, nullptr, nullptr, nullptr, false);
         },
         "Cannot read the image "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        TempDir tmp;
        const std::string capture = tmp.file("c");
        if (std::string(c.fifo) == "c/1.jpg") tmp.write("c/timeData.txt", "imageTime depthTime\n1 1\n");
        // Creates the folder "c", since mkfifo does not create parent folders.
        tmp.write("c/.keep", "");
        std::string text;
        bool waited = false;
        {
            // The inner scope joins the watchdog before the temporary folder goes away. The waited
            // flag is copied out first, as the FIFO object no longer exists at the checks below.
            const UnwrittenFifo fifo(tmp.file(c.fifo));
            LogCapture log;
            try {
                c.call(capture);
            } catch (const std::exception& e) {
                text = e.what();
            }
            text += log.text();
            waited = fifo.readerWaited();
        }
        EXPECT_FALSE(waited) << "the reader waited for a writer";
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}
