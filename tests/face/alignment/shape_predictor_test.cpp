// The compact shape predictor on hand-written models: the reader's checks, the tree walk and
// the dequantised update, tracking, the jittered multi-run average and the per-run task.
#include "compact_model_fixture.h"
#include "face/alignment/shape_predictor.h"
#include "foundation/task_manager.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace shape_model_fixture;

// Feeds hand-written models to the shape predictor and compares its points with the grid shape
// plus shifts worked out by hand. The tests use its two call forms, the single run that can track
// and the const one that averages jittered runs, and then the task functions _predict_rf and
// _detect_lm. A single run leaves its box and shape in the predictor, tracked or not, so tests
// that look at this state depend on the order of calls; the averaged form leaves it alone. Runs
// spread over several tasks must give exactly what one task gives.
const dlib::rectangle kBox(0, 0, 100, 100);

// The points of a detection as (x, y) pairs.
std::vector<dlib::point> pointsOf(const dlib::full_object_detection& d) {
    std::vector<dlib::point> points;
    for (unsigned long k = 0; k < d.num_parts(); ++k) points.push_back(d.part(k));
    return points;
}

// du and dv are fractions of the box, so 0.05 is 5 pixels in kBox, whose edges are 100 apart.
std::vector<dlib::point> expectedPoints(const dlib::rectangle& rect, float du = 0, float dv = 0) {
    std::vector<dlib::point> points;
    for (int k = 0; k < 68; ++k) points.push_back(inRect(gridShape(), k, rect, du, dv));
    return points;
}

// NUM_THREADS set for one scope.
class TaskCount {
public:
    explicit TaskCount(uint64_t n) : saved_(NUM_THREADS) { NUM_THREADS = n; }
    // This also runs when an ASSERT leaves the test early, so the next test does not inherit the
    // number of tasks.
    ~TaskCount() { NUM_THREADS = saved_; }

private:
    uint64_t saved_;
};

// An empty result means the model was read. The predictor belongs to the caller, who can check
// afterwards what a failed read left in it.
std::string serializationError(const std::string& bytes, dlib::shape_predictor& predictor) {
    std::istringstream in(bytes);
    try {
        dlib::deserialize(predictor, in);
    } catch (const dlib::serialization_error& e) {
        return e.what();
    }
    return "";
}

TEST(ShapePredictorReader, RefusesMalformedModelsAndKeepsTheOldOne) {
    Model good = constantShift();
    good.cascades = {{Tree{{{0, 1, 0.f}}, {0.001f, 0.002f}, {uniformLeaf(1, 1), uniformLeaf(2, 2)}}}};
    good.anchors = {{0, 1}};
    good.deltas = {{{0.f, 0.f}, {0.1f, 0.f}}};
    // The good model is kept in pieces, so that a case can spoil the header and leave the tree
    // block and the lists as they are.
    const std::string block = treeBlock(good), tail = lists(good);
    const std::array<int32_t, 5> counts = countsOf(good);
    const auto withCounts = [&](int32_t c, int32_t t, int32_t s, int32_t lf, int32_t l) {
        return head(good) + header({c, t, s, lf, l}) + block + tail;
    };
    const auto withLists = [&](const std::vector<std::vector<unsigned long>>& anchors,
                               const std::vector<std::vector<dlib::vector<float, 2>>>& deltas) {
        Model m = good;
        m.anchors = anchors;
        m.deltas = deltas;
        return bytes(m);
    };
    // dlib writes the two sizes of a matrix negated, so -68 and -2 stand for 68 rows and 2
    // columns. No values follow: the reader has to refuse on the sizes alone.
    const auto rawInitial = [&](long rows, long cols) {
        std::ostringstream out;
        dlib::serialize(1, out);
        dlib::serialize(rows, out);
        dlib::serialize(cols, out);
        return out.str();
    };
    Model version2 = good, shortShape = good, farSplit = good, farAnchor = good;
    version2.version = 2;
    shortShape.initial.resize(134);
    // Two feature pixels have the indices 0 and 1, so 2 is the first one out of range, as 68 is
    // for the landmarks below.
    farSplit.cascades[0][0].splits[0].idx2 = 2;
    farAnchor.anchors[0][1] = 68;
    std::ostringstream hugeList;
    dlib::serialize(static_cast<unsigned long>(1), hugeList);
    // The list claims 2^60 entries and none follow. The error has to come from the first missing
    // entry, not from an attempt to reserve memory for the claim.
    dlib::serialize(static_cast<unsigned long>(1) << 60, hugeList);

    // A tree with one split and two leaves takes 12 + 2 * 4 + 2 * 136 = 292 bytes, so a million
    // trees claim 292000000. In the overflow case the leaves are still one more than the splits,
    // so that rule holds and the size computation is what fails.
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"empty stream", "", "Error deserializing object of type int"},
        {"version 2", bytes(version2), "Unexpected version found while deserializing dlib::shape_predictor."},
        {"134 initial values", bytes(shortShape), "the initial shape holds 134 values, not 136"},
        {"2^40 initial values, never allocated", rawInitial(-(1l << 40), -1), "holds 1099511627776 values"},
        {"a two-column initial shape", rawInitial(-68, -2), "Invalid columns\n   while deserializing a dlib::matrix"},
        {"a shape cut short", head(good).substr(0, 40), "while deserializing a dlib::matrix"},
        {"a header cut short", head(good) + header(counts).substr(0, 12), "inside the 20-byte header"},
        {"negative cascades", withCounts(-1, 1, 1, 2, 68), "negative count (cascades -1"},
        {"5 landmarks", withCounts(1, 1, 1, 2, 5), "takes 68 landmarks"},
        {"Lf = S + 2", withCounts(1, 1, 1, 3, 68), "one leaf more than it has splits"},
        {"a block size beyond 64 bits", withCounts(INT32_MAX, INT32_MAX, INT32_MAX - 1, INT32_MAX, 68), "overflows"},
        {"a block beyond the stream", withCounts(1, 1000000, 1, 2, 68), "ends inside the 292000000-byte tree block"},
        {"a split past the feature pixels", bytes(farSplit), "a split of cascade 0 reads feature pixel 2 of 2"},
        {"no anchor lists", withLists({}, {}), "0 anchor lists for 1 cascades"},
        {"more delta lists", withLists({{0, 1}}, {{{0, 0}, {0, 0}}, {}}), "2 delta lists for 1 cascades"},
        {"fewer deltas than anchors", withLists({{0, 1}}, {{{0, 0}}}), "cascade 0 has 2 anchors and 1 deltas"},
        {"an anchor past the landmarks", bytes(farAnchor), "anchors a feature pixel to landmark 68 of 68"},
        {"a list claiming 2^60 anchors", head(good) + header(counts) + block + hugeList.str(),
         "Error deserializing object of type unsigned long\n   while deserializing object of type std::vector\n"
         "   while deserializing object of type std::vector"},
    };
    dlib::shape_predictor predictor = read(bytes(constantShift()));
    const dlib::array2d<unsigned char> image = greyImage(100, 100, 0);
    // The untracked call gives the same points each time, so a change after a failed read would
    // mean that the old model was damaged.
    const std::vector<dlib::point> before = pointsOf(predictor(image, kBox, false));
    for (const auto& c : cases) {
        const std::string message = serializationError(c.bytes, predictor);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": \"" << message << "\"";
        EXPECT_EQ(pointsOf(predictor(image, kBox, false)), before) << c.name;
    }
    // The unspoiled model reads, so the refusals of its altered copies come from the alterations.
    EXPECT_EQ(serializationError(bytes(good), predictor), "");
}

TEST(ShapePredictor, WithoutCascadesGivesTheInitialShapeInTheBox) {
    // A predictor that has read no model answers with no points instead of failing, even when
    // asked to track.
    EXPECT_EQ(dlib::shape_predictor()(greyImage(10, 10, 0), kBox, true).num_parts(), 0u);

    dlib::shape_predictor predictor = read(bytes(initialOnly()));
    EXPECT_EQ(predictor.num_parts(), 68u);
    // The box is 100 wide and 200 high, so mixed-up axes would show. It lies outside the 10 x 10
    // image, which does not matter here, as a model without cascades reads no pixels.
    const dlib::rectangle rect(10, 20, 110, 220);
    const dlib::full_object_detection found = predictor(greyImage(10, 10, 0), rect, false);
    EXPECT_EQ(found.get_rect(), rect);
    EXPECT_EQ(pointsOf(found), expectedPoints(rect));
}

// A point no 64-bit coordinate can hold (a model's far, infinite or NaN value) is refused,
// rather than converted with undefined behaviour.
TEST(ShapePredictor, PointsBeyondTheIntegerRangeFailACheck) {
    for (float far : {1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        Model m = initialOnly();
        // x and y alternate in the shape, so value 70 is the x of landmark 35.
        m.initial[70] = far;
        SCOPED_TRACE(far);
        dlib::shape_predictor predictor = read(bytes(m));
        EXPECT_CHECK_FAILURE(predictor(greyImage(10, 10, 0), kBox, false), "a landmark lies beyond the integer range");
        // The const reference selects the averaged mode, which must refuse the point as well.
        const dlib::shape_predictor& model = predictor;
        EXPECT_CHECK_FAILURE(model(greyImage(10, 10, 0), 2, kBox), "beyond the integer range");
    }
}

// Feature pixel 0 sits at the first grid point (image x 10), pixel 1 at 0.6 to its right (x 70)
// or 0.6 to its left (outside the image, read as 0). One split (pixel 0 - pixel 1 > thresh:
// leaf 0) chooses between shifting x by 5 and by -3.2 pixels; a second tree whose leaves both
// hold -128s adds -1.28 to y.
TEST(ShapePredictor, TreesWalkTheirSplitsAndAddScaledLeaves) {
    const auto model = [](float thresh, float pixel1) {
        Model m = initialOnly();
        // In kBox 0.01 * 5 = 0.05 is 5 pixels and 0.008 * -4 = -0.032 is -3.2; the scales differ,
        // so taking the wrong leaf's scale would show. The second tree compares a pixel with
        // itself and gives 0.0001 * -128 = -0.0128 from either leaf, with -128 being the lowest
        // int8.
        m.cascades = {{Tree{{{0, 1, thresh}}, {0.01f, 0.008f}, {uniformLeaf(5, 0), uniformLeaf(-4, 0)}},
                       Tree{{{0, 0, 0.f}}, {0.0001f, 0.0001f}, {uniformLeaf(0, -128), uniformLeaf(0, -128)}}}};
        m.anchors = {{0, 0}};
        m.deltas = {{{0.f, 0.f}, {pixel1, 0.f}}};
        return m;
    };
    const auto halves = [](unsigned char left, unsigned char right) {
        dlib::array2d<unsigned char> image = greyImage(100, 100, left);
        for (long r = 0; r < 100; ++r)
            for (long c = 50; c < 100; ++c) image[r][c] = right;
        return image;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the last two cases pixel 1 is at x 10 - 60 = -50 and reads 0: 200 - 0 is above 150 and
    // takes leaf 0, 100 - 0 is not. A comparison with NaN is false, so that case takes leaf 1
    // although 200 - 10 is positive.
    const struct {
        const char* name;
        float thresh, pixel1;
        unsigned char left, right;
        float du;
    } cases[] = {
        {"left brighter", 0.f, 0.6f, 200, 10, 0.05f},
        {"right brighter", 0.f, 0.6f, 10, 200, -0.032f},
        {"equal goes right", 0.f, 0.6f, 100, 100, -0.032f},
        {"NaN threshold goes right", nan, 0.6f, 200, 10, -0.032f},
        {"outside reads 0", 150.f, -0.6f, 200, 200, 0.05f},
        {"outside below the threshold", 150.f, -0.6f, 100, 100, -0.032f},
    };
    for (const auto& c : cases) {
        dlib::shape_predictor predictor = read(bytes(model(c.thresh, c.pixel1)));
        const dlib::full_object_detection found = predictor(halves(c.left, c.right), kBox, false);
        EXPECT_EQ(pointsOf(found), expectedPoints(kBox, c.du, -0.0128f)) << c.name;
    }
}

TEST(ShapePredictor, TrackingStartsFromTheLastMeanDisplacedShape) {
    const dlib::array2d<unsigned char> image = greyImage(200, 200, 0);
    const std::string model = bytes(constantShift());
    dlib::shape_predictor predictor = read(model);
    // A right edge of -1 and an empty shape mark a predictor that has not run yet.
    EXPECT_EQ(predictor.get_last_rect().right(), -1);
    EXPECT_EQ(predictor.get_last_shape().size(), 0);

    // The first tracked run has nothing to start from.
    EXPECT_EQ(pointsOf(predictor(image, kBox, true)), expectedPoints(kBox, 0.051f, -0.02f));
    EXPECT_EQ(predictor.get_last_rect(), kBox);
    for (int k = 0; k < 68; ++k) {
        // The stored shape is in fractions of the box and not rounded to pixels, so the shift can
        // be checked to 1e-6.
        EXPECT_NEAR(predictor.get_last_shape()(2 * k), gridShape()[2 * k] + 0.051f, 1e-6) << k;
        EXPECT_NEAR(predictor.get_last_shape()(2 * k + 1), gridShape()[2 * k + 1] - 0.02f, 1e-6) << k;
    }

    // Tracked again in the same box, the shift adds up; in a box moved by (7, 3) the points stay
    // where the face is in the photo and shift once more.
    EXPECT_EQ(pointsOf(predictor(image, kBox, true)), expectedPoints(kBox, 0.102f, -0.04f));
    const dlib::rectangle moved = dlib::translate_rect(kBox, dlib::point(7, 3));
    // The expected points are given in kBox, not in the moved box. There the stored 0.102 becomes
    // 0.102 - 0.07 = 0.032, and one more shift makes it 0.083. In the photo that is 8.3 + 7 = 15.3
    // pixels, or 0.153 of kBox.
    EXPECT_EQ(pointsOf(predictor(image, moved, true)), expectedPoints(kBox, 0.153f, -0.06f));
    EXPECT_EQ(predictor.get_last_rect(), moved);

    // Untracked runs ignore the state but still write it.
    EXPECT_EQ(pointsOf(predictor(image, kBox, false)), expectedPoints(kBox, 0.051f, -0.02f));
    // 0.102 shows that the untracked run replaced the stored shape; going on from the run before
    // it would have given 0.153 + 0.051 = 0.204.
    EXPECT_EQ(pointsOf(predictor(image, kBox, true)), expectedPoints(kBox, 0.102f, -0.04f));

    // Reading keeps the state; a state left before any model was read has no points to carry.
    std::istringstream again(model);
    dlib::deserialize(predictor, again);
    EXPECT_EQ(predictor.get_last_rect(), kBox);
    EXPECT_EQ(pointsOf(predictor(image, kBox, true)), expectedPoints(kBox, 0.153f, -0.06f));
    dlib::shape_predictor fresh;
    fresh(image, moved, true);
    EXPECT_EQ(fresh.get_last_rect(), moved);
    std::istringstream in(model);
    dlib::deserialize(fresh, in);
    EXPECT_EQ(pointsOf(fresh(image, kBox, true)), expectedPoints(kBox, 0.051f, -0.02f));
}

TEST(ShapePredictor, JitterMovesEdgesByTheBitsOfTheRunNumber) {
    const dlib::rectangle rect(-5, 10, 3, 40);
    // Each of the four low bits moves one edge outward by 12 pixels: 1 the left, 2 the top, 4 the
    // right, 8 the bottom. Run 15 moves the four together; run 16 has none of these bits and
    // leaves the box as it was.
    const struct {
        int run;
        dlib::rectangle expected;
    } cases[] = {{0, rect},
                 {1, dlib::rectangle(-17, 10, 3, 40)},
                 {2, dlib::rectangle(-5, -2, 3, 40)},
                 {4, dlib::rectangle(-5, 10, 15, 40)},
                 {8, dlib::rectangle(-5, 10, 3, 52)},
                 {15, dlib::rectangle(-17, -2, 15, 52)},
                 {16, rect}};
    for (const auto& c : cases) EXPECT_EQ(dlib::jittered_rect(rect, c.run), c.expected) << c.run;
    // The edge goes through float: 2^24 + 1 is not a float.
    EXPECT_EQ(dlib::jittered_rect(dlib::rectangle(16777217, 0, 16777300, 9), 1).left(), 16777204);
}

TEST(ShapePredictor, MultiRunAveragesTheJitteredBoxes) {
    dlib::shape_predictor predictor = read(bytes(constantShift()));
    const dlib::array2d<unsigned char> image = greyImage(200, 200, 0);
    const dlib::rectangle rect(30, 40, 130, 140);
    // Run 0 uses the box as it is and run 1 moves the left edge from 30 to 18, so two runs average
    // boxes 100 and 112 wide of the same height.
    const dlib::rectangle left = dlib::jittered_rect(rect, 1);
    const dlib::full_object_detection two = static_cast<const dlib::shape_predictor&>(predictor)(image, 2, rect);
    EXPECT_EQ(two.get_rect(), rect);
    ASSERT_EQ(two.num_parts(), 68u);
    for (int k = 0; k < 68; ++k) {
        const double u = gridShape()[2 * k] + 0.051f, v = gridShape()[2 * k + 1] - 0.02f;
        // For landmark 0, u is 0.1 + 0.051 = 0.151: the runs give 30 + 15.1 = 45.1 and 18 + 16.9 =
        // 34.9, whose mean rounds to 40. The mean is taken in photo pixels and rounded once, at
        // the end.
        const double x = (rect.left() + u * 100 + left.left() + u * 112) / 2, y = rect.top() + v * 100;
        EXPECT_EQ(two.part(k), dlib::point(long(std::floor(x + 0.5)), long(std::floor(y + 0.5)))) << k;
    }
    // The tracking state is neither read nor written.
    EXPECT_EQ(predictor.get_last_rect().right(), -1);

    const dlib::shape_predictor& model = predictor;
    EXPECT_CHECK_FAILURE(model(image, 0, rect), "the multi-run mode takes 1 to 16 runs, not 0");
    EXPECT_CHECK_FAILURE(model(image, 17, rect), "not 17");
    // A single run is run 0, whose box is not moved, so the averaged mode then agrees with one
    // untracked run.
    EXPECT_EQ(pointsOf(model(image, 1, rect)), pointsOf(predictor(image, rect, false)));
}

dlib::array2d<unsigned char> patternImage() {
    // 160 rows and 200 columns whose values change from pixel to pixel, so that a box moved by 12
    // pixels reads other grey values.
    dlib::array2d<unsigned char> image(160, 200);
    for (long r = 0; r < image.nr(); ++r)
        for (long c = 0; c < image.nc(); ++c) image[r][c] = static_cast<unsigned char>((r * 7 + c * 13) % 251);
    return image;
}

TEST(ShapePredictor, MultiRunIsTheSameOnAnyNumberOfTasksAndInsideATask) {
    const dlib::shape_predictor predictor = read(bytes(patternModel()));
    const dlib::array2d<unsigned char> image = patternImage();
    const dlib::rectangle rect(20, 10, 150, 140);
    std::vector<dlib::point> one;
    {
        TaskCount tasks(1);
        one = pointsOf(predictor(image, 16, rect));
    }
    // 3 and 15 tasks cannot share the 16 runs evenly, and 40 is more tasks than there are runs.
    for (uint64_t n : {2, 3, 15, 40}) {
        TaskCount tasks(n);
        EXPECT_EQ(pointsOf(predictor(image, 16, rect)), one) << n << " tasks";
    }
    // From inside a task the runs go inline, in order.
    struct Nested {
        const dlib::shape_predictor* predictor;
        const dlib::array2d<unsigned char>* image;
        dlib::rectangle rect;
        std::vector<dlib::point> points[2];
    } nested{&predictor, &image, rect, {}};
    do_parallel(
        [](void* arg) {
            Nested& n = *static_cast<Nested*>(arg);
            // Each task writes its own slot, so the two do not race. The id is held at 0 or above,
            // as a negative one would index in front of the array.
            n.points[std::max(get_task_id(), 0)] = pointsOf((*n.predictor)(*n.image, 16, n.rect));
        },
        &nested, 2, 0);
    EXPECT_EQ(nested.points[0], one);
    EXPECT_EQ(nested.points[1], one);
}

TEST(ShapePredictor, PredictRfGivesSurplusTasksNothingToDo) {
    const dlib::shape_predictor predictor = read(bytes(patternModel()));
    const dlib::array2d<unsigned char> image = patternImage();
    const auto run = [&](int tasks) {
        dlib::rectangle rects[16];
        dlib::matrix<float, 0, 1> shapes[16];
        for (int k = 0; k < 3; ++k) {
            rects[k] = dlib::jittered_rect(dlib::rectangle(20, 10, 150, 140), k);
            // The shapes are both input and output: each run starts from the initial shape and is
            // updated in place, and the runs differ by their boxes.
            shapes[k] = predictor.get_initial_shape();
        }
        dlib::matrix<float, 0, 1> reference = predictor.get_initial_shape();
        dlib::predict_rf_args args{&predictor, &image, rects, shapes, &reference, 3, tasks};
        // With 8 tasks and 3 runs, at least 5 tasks find no run to do and must leave the arrays
        // alone.
        do_parallel(dlib::_predict_rf, &args, static_cast<size_t>(tasks), 0);
        return std::vector<dlib::matrix<float, 0, 1>>(shapes, shapes + 3);
    };
    const std::vector<dlib::matrix<float, 0, 1>> inline1 = run(1), spread = run(8);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(dlib::max(dlib::abs(inline1[k] - spread[k])), 0.f) << k;
        // Shows that the shapes moved away from the initial one; without this, a function that
        // does nothing would pass the comparison above.
        EXPECT_GT(dlib::max(dlib::abs(inline1[k] - predictor.get_initial_shape())), 0.f) << k;
    }
    dlib::rectangle rects[16];
    dlib::matrix<float, 0, 1> shapes[16];
    dlib::matrix<float, 0, 1> reference = predictor.get_initial_shape();
    // 17 runs would go past the arrays of 16. Unlike the averaged call, which starts at 1, this
    // function accepts 0 runs.
    EXPECT_CHECK_FAILURE(predictor.predict_rf(&image, rects, shapes, &reference, 17, 1), "0 to 16 runs, not 17");
    EXPECT_CHECK_FAILURE(predictor.predict_rf(&image, rects, shapes, &reference, 2, 0), "at least 1, not 0");
}

TEST(DetectLm, WritesEachRunsPointsInItsJitteredBox) {
    dlib::shape_predictor predictor = read(bytes(initialOnly()));
    const dlib::array2d<unsigned char> image = greyImage(50, 50, 0);
    const dlib::rectangle rect(10, 20, 110, 120);
    std::vector<std::pair<float, float>> lists[6];
    // Untracked, 6 runs on 1 task, 68 points each; lists needs one entry for each run.
    detect_lm_args args{&predictor, &image, rect, false, 6, 1, 68, lists};
    _detect_lm(&args);
    for (int j = 0; j < 6; ++j) {
        ASSERT_EQ(lists[j].size(), 68u) << j;
        const std::vector<dlib::point> expected = expectedPoints(dlib::jittered_rect(rect, j));
        for (int k = 0; k < 68; ++k)
            EXPECT_EQ(dlib::point(long(lists[j][k].first), long(lists[j][k].second)), expected[k]) << j << " " << k;
    }
    args.points = 0;
    // Asking for 0 points has to empty the lists that the first call filled with 68 each.
    _detect_lm(&args);
    for (const auto& list : lists) EXPECT_TRUE(list.empty());
    // One task does the runs in order, so the box of run 5, the last, is what stays in the
    // predictor.
    EXPECT_EQ(predictor.get_last_rect(), dlib::jittered_rect(rect, 5));
    args.points = 69;
    EXPECT_CHECK_FAILURE(_detect_lm(&args), "0 to 68 points, not 69");
}

// Tasks share the predictor's tracking state: each must find it whole, whichever run left it.
TEST(DetectLm, TasksNeverTearTheTrackingState) {
    dlib::shape_predictor predictor = read(bytes(patternModel()));
    const dlib::array2d<unsigned char> image = patternImage();
    const dlib::rectangle rect(20, 10, 150, 140);
    std::vector<std::pair<float, float>> sequential[16], parallel[16];
    // Untracked runs do not read the stored state, so the order in which tasks finish must not
    // change a run's points. The result of one task is the reference.
    detect_lm_args one{&predictor, &image, rect, false, 16, 1, 68, sequential};
    _detect_lm(&one);
    // A race shows up in some orders of the tasks and not in others, hence the repetition.
    for (int round = 0; round < 20; ++round) {
        detect_lm_args many{&predictor, &image, rect, false, 16, 4, 68, parallel};
        do_parallel(_detect_lm, &many, 4, 0);
        for (int j = 0; j < 16; ++j) ASSERT_EQ(parallel[j], sequential[j]) << round << " " << j;
        // The state is that of one run: its box, and the shape that run's displacement gives.
        int owner = -1;
        // The boxes of runs 0 to 15 differ from one another, one for each set of moved edges, so
        // the stored box tells which run wrote last.
        for (int j = 0; j < 16; ++j)
            if (predictor.get_last_rect() == dlib::jittered_rect(rect, j)) owner = j;
        ASSERT_GE(owner, 0) << round;
        // A fresh predictor repeats that one run. A difference of exactly 0 means that the box and
        // the shape in the shared state come from the same run.
        dlib::shape_predictor alone = read(bytes(patternModel()));
        alone(image, dlib::jittered_rect(rect, owner), false);
        ASSERT_EQ(dlib::max(dlib::abs(alone.get_last_shape() - predictor.get_last_shape())), 0.f) << round;
    }
}

}  // namespace
