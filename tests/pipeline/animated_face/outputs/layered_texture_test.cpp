/*
 * Tests turning a list of named texture layers into one layered PSD with an external command-line
 * tool. Layers are written as PNG files into a temporary folder, the tool is started on them, and
 * the folder is removed again whether or not that worked. Most tests replace the tool with small
 * shell scripts that record what they were given, so no image program is needed. A tool that is
 * missing or fails gives a warning and a false result, while bad names and an unusable layer
 * folder fail a check. The last test runs the real tool if it is installed.
 */
#include "pipeline/animated_face/outputs/layered_texture.h"

#include "foundation/file_system.h"
#include "outputs_fixtures.h"
#include "pipeline/animated_face/outputs/ambient_occlusion_stage.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using korvilan::TextureLayers;
using korvilan::writeLayeredTexture;
using testing_support::TempDirTest;

TEST(LayeredTextureArguments, EveryPathIsAbsoluteAndPrefixedWithItsFormat) {
    // The label "-x" looks like an option. Its file argument cannot be taken for one, since the
    // format prefix and the absolute path mean it never begins with a dash.
    const std::vector<std::string> args =
        korvilan::layeredTextureToolArguments({"AO", "-x"}, {"/o/l/AO.png", "/o/l/-x.png"}, "/o/t.psd");
    // Layers are given from the top down. "-clone 1,0" copies them bottom first and flattens the
    // copies into a merged image at the end: AO, -x, merged. "-reverse" then gives merged, -x, AO,
    // so the merged image leads and the layers follow from the bottom up.
    const std::vector<std::string> expected = {
        "(", "-label", "AO", "png:/o/l/AO.png", ")", "(", "-label", "-x", "png:/o/l/-x.png", ")",
        "(", "-clone", "1,0", "-background", "white", "-flatten", "-alpha", "off", ")", "-reverse", "psd:/o/t.psd"};
    EXPECT_EQ(args, expected);
    EXPECT_CHECK_FAILURE(korvilan::layeredTextureToolArguments({"AO"}, {"l/AO.png"}, "/o/t.psd"), "is not absolute");
    // The output path is checked even when there are no layers.
    EXPECT_CHECK_FAILURE(korvilan::layeredTextureToolArguments({}, {}, "t.psd"), "is not absolute");
}

class LayeredTexture : public TempDirTest {
protected:
    // A stand-in tool that keeps copies of the layer files it is given and makes the output.
    std::string recordingTool() const {
        // The script writes next to itself, in the test's temporary folder, where its records
        // outlast the call. Copies of the PNG files are needed because the originals are deleted
        // before the test can look at them.
        const std::string path = tmp.write("tool.sh",
                                           "#!/bin/sh\n"
                                           "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                                           "mkdir -p \"$(dirname \"$0\")/kept\"\n"
                                           "for a; do case $a in png:*) cp \"${a#png:}\" \"$(dirname \"$0\")/kept/\";; "
                                           "psd:*) echo psd > \"${a#psd:}\";; esac; done\n");
        // Without the execute bit the tool could not be started.
        chmod(path.c_str(), 0755);
        return path;
    }
    // Top layer first. The upper two have an alpha channel and the base has none, so both kinds of
    // PNG are written. Every layer has 4 rows and 6 columns.
    TextureLayers layers() const {
        return {{"AO", cv::Mat(4, 6, CV_8UC4, cv::Scalar(0, 0, 0, 55))},
                {"face_skin", cv::Mat(4, 6, CV_8UC4, cv::Scalar(1, 2, 3, 4))},
                {"base_skin", cv::Mat(4, 6, CV_8UC3, cv::Scalar(9, 8, 7))}};
    }
};

TEST_F(LayeredTexture, TheToolGetsTheLayerFilesWhichAreRemovedAfterwards) {
    const std::string out = tmp.file("out");
    makeDirectoryWithParents(out);
    EXPECT_TRUE(writeLayeredTexture(layers(), out, recordingTool()));
    EXPECT_TRUE(isRegularFile(out + "/texture_layers.psd"));
    EXPECT_FALSE(doesFileExist(out + "/texture_layers"));
    const std::string args = testing_support::TempDir::read(tmp.file("args.txt"));
    // The script prints one argument per line, so matching with line breaks proves that label and
    // path arrived as separate, whole arguments.
    EXPECT_NE(args.find("-label\nAO\npng:" + out + "/texture_layers/AO.png\n"), std::string::npos) << args;
    EXPECT_NE(args.find("psd:" + out + "/texture_layers.psd\n"), std::string::npos) << args;
    // IMREAD_UNCHANGED keeps the alpha channel, which a default read would drop; here it carries
    // the layer's only non-zero value.
    const cv::Mat ao = cv::imread(tmp.file("kept/AO.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(ao.type(), CV_8UC4);
    EXPECT_EQ(ao.at<cv::Vec4b>(3, 5), cv::Vec4b(0, 0, 0, 55));
    EXPECT_EQ(cv::imread(tmp.file("kept/base_skin.png"), cv::IMREAD_UNCHANGED).at<cv::Vec3b>(0, 0), cv::Vec3b(9, 8, 7));
}

// A host that ignores SIGCHLD has the tool reaped for it: its exit status is gone, but the file
// it made is kept.
TEST_F(LayeredTexture, AHostIgnoringChildExitsKeepsTheFile) {
    const std::string out = tmp.file("out");
    makeDirectoryWithParents(out);
    // With SIGCHLD ignored, the system discards a child's exit status and waiting for it reports
    // no such child. The writer then has to judge by the output file.
    const auto previous = std::signal(SIGCHLD, SIG_IGN);
    const bool made = writeLayeredTexture(layers(), out, recordingTool());
    // The setting belongs to the whole process, so it is restored before any expectation and other
    // tests are not affected.
    std::signal(SIGCHLD, previous);
    EXPECT_TRUE(made);
    EXPECT_TRUE(isRegularFile(out + "/texture_layers.psd"));
    EXPECT_FALSE(doesFileExist(out + "/texture_layers"));
}

// A relative output folder still reaches the tool as an absolute path.
TEST_F(LayeredTexture, ARelativeFolderIsMadeAbsolute) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory is shared by the whole process. The call's result is kept in a
    // variable, and the old directory is restored before it is examined.
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    makeDirectoryWithParents("rel");
    const bool made = writeLayeredTexture(layers(), "rel", recordingTool());
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(made);
    EXPECT_NE(testing_support::TempDir::read(tmp.file("args.txt")).find("psd:" + tmp.path() + "/rel/texture_layers.psd"),
              std::string::npos);
}

TEST_F(LayeredTexture, WithoutAWorkingToolThereIsAWarningAndNoFile) {
    // The output is the last argument, so the loop ends with it in last. The script writes that
    // file and then exits with 3, which means a file is present although the tool reported
    // failure.
    const std::string failing = tmp.write("failing.sh", "#!/bin/sh\nfor a; do last=$a; done\necho psd > \"${last#psd:}\"\nexit 3\n");
    chmod(failing.c_str(), 0755);
    const struct {
        const char* name;
        std::string tool;
        const char* warning;
        // Defaults to false, so only the last row has to set it.
        bool emptyLayer = false;  // the encoder refuses it after the first layers are written
    } cases[] = {{"no tool", "", "no image tool is set"},
                 {"missing", tmp.file("no/such/tool"), "could not be started"},
                 {"not on the search path", "no-such-image-tool-here", "could not be started"},
                 {"failing after writing", failing, "did not make"},
                 {"a layer the encoder refuses", recordingTool(), "could not be written", true}};
    for (const auto& c : cases) {
        // Every row has a folder of its own, so the checks for absent files cannot be disturbed by
        // another row. The names contain spaces, which the paths must survive.
        const std::string out = tmp.file(std::string("out ") + c.name);
        makeDirectoryWithParents(out);
        // Created anew for each row, so a warning logged by an earlier one cannot satisfy this
        // one.
        testing_support::LogCapture log;
        TextureLayers given = layers();
        // The base layer comes last in the list, so the other two files already exist when the
        // encoder refuses it, and they have to be removed as well.
        if (c.emptyLayer) given.back().second = cv::Mat();
        EXPECT_FALSE(writeLayeredTexture(given, out, c.tool)) << c.name;
        EXPECT_TRUE(log.contains(c.warning, google::GLOG_WARNING)) << c.name << log.text();
        // For the script that writes and then fails, this means its file was deleted: a PSD from a
        // failed tool is not left for the caller.
        EXPECT_FALSE(doesFileExist(out + "/texture_layers.psd")) << c.name;
        EXPECT_FALSE(doesFileExist(out + "/texture_layers")) << c.name;
    }
}

// Only the layer files written go: another file in the folder keeps it.
TEST_F(LayeredTexture, FilesOfOthersInTheLayerFolderStay) {
    const std::string out = tmp.file("out");
    // The note is put where the layer files will go, so the folder already exists when the writer
    // starts.
    tmp.write("out/texture_layers/notes.txt", "mine");
    EXPECT_TRUE(writeLayeredTexture(layers(), out, recordingTool()));
    EXPECT_EQ(testing_support::TempDir::read(out + "/texture_layers/notes.txt"), "mine");
    EXPECT_FALSE(doesFileExist(out + "/texture_layers/AO.png"));
    // A folder the tool would read as a frame selection or a frame number gets no file.
    const std::string odd = tmp.file("out[0]%d");
    makeDirectoryWithParents(odd);
    // Such a folder name is an ordinary failure that returns false, not a failed check, and no
    // layer folder is made in it.
    EXPECT_FALSE(writeLayeredTexture(layers(), odd, recordingTool()));
    EXPECT_FALSE(doesFileExist(odd + "/texture_layers"));
    // A layer name becomes a file name, so one with a path in it would place the PNG outside the
    // layer folder.
    EXPECT_CHECK_FAILURE(writeLayeredTexture({{"../AO", cv::Mat(2, 2, CV_8UC3)}}, out, recordingTool()),
                         "is not a plain file name");
}

// A file of that name where the layer folder goes: the folder check fails, and the file stays.
TEST_F(LayeredTexture, ALayerFolderThatCannotBeMadeFailsItsCheck) {
    const std::string out = tmp.file("out");
    tmp.write("out/texture_layers", "not a folder");
    EXPECT_CHECK_FAILURE(writeLayeredTexture(layers(), out, recordingTool()),
                         "Check failed: doesDirectoryExist(temporaryLayersFolder) ");
    EXPECT_EQ(testing_support::TempDir::read(out + "/texture_layers"), "not a folder");
    // The recording script writes args.txt as its first action, so a missing file shows that it
    // was not started.
    EXPECT_FALSE(doesFileExist(tmp.file("args.txt"))) << "the tool ran";
}

// Searches the PATH folders in order and returns the first match, or an empty string if there is
// none or PATH is not set. Empty entries are skipped, so the current directory is not searched.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// The image tool itself, when this machine has it: the layers come out labelled in order.
TEST_F(LayeredTexture, TheImageToolListsTheLabelledLayers) {
    // Both programs are needed: convert makes the PSD and identify reads its labels back.
    const std::string identify = findOnPath("identify"), convert = findOnPath("convert");
    if (identify.empty() || convert.empty())
        GTEST_SKIP() << "ImageMagick's convert and identify are not on the search path";
    testing_support::TempResourceFolder store{false};
    outputs_fixtures::putImage(store, "t/AO.jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(200)));
    std::vector<cv::Mat> sources = {cv::Mat(8, 8, CV_8UC3, cv::Scalar(90, 90, 90)),
                                    cv::Mat(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 128))};
    // Copying a cv::Mat copies only its header, so texture and the base source share their pixels
    // when the stage begins.
    cv::Mat texture = sources[0];
    // Goes through the ambient occlusion stage and not directly to the writer, so the layer names
    // and their order are the ones the stage chooses. "convert" without a path is looked up on the
    // search path.
    korvilan::applyTemplateAmbientOcclusion(texture, sources, "t", tmp.path(), true, "convert");
    const std::string psd = tmp.file("texture_layers.psd");
    ASSERT_TRUE(isRegularFile(psd));
    EXPECT_FALSE(doesFileExist(tmp.file("texture_layers")));
    const std::string listing = tmp.file("labels.txt");
    // The format prints each image's label followed by a bar. Single quotes keep the shell from
    // reading that bar as a pipe.
    const std::string command = "'" + identify + "' -format '%l|' 'psd:" + psd + "' > '" + listing + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The merged image first, then the layers from the bottom up.
    EXPECT_EQ(testing_support::TempDir::read(listing), "|base_skin|face_skin|AO|");
}

}  // namespace
