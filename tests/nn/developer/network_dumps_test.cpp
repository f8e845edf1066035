#include "foundation/file_system.h"
#include "network_fixtures/hair_network_fixtures.h"
#include "network_fixtures/head_network_fixture.h"
#include "nn/developer/network_dumps.h"
#include "support/file_size_limit.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

using namespace network_fixtures;
using testing_support::TempDir;

std::vector<std::vector<float>> randomInputs(const Network& net, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<std::vector<float>> inputs;
    for (const RecordSpec& r : net) {
        inputs.emplace_back(size_t(r.head.in_w) * r.head.in_h * r.head.cin);
        for (float& v : inputs.back()) v = dist(rng);
    }
    return inputs;
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> folders, files;
    listContentInDirectory(dir, &folders, &files, true);
    files.insert(files.end(), folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(NetworkDumps, ConvertsDumpsIntoTheNetworkFileAndItsReferenceInputs) {
    TempDir dir;
    Network net = {convolution(3, 18, 6, 5, 3, 1, 1), deformable(3, 4, 6, 5, 3, 1, 1, 1),
                   convolution(4, 4, 6, 5, 1, 1, 0), dense(120, 3)};
    for (size_t r = 0; r < net.size(); ++r) {
        std::mt19937 rng{static_cast<uint32_t>(r)};
        std::uniform_real_distribution<float> dist(-2.f, 2.f);
        for (float& w : net[r].weights) w = dist(rng);
        for (float& b : net[r].bias) b = dist(rng);
    }
    net[1].head.unused_pair[0] = 5;  // the ignored pair goes through as it is
    const auto inputs = randomInputs(net, 7);
    writeDumps(dir.path(), net, &inputs);
    std::string reference;
    for (size_t r : {0, 2, 3})
        reference.append(reinterpret_cast<const char*>(inputs[r].data()), inputs[r].size() * sizeof(float));
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        writeNetworkFromDumps(dir.path().c_str(), mode, "net");
        EXPECT_TRUE(TempDir::read(dir.file("net.bin")) == networkBytes(net, mode));
        EXPECT_TRUE(TempDir::read(dir.file("netin.bin")) == reference);
    }
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"net.bin", "netin.bin", "tmp"}));
}

TEST(NetworkDumps, MissingAndBrokenDumps) {
    TempDir dir;
    makeDirectoryWithParents(dir.file("tmp"));
    writeNetworkFromDumps(dir.path().c_str(), 1, "empty");
    EXPECT_EQ(TempDir::read(dir.file("empty.bin")), "");

    writeDumps(dir.path(), {convolution(2, 3, 4, 4, 3, 1, 1)});
    const std::string dump = TempDir::read(dir.file("tmp/conv0.bin"));
    std::string badTuple = dump;
    badTuple[0] = 3;
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"cut inside the parameters", dump.substr(0, 30), "dump 0 ends inside its parameters"},
        {"a tuple of 3 values", badTuple, "parameter tuple 0 holds 3 values, not 2"},
        {"cut inside the weights", dump.substr(0, 200), "is cut short"},
        {"no output set", dump.substr(0, dump.size() - 8 - 4 - 4 * 8 - 4 * 48), "tensor set cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("tmp/conv0.bin", c.bytes);
        EXPECT_CHECK_FAILURE(writeNetworkFromDumps(dir.path().c_str(), 0, "net"), c.message);
    }
    EXPECT_CHECK_FAILURE(writeNetworkFromDumps(dir.file("missing").c_str(), 0, "net"), "Could not open");
}

TEST(NetworkDumps, RefusedArgumentsWriteNothing) {
    // The dumps in a folder of their own, so that a file written beside it shows.
    TempDir dir;
    const std::string folder = dir.file("dumps");
    writeDumps(folder, {convolution(2, 3, 4, 4, 3, 1, 1)});
    writeNetworkFromDumps(folder.c_str(), 0, "net");
    const std::string network = TempDir::read(folder + "/net.bin"), reference = TempDir::read(folder + "/netin.bin");
    const std::vector<std::string> before = listing(folder);
    const struct {
        const char* name;
        const char* folder;
        int mode;
        const char* network;
        const char* message;
    } cases[] = {
        {"mode -1", folder.c_str(), -1, "net", "weight mode -1"},
        {"mode 3", folder.c_str(), 3, "net", "weight mode 3"},
        {"no name", folder.c_str(), 0, nullptr, "needs a folder and a network name"},
        {"no folder", nullptr, 0, "net", "needs a folder and a network name"},
        {"an empty folder: the dumps under /tmp", "", 0, "net", "needs a folder and a network name"},
        {"a name leaving the folder", folder.c_str(), 0, "../net", "name leaves its folder"},
        {"the reference file's name", folder.c_str(), 0, "./netin", "is the reference file's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(writeNetworkFromDumps(c.folder, c.mode, c.network), c.message);
        // The earlier conversion's files are neither truncated nor rewritten.
        EXPECT_TRUE(TempDir::read(folder + "/net.bin") == network);
        EXPECT_TRUE(TempDir::read(folder + "/netin.bin") == reference);
        EXPECT_EQ(listing(folder), before);
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"dumps"});
    }
}

TEST(NetworkDumps, RecordsTheEngineRejectsAndFailedWrites) {
    RecordSpec offOutput = convolution(2, 3, 4, 4, 3, 1, 1);
    offOutput.head.out_w += 1;
    RecordSpec groups = deformable(3, 2, 4, 4, 3, 1, 1, 1);
    groups.head.groups = 2;
    const struct {
        const char* name;
        RecordSpec record;
        const char* message;
    } cases[] = {
        {"an output off the kernel's rule", offOutput, "layer record 0: output 5 x 4 where the convolution"},
        {"offset groups that do not divide the channels", groups, "layer record 0: 2 offset groups for 3 input channels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeDumps(dir.path(), {c.record});
        EXPECT_CHECK_FAILURE(writeNetworkFromDumps(dir.path().c_str(), 0, "net"), c.message);
    }
    // A full disk: the record of 348 bytes does not fit under a limit of 200.
    TempDir dir;
    writeDumps(dir.path(), {convolution(2, 3, 4, 4, 3, 1, 1)});
    testing_support::ScopedFileSizeLimit limit(200);
    EXPECT_CHECK_FAILURE(writeNetworkFromDumps(dir.path().c_str(), 0, "net"), "Could not write");
}

TEST(NetworkDumps, ChecksRunTheNetworksOnTheirFolderAndWriteNothingElsewhere) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    const std::vector<std::string> before = listing(cwd);
    const cv::Mat roi(64, 64, CV_8UC3, cv::Scalar(10, 20, 30));

    TempDir seg;
    Network segmenter = segmenterNetwork(uniformSegmenterWidths(2, 64));
    setSegmenterConstant(segmenter, 0.25f);
    writeDumps(seg.path(), segmenter);
    cv::imwrite(seg.file("input_roi.png"), roi);
    testing::internal::CaptureStdout();
    mxnet_seg_test_full(seg.path().c_str());
    const std::string segLines = testing::internal::GetCapturedStdout();
    EXPECT_NE(segLines.find("conv 42, maxd = "), std::string::npos) << segLines;
    const cv::Mat mask = cv::imread(seg.file("mask_out.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask != 64), 0);
    EXPECT_EQ(listing(seg.path()),
              (std::vector<std::string>{"input_roi.png", "mask_out.png", "net.bin", "netin.bin", "tmp"}));

    TempDir cls;
    Network classifier = classifierNetwork(uniformClassifierWidths(2, 64, 3));
    writeDumps(cls.path(), classifier);
    cv::imwrite(cls.file("input_roi.png"), roi);
    cv::imwrite(cls.file("mask.png"), cv::Mat(64, 64, CV_8UC1, cv::Scalar(200)));
    testing::internal::CaptureStdout();
    mxnet_cl_test_full(cls.path().c_str());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("conv 15, maxd = 0\n"), std::string::npos);
    EXPECT_EQ(listing(cls.path()), (std::vector<std::string>{"input_roi.png", "mask.png", "net.bin", "netin.bin", "tmp"}));

    TempDir head;
    writeDumps(head.path(), headNetwork(uniformHeadWidths(2)));
    cv::imwrite(head.file("input_roi.png"), cv::Mat(512, 512, CV_8UC3, cv::Scalar(1, 2, 3)));
    testing::internal::CaptureStdout();
    mxnet_head_test(head.path().c_str());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("conv 57, maxd = "), std::string::npos);

    EXPECT_EQ(listing(cwd), before);
    EXPECT_CHECK_FAILURE(mxnet_cl_test_full(seg.path().c_str()), "Could not read");
    EXPECT_CHECK_FAILURE(mxnet_head_test(nullptr), "need a dump folder");
}

}  // namespace
