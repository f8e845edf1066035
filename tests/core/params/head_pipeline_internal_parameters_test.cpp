#include "core/params/head_pipeline_internal_parameters.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using I = HeadPipelineInternalParameters;

// Names of the members in which `a` differs from `b`.
std::set<std::string> differences(const I& a, const I& b) {
    std::set<std::string> names;
    auto note = [&](bool differs, const char* name) {
        if (differs) names.insert(name);
    };
    note(a.regularizationWeldDistance != b.regularizationWeldDistance, "regularizationWeldDistance");
    note(a.regularizationWeight != b.regularizationWeight, "regularizationWeight");
    note(a.weldDuplicateVertices != b.weldDuplicateVertices, "weldDuplicateVertices");
    note(a.templateSkinColor != b.templateSkinColor, "templateSkinColor");
    note(a.additionalTextureNames != b.additionalTextureNames, "additionalTextureNames");
    note(a.fitHeadTemplate != b.fitHeadTemplate, "fitHeadTemplate");
    note(a.mergeBustTemplate != b.mergeBustTemplate, "mergeBustTemplate");
    note(a.separateHairMesh != b.separateHairMesh, "separateHairMesh");
    note(a.parametricEyesAllowed != b.parametricEyesAllowed, "parametricEyesAllowed");
    note(a.recolorTemplateSkin != b.recolorTemplateSkin, "recolorTemplateSkin");
    note(a.haircutTemplateFromFile != b.haircutTemplateFromFile, "haircutTemplateFromFile");
    note(a.invertSkinBlendingMask != b.invertSkinBlendingMask, "invertSkinBlendingMask");
    note(a.skinBlendingSize != b.skinBlendingSize, "skinBlendingSize");
    note(a.skinBlendingFirstWeight != b.skinBlendingFirstWeight, "skinBlendingFirstWeight");
    note(a.skinBlendingSecondWeight != b.skinBlendingSecondWeight, "skinBlendingSecondWeight");
    note(a.blendPerVertexUv != b.blendPerVertexUv, "blendPerVertexUv");
    note(a.skinBlendingFirstSwitch != b.skinBlendingFirstSwitch, "skinBlendingFirstSwitch");
    note(a.skinBlendingSecondSwitch != b.skinBlendingSecondSwitch, "skinBlendingSecondSwitch");
    note(cv::norm(a.templatePose.rvec, b.templatePose.rvec) != 0 || cv::norm(a.templatePose.tvec, b.templatePose.tvec) != 0,
         "templatePose");
    note(a.templateScale != b.templateScale, "templateScale");
    return names;
}

TEST(HeadPipelineInternalParameters, EachSubtypeChangesOnlyItsColumn) {
    const I defaults(static_cast<HeadPipelineSubtype>(7));
    EXPECT_TRUE(differences(I(static_cast<HeadPipelineSubtype>(-1)), defaults).empty());
    EXPECT_TRUE(defaults.fitHeadTemplate && defaults.separateHairMesh && defaults.recolorTemplateSkin);
    EXPECT_FALSE(defaults.parametricEyesAllowed || defaults.mergeBustTemplate);
    EXPECT_EQ(defaults.templateSkinColor, cv::Scalar(140, 170, 220, 0));
    EXPECT_EQ(cv::countNonZero(defaults.templatePose.rvec) + cv::countNonZero(defaults.templatePose.tvec), 0);

    const std::set<std::string> bodies = {"templateSkinColor", "additionalTextureNames", "haircutTemplateFromFile",
                                          "invertSkinBlendingMask", "skinBlendingSecondWeight", "templatePose"};
    const struct {
        HeadPipelineSubtype subtype;
        std::set<std::string> changed;
    } cases[] = {
        {HEAD_PIPELINE_SUBTYPE_BUST_STATIC, {"fitHeadTemplate", "separateHairMesh", "recolorTemplateSkin"}},
        {HEAD_PIPELINE_SUBTYPE_BUST_MOBILE,
         {"fitHeadTemplate", "mergeBustTemplate", "parametricEyesAllowed", "recolorTemplateSkin"}},
        {HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, {"parametricEyesAllowed", "blendPerVertexUv"}},
        {HEAD_PIPELINE_SUBTYPE_HEAD_LEGACY, {"templatePose", "templateScale"}},
        {HEAD_PIPELINE_SUBTYPE_QV_V2,
         {"weldDuplicateVertices", "templateSkinColor", "skinBlendingSize", "skinBlendingFirstWeight",
          "skinBlendingSecondWeight", "blendPerVertexUv", "skinBlendingFirstSwitch"}},
        {HEAD_PIPELINE_SUBTYPE_MELLAVOR_WITH_FEMALE_BODY, bodies},
        {HEAD_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY, bodies},
    };
    for (const auto& c : cases) {
        const I p(c.subtype);
        EXPECT_EQ(differences(p, defaults), c.changed) << c.subtype;
        EXPECT_EQ(p.recolorTemplateSkin, p.fitHeadTemplate) << c.subtype;
    }
}

TEST(HeadPipelineInternalParameters, SubtypeValues) {
    const I bust(HEAD_PIPELINE_SUBTYPE_BUST_STATIC);
    EXPECT_FALSE(bust.fitHeadTemplate || bust.mergeBustTemplate || bust.separateHairMesh || bust.recolorTemplateSkin);

    const I legacy(HEAD_PIPELINE_SUBTYPE_HEAD_LEGACY);
    EXPECT_EQ(legacy.templatePose.rvec.at<double>(0), 0.05);
    EXPECT_EQ(legacy.templateScale, 1.05f);

    const I qv(HEAD_PIPELINE_SUBTYPE_QV_V2);
    EXPECT_EQ(qv.skinBlendingSize, cv::Size(256, 128));
    EXPECT_EQ(qv.skinBlendingFirstWeight, 4.0f);
    EXPECT_EQ(qv.skinBlendingSecondWeight, 0.0004f);
    EXPECT_EQ(qv.templateSkinColor, cv::Scalar(124, 145, 178, 0));

    const I body(HEAD_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY);
    EXPECT_EQ(body.additionalTextureNames, std::vector<std::string>{"body"});
    EXPECT_EQ(body.skinBlendingSecondWeight, 0.001f);
    EXPECT_EQ(cv::Vec3d(body.templatePose.rvec), cv::Vec3d(0.05, 0, 0));
    EXPECT_EQ(cv::Vec3d(body.templatePose.tvec), cv::Vec3d(0, 0, -0.08));
}

}  // namespace
