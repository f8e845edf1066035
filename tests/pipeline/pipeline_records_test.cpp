/*
 * Checks the pipeline's plain records: a default-constructed one holds nothing, and a copied model
 * gets its own vertex and blendshape containers while its texture still refers to the pixels of
 * the source.
 */
#include "pipeline/pipeline_records.h"

#include <gtest/gtest.h>

namespace {

TEST(PipelineRecords, EmptyByDefault) {
    const korvilan::AvatarData data;
    EXPECT_TRUE(data.avatar.vertices.empty() && data.avatar.faces.empty() && data.avatar.uvMapping.empty());
    EXPECT_TRUE(data.avatar.texture.empty() && data.avatar.blendshapeSets.empty());
    EXPECT_TRUE(data.modelInfo.isNull());
    EXPECT_TRUE(data.haircuts.empty());

    const korvilan::InputImageData photo;
    EXPECT_TRUE(photo.path.empty() && photo.pathW.empty() && photo.image.empty());
}

TEST(PipelineRecords, ModelCopiesOwnTheirArraysButShareTexturePixels) {
    korvilan::PlenmorModel model;
    model.vertices = {{1, 2, 3}};
    model.texture = cv::Mat(2, 2, CV_8UC3, cv::Scalar(10, 20, 30));
    model.blendshapeSets["set"]["smile"] = {{0, 1, 0}};

    korvilan::PlenmorModel copy = model;
    copy.vertices[0].x = 9;
    copy.blendshapeSets["set"]["smile"][0].y = 5;
    // Copying a cv::Mat copies its header and shares the pixel buffer, so this write shows through
    // model.texture as well; separate pixels need a clone.
    copy.texture.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 1, 1);

    EXPECT_EQ(model.vertices[0].x, 1);
    EXPECT_EQ(model.blendshapeSets["set"]["smile"][0].y, 1);
    EXPECT_EQ(model.texture.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 1, 1));
}

}  // namespace
